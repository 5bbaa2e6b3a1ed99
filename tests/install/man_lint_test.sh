#!/usr/bin/env bash
# Every manual page passes groff's man-macro checks with all warnings on: a
# warning is a fault of the page (a misspelt macro, a bad escape, text that
# runs off the line).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v groff >/dev/null || skip "groff is not installed (Debian package groff-base)"
pages=("$source_dir"/docs/man/*.[1-8])
((${#pages[@]} >= 5)) || fail "expected the pages of lotrun, wavsave, colsum, filterhost and the protocol"
status=0
for page in "${pages[@]}"; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || true
  if [[ -n "$warnings" ]]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
  # Also laid out for a narrow terminal, where long unbreakable words warn.
  warnings=$(groff -man -ww -z -rLL=60n "$page" 2>&1) || true
  if [[ -n "$warnings" ]]; then
    echo "$page (60 columns):"
    echo "$warnings"
    status=1
  fi
done
((status == 0)) || fail "groff warnings"
echo "${#pages[@]} pages without warnings"
