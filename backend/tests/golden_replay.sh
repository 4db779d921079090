#!/usr/bin/env bash
# The golden replay: runs the API tests of the golden set with recording on (see
# support/golden.h) and compares what they recorded with the committed files. Every answer they
# got (status and body, ids, tokens and times normalised) must be what it was.
#
#   golden_replay.sh GOLDEN_DIR BACKEND_API_TESTS PLAY_API_TESTS [--update]
#
# --update writes the committed files instead (after a change meant to alter answers; review the
# diff it leaves).
set -euo pipefail
golden=$1
api_tests=$2
play_tests=$3
mode=${4:-check}

out=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$out" "$log"' EXIT

# Tests whose requests and answers are the same on every run (one client thread, no outside
# timing in the answers).
run() {
  if ! TOVEK_GOLDEN_RECORD="$out" "$1" --gtest_filter="$2" >"$log" 2>&1; then
    cat "$log"
    echo "golden replay: $(basename "$1") failed on its own" >&2
    exit 1
  fi
}
run "$api_tests" 'ApiHealth.*:ApiFront.RoutingErrorsAndJsonAnswers:ApiFront.ReleasesAndLauncherUpdates'
run "$play_tests" 'ApiPlay.BodyChecksComeBeforeTheSession:ApiPlay.ChatOverHttp:ApiPlay.WithoutSecretNothingIsReservedOrStarted:ApiPlay.DemoServiceListsTheSeededLobby'

if [ "$mode" = --update ]; then
  rm -rf "$golden"
  mkdir -p "$golden"
  cp "$out"/*.jsonl "$golden"/
  echo "golden replay: wrote $(ls "$golden" | wc -l) files to $golden"
  exit 0
fi
if ! diff -ru "$golden" "$out"; then
  echo "golden replay: answers differ from the committed golden files (above: - committed, + now)" >&2
  exit 1
fi
echo "golden replay: $(ls "$out" | wc -l) tests answered as recorded"
