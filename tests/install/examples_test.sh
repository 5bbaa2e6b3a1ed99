#!/usr/bin/env bash
# Every example command line of the README, the filter guide and the manual
# pages, run as written (with the installed programs on PATH) on small
# generated recordings, and its outputs checked. The documents' examples are
# collected from the documents themselves: one that no part of this test runs
# fails the test, so a new or changed example needs its run here.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prefix=$work/prefix
install_toolset "$prefix"
export PATH=$prefix/bin:$PATH
examples=$prefix/share/doc/waveform-toolset/examples
here=$source_dir/tests/install
ran=$work/ran
: >"$ran"
log=$work/example.log

# Runs a documented command line as it stands, in the current directory,
# with the user's answers (if any) as its standard input.
example() {  # COMMAND [ANSWERS]
  printf '%s\n' "$1" >>"$ran"
  eval "$1" <<<"${2:-}" >"$log" 2>&1 || { cat "$log"; fail "example failed: $1"; }
}
# A documented line that this test runs in another form (named in the call).
covered() { printf '%s\n' "$1" >>"$ran"; }
expect_line() {  # TEXT: a line of the last example's output starts with TEXT
  grep -qF -- "$1" "$log" || { cat "$log"; fail "no line \"$1\""; }
}
fresh() {  # NAME: an empty directory to work in
  mkdir -p "$work/$1"
  cd "$work/$1"
}

# ---- lotrun and wavsave on mono recordings
fresh mono
recordings make "$PWD" 3
recordings make "$PWD/data" 3
cp "$examples/copy_filter.py" .

example "lotrun /R:16 '*.dat' wavsave /RIFF .wav"
expect_line "--------processing r003.dat => r003.wav"
recordings expect-all "$PWD" 3 .wav

example "lotrun /D /R:16 'data/*.dat' wavsave /RIFF .wav"
example "lotrun /D /R:16 'data/*.dat' wavsave /SPHERE .sph"
recordings expect-all "$PWD/data" 3 .wav
for n in 1 2 3; do
  [[ $(head -c 7 "data/r00$n.sph") == NIST_1A ]] || fail "data/r00$n.sph is no SPHERE file"
  recordings expect-words "data/r00$n.sph" 1024 "$PWD/data" "$n"
