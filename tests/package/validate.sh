#!/usr/bin/env bash
# The desktop files pass their validators without a word: desktop-file-validate prints
# nothing, not even a hint (it exits 0 on warnings and hints), and appstreamcli reports no
# error, warning or info. --pedantic is not asked: it wants release notes, which come with a
# release.
# Usage: validate.sh desktop FILE | metainfo FILE
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ $# -eq 2 ] || { echo "usage: $0 desktop|metainfo FILE" >&2; exit 2; }
kind=$1 file=$2
[ -f "$file" ] || fail "$file does not exist"

case "$kind" in
  desktop)
    out=$(desktop-file-validate "$file" 2>&1) || fail "desktop-file-validate:"$'\n'"$out"
    [ -z "$out" ] || fail "desktop-file-validate has something to say:"$'\n'"$out"
    ;;
  metainfo)
    out=$(appstreamcli validate --no-net "$file" 2>&1) || fail "appstreamcli validate:"$'\n'"$out"
    # Its findings are lines "E: ", "W: ", "I: " (and "P: " with --pedantic).
    findings=$(grep -E '^[EWIP]: ' <<<"$out" || true)
    [ -z "$findings" ] || fail "appstreamcli validate has findings:"$'\n'"$out"
    ;;
  *) echo "usage: $0 desktop|metainfo FILE" >&2; exit 2 ;;
esac
echo "$kind $file: OK"
