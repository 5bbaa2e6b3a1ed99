#!/usr/bin/env bash
# Four lotrun batches at once under GNU parallel, one per directory, all
# started from the same directory: their list files (more than 64 names each)
# share that directory and the in-place conversions move inputs aside, so any
# clash of temporary names between the runs shows as a wrong or missing
# output or as a file left behind.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v parallel >/dev/null || skip "GNU parallel is not installed (Debian package parallel)"

prefix=$work/prefix
install_toolset "$prefix"
export PATH=$prefix/bin:$PATH
gain=$prefix/share/doc/waveform-toolset/examples/gain.py

start=$work/start
files=70
for d in d1 d2 d3 d4; do recordings make "$start/$d" "$files"; done

# Beside the input (d1, d3) and in place (d2, d4); /D puts each output in its
# own directory, where the same names of the other batches cannot meet it.
cat >"$work/jobs" <<JOBS
lotrun /D /R:16 'd1/*.dat' wavsave /RIFF .wav
lotrun /D /R:16 /RIFF 'd2/*.dat' $gain 0.5
lotrun /D /R:16 'd3/*.dat' wavsave /RIFF .wav
lotrun /D /R:16 /RIFF 'd4/*.dat' $gain 0.5
JOBS
(cd "$start" && parallel --will-cite -j 4 --halt now,fail=1 <"$work/jobs") >"$work/out.log" 2>&1 ||
  { cat "$work/out.log"; fail "a batch failed"; }

lines=$(grep -c -- '--------processing ' "$work/out.log" || true)
((lines == 4 * files)) || { cat "$work/out.log"; fail "$lines processing lines, expected $((4 * files))"; }
grep -q -- '------------' "$work/out.log" && { cat "$work/out.log"; fail "a filter failed"; }

for d in d1 d3; do
  recordings expect-all "$start/$d" "$files" .wav || fail "$d: outputs beside the inputs"
  recordings expect-all "$start/$d" "$files" .dat || fail "$d: inputs changed"
done
for d in d2 d4; do
  recordings expect-all "$start/$d" "$files" .dat --gain 0.5 || fail "$d: not converted in place"
done
for d in d2 d4; do
  count=$(find "$start/$d" -type f | wc -l)
  ((count == files)) || fail "$d holds $count files, expected $files"
done
# Nothing beside the directories in the start directory: no list file, no output.
extra=$(find "$start" -mindepth 1 -maxdepth 1 ! -name 'd[1-4]')
[[ -z "$extra" ]] || fail "left in the start directory: $extra"
no_leftovers "$start"
echo "parallel test passed"
