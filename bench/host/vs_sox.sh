#!/usr/bin/env bash
# Times lotrun converting recordings to RIFF WAVE through the C++ copy filter,
# beside sox doing the same conversions, in one run:
#   (a) one recording of 100 MB (target: at most half of sox's time), beside
#       the floor of the same bytes: cp, and the copy filter copying them on
#       its own (fd 0 and 1 plain files, nobody serving it);
#   (b) 1000 one-second recordings, one sox process per file (target: at
#       most 0.40 of sox's time);
#   (c) lotrun running a program that does nothing over the same 1000 files,
#       beside a shell loop that starts that program once per file: the cost
#       of lotrun itself per file.
# Both read headerless 16-bit words at 16 kHz; the outputs are compared.
#
#   bench/host/vs_sox.sh [build-directory ...] [-- megabytes [files]]
#
# The build directory defaults to the release build of scripts/test. With
# several (a new build and the one it is to be compared with), every build
# is timed in the same rounds, so that a load that comes and goes on a shared
# machine weighs on all alike; the first is the one checked against sox.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
builds=()
while (($# > 0)) && [[ "$1" != "--" ]]; do builds+=("$(cd "$1" && pwd)"); shift; done
[[ "${1:-}" == "--" ]] && shift
((${#builds[@]} > 0)) || builds=("$root/build/release")
megabytes="${1:-100}"
files="${2:-1000}"
runs=5

need_programs host/lotrun examples/copy-filter
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }
command -v cc >/dev/null || { echo "no C compiler (cc) for the do-nothing program" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lotrun-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/many"

# The program that does nothing, static like the copy filter: what starting
# a program costs, and no more.
printf 'int main(void) { return 0; }\n' >"$work/nothing.c"
cc -O2 -static -o "$work/nothing" "$work/nothing.c" 2>/dev/null || cc -O2 -o "$work/nothing" "$work/nothing.c"

/usr/bin/python3 - "$work" "$megabytes" "$files" <<'PY'
import os, struct, sys
work, megabytes, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# A linear congruential sequence: integer arithmetic only, a different signal per file.
def words(seed, n):
    out = bytearray(2 * n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        struct.pack_into("<h", out, 2 * i, (x >> 15) - 32768)
    return bytes(out)
block = words(1, 1 << 20)  # 2 MB, repeated
with open(os.path.join(work, "big", "big.dat"), "wb") as f:
    for _ in range(megabytes // 2):
        f.write(block)
for i in range(count):
    open(os.path.join(work, "many", "r%04d.dat" % i), "wb").write(words(12345 + i, 16000))
PY

raw=(-t raw -r 16000 -e signed-integer -b 16 -c 1)
for ((run = 0; run < runs; ++run)); do
  build_order "$run"
  rm -f "$work"/big/*.wav "$work"/big/*.out
  start=$(now)
  sox "${raw[@]}" "$work/big/big.dat" "$work/big/big.sox.wav"
  keep big_sox "$start"
  start=$(now)
  cp "$work/big/big.dat" "$work/big/cp.out"
  keep big_cp "$start"
  start=$(now)
  "${builds[0]}/examples/copy-filter" wav <"$work/big/big.dat" >"$work/big/filter.out"
  keep big_filter "$start"
  for b in "${order[@]}"; do
    rm -f "$work"/big/big.wav
    start=$(now)
    (cd "$work/big" && "${builds[b]}/host/lotrun" /G /H:0 /s:16 /R:16 /RIFF big.dat "${builds[b]}/examples/copy-filter" wav </dev/null)
    keep "big_lotrun$b" "$start"
  done

  rm -rf "$work/many/sox" && mkdir -p "$work/many/sox"
  start=$(now)
  (cd "$work/many" && for f in *.dat; do sox "${raw[@]}" "$f" "sox/${f%.dat}.wav"; done)
  keep many_sox "$start"
  start=$(now)
  (cd "$work/many" && for f in *.dat; do "$work/nothing"; done)
  keep many_loop "$start"
  for b in "${order[@]}"; do
    rm -f "$work"/many/*.wav
    start=$(now)
    (cd "$work/many" && "${builds[b]}/host/lotrun" /G /H:0 /s:16 /R:16 /RIFF '*.dat' "${builds[b]}/examples/copy-filter" wav </dev/null)
    keep "many_lotrun$b" "$start"
    start=$(now)
    (cd "$work/many" && "${builds[b]}/host/lotrun" /G '*.dat' "$work/nothing" </dev/null)
    keep "many_nothing$b" "$start"
  done
done

same() {  # lotrun's and sox's file hold the same samples at the same rate
  cmp -s <(sox "$1" -t raw -) <(sox "$2" -t raw -) && [[ "$(sox --i -r "$1")" == "$(sox --i -r "$2")" ]]
}
same "$work/big/big.wav" "$work/big/big.sox.wav" || { echo "big.wav differs between lotrun and sox" >&2; exit 1; }
made=$(ls "$work"/many/*.wav | wc -l)
[[ "$made" -eq "$files" ]] || { echo "lotrun made $made of $files WAV files" >&2; exit 1; }
for name in r0000 r$(printf %04d $((files - 1))); do
  same "$work/many/$name.wav" "$work/many/sox/$name.wav" || { echo "$name.wav differs" >&2; exit 1; }
done

echo "best of $runs runs"
echo "(a) one $megabytes MB recording: sox $(ms "${best[big_sox]}"); floor: cp $(ms "${best[big_cp]}"), the copy filter alone $(ms "${best[big_filter]}")"
for b in "${!builds[@]}"; do
  echo "    lotrun + copy filter  $(ms "${best[big_lotrun$b]}")  x sox $(ratio "${best[big_lotrun$b]}" "${best[big_sox]}")  x cp $(ratio "${best[big_lotrun$b]}" "${best[big_cp]}")  (target x sox at most 0.5)  ${builds[b]}"
done
echo "(b) $files one-second files: sox loop $(ms "${best[many_sox]}")"
for b in "${!builds[@]}"; do
  echo "    lotrun + copy filter  $(ms "${best[many_lotrun$b]}")  x sox loop $(ratio "${best[many_lotrun$b]}" "${best[many_sox]}")  (target at most 0.40)  ${builds[b]}"
done
echo "(c) a program that does nothing, $files files: shell loop $(ms "${best[many_loop]}")"
for b in "${!builds[@]}"; do
  echo "    lotrun                $(ms "${best[many_nothing$b]}")  x shell loop $(ratio "${best[many_nothing$b]}" "${best[many_loop]}")  ${builds[b]}"
done