done
[[ -z $(ls ./*.sph 2>/dev/null) ]] || fail "/D left outputs in the current directory"

example "lotrun /ASCII /T:1 '*.wav' ./copy_filter.py txt"
for n in 1 2 3; do
  # 400 frames at 8 kHz: 50 ms, a line each, "time<TAB>value" with CR LF.
  lines=$(grep -c $'^[0-9]*\t-\\?[0-9]*\\.[0-9]\\{3\\}\r$' "r00$n.txt" || true)
  [[ $lines == 50 ]] || { head -3 "r00$n.txt" | od -c | head; fail "r00$n.txt: $lines lines of time and value"; }
done

# EDF+ and back: the samples survive, and a signal is found by its label.
example "lotrun /R:16 /EDF '*.dat' ./copy_filter.py edf"
for n in 1 2 3; do
  [[ $(head -c 8 "r00$n.edf") == "0       " ]] || fail "r00$n.edf is no EDF file"
done
lotrun /G /RIFF 'r00?.edf' ./copy_filter.py back >"$log" 2>&1 || { cat "$log"; fail "the EDF files do not read back"; }
recordings expect-all "$PWD" 3 .back
# A night's recording as another instrument labels it: the label field of signal 1.
for n in 1 2; do
  cp "r00$n.edf" "night$n.edf"
  printf '%-16s' 'EEG Fpz-Cz' | dd of="night$n.edf" bs=1 seek=256 conv=notrunc status=none
done
example "lotrun /S:EEGFpz-Cz /ZARB 'night*.edf' ./copy_filter.py zrb"
for n in 1 2; do recordings expect-words "night$n.zrb" 1024 "$PWD" "$n"; done

example "lotrun /M /RIFF /R:16 'r001.dat' ./copy_filter.py wav"
expect_line "filter command >extension=wav"
expect_line "filter command >initiate_binary_IO"
recordings expect r001.wav "$PWD" 1

# On a terminal the processing line carries the file's place in the batch;
# through a pipe (all of the above) it does not.
"$python" "$here/on_terminal.py" lotrun /R:16 '*.dat' wavsave /RIFF .wav >"$log" 2>&1 || fail "lotrun on a terminal"
grep -q '^\[2/3\] --------processing r002.dat => r002.wav' "$log" || { cat "$log"; fail "no [k/N] prefix on a terminal"; }
lotrun /R:16 '*.dat' wavsave /RIFF .wav </dev/null | cat >"$log"
grep -q -- '--------processing' "$log" || fail "no processing lines on a pipe"
grep -q '^\[' "$log" && fail "a [k/N] prefix on a pipe"

# In place: the outputs take the inputs' names; nothing is left aside.
fresh inplace
recordings make "$PWD" 2
cp "$examples/copy_filter.py" .
example "lotrun /R:16 /RIFF '*.dat' ./copy_filter.py"
expect_line "--------processing r001.dat => r001.dat"
recordings expect-all "$PWD" 2 .dat
example "lotrun /M /RIFF /R:16 '*.dat' ./copy_filter.py"
expect_line "filter command >output"
recordings expect-all "$PWD" 2 .dat
no_leftovers "$PWD"

# ---- the example filters' own README, run from a copy of the source layout
fresh filters
mkdir examples
ln -s "$examples" examples/filters
recordings make "$PWD" 2
recordings make "$PWD/data" 2
example "lotrun /D /RIFF /R:16 'data/*.dat' examples/filters/copy_filter.py wav"
recordings expect-all "$PWD/data" 2 .wav
example "lotrun /RIFF /R:16 '*.dat' examples/filters/gain.py - half" 0.5
expect_line "Gain = "
recordings expect r001.half "$PWD" 1 --gain 0.5
recordings expect r002.half "$PWD" 2 --gain 0.5

# ---- wavsave on two-channel recordings
fresh multi
recordings make "$PWD/stereo" 2 --channels 2 --ext .wav
example "lotrun /R:16 'stereo/*.wav' wavsave /ZARB /N:2 .zrb"
example "lotrun /R:16 'stereo/*.wav' wavsave /EDF /N:2 .edf"
cp "$examples/copy_filter.py" .
for c in 1 2; do
  lotrun /G /RIFF /C:$c 'r00?.edf' ./copy_filter.py "c$c" >"$log" 2>&1 || { cat "$log"; fail "signal $c does not read back"; }
  for n in 1 2; do recordings expect "r00$n.c$c" "$PWD/stereo" "$n" --channel "$c" --channels 2; done
done
cd stereo
example "lotrun /R:16 '*.wav' wavsave /ZARB /N:2 /D:2 .zrb"
cd ..
for n in 1 2; do
  for file in "r00$n.zrb" "stereo/r00$n.zrb"; do
    [[ $(head -c 6 "$file") == ZARB92 ]] || fail "$file is no ZARB92 file"
    grep -qa NCHAN=2 "$file" || fail "$file: not two channels"
  done
  recordings expect-words "r00$n.zrb" 1024 "$PWD/stereo" "$n" --channels 2
  recordings expect-words "stereo/r00$n.zrb" 1024 "$PWD/stereo" "$n" --channels 2 --every 2
done

# ---- waveinfo
fresh waveinfo
recordings make "$PWD" 2 --ext .wav
recordings make "$PWD/data" 3 --ext .wav
recordings make "$PWD/data" 2 --ext .dat --frames 800
recordings raw rec.s16 400 2
example "waveinfo r001.wav"
expect_line "  Format       : RIFF WAVE, 16-bit PCM (riff16)"
expect_line "  Rate         : 8000 Hz (period 0.125 ms)"
example "waveinfo -s data/*.wav"
[[ $(grep -c $'\triff16\t1 ch\t8000 Hz\t' "$log") == 3 ]] || { cat "$log"; fail "waveinfo -s data/*.wav"; }
example "waveinfo -s data/*.wav | sort -t \"\$(printf '\t')\" -k5 -rn"
[[ $(wc -l <"$log") == 3 ]] || { cat "$log"; fail "waveinfo -s | sort"; }
example "waveinfo --json data/*.dat | python3 -c 'import json, sys; [print(json.loads(l)[\"rate_hz\"]) for l in sys.stdin]'"
[[ $(cat "$log") == $'8000\n8000' ]] || { cat "$log"; fail "waveinfo --json | python3"; }
example "waveinfo /H:0 /N:2 /s:8 rec.s16"
expect_line "  Channels     : 2 (channel 1 read)"
expect_line "  Duration     : 0.05 s = 400 frames"
example "waveinfo --plot rec.svg /H:0 /N:2 /s:8 rec.s16"
grep -q 'data-channel="2"' rec.svg || fail "rec.svg has no second strip"
[[ $(waveinfo --version) == "waveinfo 1.0.0" ]] || fail "waveinfo --version"
[[ $(waveinfo --help) == "usage: waveinfo "* ]] || fail "waveinfo --help"

# ---- colsum
fresh colsum
printf '1 10\n2 20 5 5\n-3 30\n' >counts.txt
mkdir runs
printf '1 1\n1 1\n' >runs/a.dat
printf '7 -7\n' >runs/b.dat
example "colsum counts.txt sums.txy"
[[ $(cat sums.txy) == $'0\t1\t10\r\n6866\t3\t30\t5\t5\r\n13732\t0\t60\t5\t5\r' ]] ||
  { od -c sums.txy; fail "sums.txy"; }
example "colsum /T:10 'runs/*.dat' .txy"
expect_line "$PWD/runs/a.dat a.txy"
[[ $(cat a.txy) == $'0\t1\t1\r\n10000\t2\t2\r' && $(cat b.txy) == $'0\t7\t-7\r' ]] ||
  { od -c a.txy b.txy; fail "colsum of runs/*.dat"; }
no_leftovers "$PWD"

# ---- filterhost
fresh filterhost
recordings raw rec.s16 300 3
cp "$examples/copy_filter.py" "$examples/gain.py" .
cat >replies.txt <<'REPLIES'
sample_ms? = 0.125
RES? = 16
range? = 20
units_name? = Volts
DOUBLE:Gain = 0.5
REPLIES
example "filterhost --input rec.s16 --output copy.s16 --log session.log ./copy_filter.py"
cmp -s rec.s16 copy.s16 || fail "copy.s16 differs from rec.s16"
grep -qx 'write 0' session.log && grep -qx 'exit 0' session.log || { cat session.log; fail "session.log"; }
example "filterhost --script replies.txt --input rec.s16 --channels 3 --log - wavsave /RIFF /N:3 out.wav"
expect_line "> in_NCHAN=3"
recordings same-words out.wav rec.s16 --riff 3
example "filterhost --script replies.txt --input rec.s16 --log - wavsave /SPHERE out.sph"
recordings same-words out.sph rec.s16 --skip 1024
example "filterhost --script replies.txt --input rec.s16 --output out.s16 --log - ./gain.py"
expect_line "< 0.5"
recordings same-words out.s16 rec.s16 --gain 0.5

# ---- many batches with GNU parallel
if command -v parallel >/dev/null; then
  fresh days
  for d in day1 day2 day3 day4; do recordings make "$PWD/$d" 3; done
  example "parallel -j 4 -q lotrun /D /R:16 '{}/*.dat' wavsave /RIFF .wav ::: day1 day2 day3 day4"
  for d in day1 day2 day3 day4; do recordings expect-all "$PWD/$d" 3 .wav; done
  rm day*/*.wav
  # Across machines: the same line with this machine as the only login (the
  # line itself runs through two ssh servers in machines_test.sh).
  covered "parallel --sshlogin 8/alpha,8/beta,: --workdir . 'cd {} && lotrun /R:16 \"*.dat\" wavsave /RIFF .wav' ::: day*"
  example "parallel --sshlogin 2/: --workdir . 'cd {} && lotrun /R:16 \"*.dat\" wavsave /RIFF .wav' ::: day*"
  for d in day1 day2 day3 day4; do recordings expect-all "$PWD/$d" 3 .wav; done
  no_leftovers "$PWD"
else
  echo "GNU parallel is not installed: its examples are left out"
  covered "parallel -j 4 -q lotrun /D /R:16 '{}/*.dat' wavsave /RIFF .wav ::: day1 day2 day3 day4"
  covered "parallel --sshlogin 8/alpha,8/beta,: --workdir . 'cd {} && lotrun /R:16 \"*.dat\" wavsave /RIFF .wav' ::: day*"
fi

# The guide's filter on the client library is built and run by install_test.sh.
covered "lotrun /RIFF /R:16 '*.dat' ./gain-filter 0.5 wav"

# ---- --help and --version as the only word
[[ $(lotrun --version) == "lotrun 1.0.0" ]] || fail "lotrun --version"
[[ $(colsum --version) == "colsum 1.0.0" ]] || fail "colsum --version"
[[ $(lotrun --help) == "usage: lotrun "* ]] || fail "lotrun --help"
[[ $(colsum --help) == "Usage: colsum "* ]] || fail "colsum --help"

# ---- every documented example was run, and the guide shows the real copy filter
cd "$work"
missing=$("$python" "$here/doc_examples.py" "$source_dir/README.md" "$source_dir/docs/filter-protocol.md" \
            "$source_dir/examples/filters/README.md" \
            "$source_dir"/docs/man/*.[1-8] | sort -u | grep -vxF -f "$ran" || true)
[[ -z "$missing" ]] || fail "documented examples that no test runs:"$'\n'"$missing"
"$python" - "$source_dir/docs/filter-protocol.md" "$source_dir/examples/filters/copy_filter.py" \
    "$source_dir/examples/filters/gain.py" <<'PY' || fail "the guide's copy_filter.py and gain.py differ from examples/filters/"
import re, sys
blocks = re.findall(r"^```python\n(.*?)^```$", open(sys.argv[1]).read(), re.S | re.M)
sys.exit(0 if blocks == [open(name).read() for name in sys.argv[2:]] else 1)
PY
echo "$(sort -u "$ran" | wc -l) documented examples run"
