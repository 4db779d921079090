#!/usr/bin/env bash
# The golden replay: runs every test of the given API test programs with recording on (see
# support/golden.h), each test in a process of its own as CTest runs it, and compares what each
# recorded with the committed files. Every answer a test got (status and body; ids, tokens,
# times and ports normalised) must be what it was.
#
#   golden_replay.sh GOLDEN_DIR [--update] PROGRAM...
#
# --update writes the committed files instead (after a change meant to alter answers; review the
# diff it leaves). TOVEK_GOLDEN_JOBS sets how many tests run at once (default: the processors,
# at least 2 and at most 6; the tests mostly wait on their services).
#
# Tests that are not replayed are listed in `excluded` below, each with its reason: what they
# send or are answered depends on timing or on several clients at once, so no normalisation
# makes two runs write the same file.
set -euo pipefail
golden=$1
shift
mode=check
if [ "${1:-}" = --update ]; then
  mode=update
  shift
fi
programs=("$@")

# "pattern|reason", a pattern as in `case` over "Suite.Test".
excluded=(
  'ApiDurability.KilledWhileClientsWriteKeepsEveryAnsweredWrite|several writer threads; where the kill lands decides which writes were answered'
  'ApiEdgeValues.WorstNumbersAndTextsAreRefusedOrStoredLoadably|single-player history is ordered by completion time, and its matches complete within the same milliseconds or not'
  'HardeningApi.WrongLogInsHoldUpNoOneElseAndAreThrottled|many clients log in at once; their order decides which of them are throttled'
  'MetricsListener.CountsRequestsOfTheRealServiceOnItsOwnAddress|the metrics text holds measured request durations'
  'Monitoring.*|the metrics text holds measured request durations and memory figures'
  'ServiceLog.ABackgroundCommitFailureIsAnError|the database server stops under the service; which failure a write meets first is timing'
  'OperatorInstances.*|two instances on one PostgreSQL server; what the second shows depends on when it catches up'
  'Instances.*|two instances on one PostgreSQL server with concurrent clients, kills and restarts'
  'AccountInstances.*|two instances on one PostgreSQL server; what the second shows depends on when it catches up'
  'Failover.*|a PostgreSQL primary fails over to its standby under load; timing decides which requests fail'
)

reason_for() {
  local test=$1 entry
  for entry in "${excluded[@]}"; do
    # shellcheck disable=SC2254
    case "$test" in ${entry%%|*}) echo "${entry#*|}"; return 0 ;; esac
  done
  return 1
}

out=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$out" "$work"' EXIT

jobs=${TOVEK_GOLDEN_JOBS:-$(nproc)}
[ "$jobs" -lt 2 ] && jobs=2
[ "$jobs" -gt 6 ] && jobs=6

# Every test of every program, "program<TAB>Suite.Test" a line.
list=$work/tests
: >"$list"
skipped=0
for program in "${programs[@]}"; do
  suite=
  while IFS= read -r line; do
    case "$line" in
      " "*) name=${line#  }; name=${name%% *}
            test=$suite$name
            case "$name" in DISABLED_*) continue ;; esac
            if reason_for "$test" >/dev/null; then skipped=$((skipped + 1)); continue; fi
            printf '%s\t%s\n' "$program" "$test" >>"$list" ;;
      *) suite=${line%% *} ;;
    esac
  done < <("$program" --gtest_list_tests)
done

run_one() {
  local program=$1 test=$2 log
  log=$work/$(echo "$test" | tr '/' '_').log
  if ! TOVEK_GOLDEN_RECORD="$out" "$program" --gtest_filter="$test" >"$log" 2>&1; then
    cat "$log"
    echo "golden replay: $test failed on its own" >"$work/failed.$(echo "$test" | tr '/' '_')"
  fi
}

running=0
while IFS=$'\t' read -r program test; do
  run_one "$program" "$test" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$list"
wait

if compgen -G "$work/failed.*" >/dev/null; then
  cat "$work"/failed.* >&2
  exit 1
fi

if [ "$mode" = update ]; then
  rm -f "$golden"/*.jsonl
  mkdir -p "$golden"
  cp "$out"/*.jsonl "$golden"/
  echo "golden replay: wrote $(ls "$out" | wc -l) files to $golden ($(wc -l <"$list") tests run, $skipped excluded)"
  exit 0
fi
if ! diff -ru -x states "$golden" "$out"; then
  echo "golden replay: answers differ from the committed golden files (above: - committed, + now)" >&2
  exit 1
fi
echo "golden replay: $(ls "$out" | wc -l) tests answered as recorded ($(wc -l <"$list") tests run, $skipped excluded)"
