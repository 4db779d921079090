#!/usr/bin/env bash
# Makes the generated inputs of the stored-state corpus in this folder (the hand-written ones,
# old-records.json and clocked-old-records.json, are edited by hand). Run once when a state is
# added, then `golden_states.sh --update` for the expected forms, and review what changed.
#
#   make_states.sh BUILD_DIR
#
#   clocked-bench-70.json.gz  what the bench loader writes for 70 users with ranked players,
#                             reserved ranked matches and forming lobbies (--ranked-dir)
#   clocked-api-<test>.json.gz  the state an API test left on a SQLite database, as the service
#                             exports it (--export-state: the row with the change journal applied)
#   bench-70.json.gz, api-<test>.json.gz  the same with the quest progress emptied: a restore
#                             moves every daily and weekly quest to the period of the day it runs
#                             on, so a state holding quest progress loads the same way only on a
#                             fixed clock ("clocked-" states are checked in-process only), while
#                             these are also loaded by the real service on its own clock
set -euo pipefail

# Writes the state text on stdin gzipped to clocked-NAME.json.gz, and to NAME.json.gz with the
# members in $timeless_cut emptied (the rest byte for byte).
timeless_cut="userQuestProgress"
store_state() {
  local name=$1 text
  text=$(cat)
  printf '%s' "$text" | gzip -9n >"$here/clocked-$name.json.gz"
  printf '%s' "$text" | python3 -c '
import sys
text = sys.stdin.read()
for member in sys.argv[1].split():
    key = "\"" + member + "\":["
    start = text.find(key)
    if start < 0:
        continue
    i = start + len(key) - 1
    depth, in_string, escape = 0, False, False
    while True:
        c = text[i]
        if in_string:
            if escape: escape = False
            elif c == "\\": escape = True
            elif c == "\"": in_string = False
        elif c == "\"": in_string = True
        elif c == "[" or c == "{": depth += 1
        elif c == "]" or c == "}":
            depth -= 1
            if depth == 0: break
        i += 1
    text = text[: start + len(key)] + text[i:]
sys.stdout.write(text)
' "$timeless_cut" | gzip -9n >"$here/$name.json.gz"
}

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/ranked"
"$build/backend/tovek-bench-seed" --users 70 --database "$work/bench.db" --ranked-dir "$work/ranked" \
  --launch-secret corpus-launch-secret --reports 4 >/dev/null
sqlite3 "$work/bench.db" "select value from tovek_state where key = 'tovek-state-v2'" |
  head -c -1 | store_state bench-70

# API tests whose service takes its database from the environment (one service each).
api_state() {
  local program=$1 test=$2 name=$3
  rm -f "$work/api.db"*
  TOVEK_DATABASE="sqlite:$work/api.db" "$build/backend/tests/$program" --gtest_filter="$test" >/dev/null
  TOVEK_DATABASE="sqlite:$work/api.db" "$build/backend/tovek-service" --export-state | head -c -1 |
    store_state "api-$name"
}
api_state account_api_tests AccountsApi.RegisterConfirmAndProfile register-confirm-profile
api_state account_api_tests AccountsApi.SignedInCallerRegistersTwoAddresses two-addresses
api_state account_api_tests AccountsApi.SearchRules search
api_state account_api_tests SteamApi.LinksToSignedInUserOnce steam-link
echo "states made in $here"
