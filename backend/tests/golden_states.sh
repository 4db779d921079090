#!/usr/bin/env bash
# The stored-state corpus check: every state of golden/states loads and is written again exactly
# as committed, in-process and through the real service (see state_corpus_test.cpp).
#
#   golden_states.sh STATE_CORPUS_TESTS [--update]
#
# --update writes the expected forms (NAME.written.json[.gz], NAME.stored.json[.gz]) from the
# committed inputs instead, after a change meant to alter what is written; review the diff it leaves. New inputs
# come from make_states.sh in golden/states.
set -euo pipefail
program=$1
if [ "${2:-}" = --update ]; then
  TOVEK_GOLDEN_UPDATE=1 "$program"
  echo "golden states: expected forms updated"
  exit 0
fi
"$program"
