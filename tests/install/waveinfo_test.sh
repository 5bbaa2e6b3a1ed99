#!/usr/bin/env bash
# waveinfo as installed: the shapes of WAV and SPHERE files that sox and
# libsndfile write, its JSON beside what lotrun serves a filter for the same
# files, and its picture rendered by rsvg-convert (waveinfo_check.py).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prefix=$work/prefix
install_toolset "$prefix"
export PATH=$prefix/bin:$PATH
mkdir "$work/files"
"$python" "$source_dir/tests/install/waveinfo_check.py" "$work/files" "$source_dir/tests/e2e/filters/script.py" ||
  fail "waveinfo_check.py"
