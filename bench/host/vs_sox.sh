#!/usr/bin/env bash
# Times lotrun converting recordings to RIFF WAVE through the C++ copy filter,
# beside sox doing the same conversions, in one run:
#   (a) one recording of 100 MB (target: lotrun at most sox's time);
#   (b) 1000 one-second recordings, one sox process per file (target: lotrun's
#       time per file at most half of sox's).
# Both read headerless 16-bit words at 16 kHz; the outputs are compared.
#
#   bench/host/vs_sox.sh [build-directory [megabytes [files]]]
#
# The build directory defaults to the release build of scripts/test.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
megabytes="${2:-100}"
files="${3:-1000}"
lotrun="$build/host/lotrun"
copy="$build/examples/copy-filter"
runs=3

for program in "$lotrun" "$copy"; do
  if [[ ! -x "$program" ]]; then
    echo "no program at $program; build it first (scripts/test --quick) or name the build directory" >&2
    exit 1
  fi
done
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/lotrun-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/many"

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

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
best() { if [[ -z "$1" ]] || (($2 < $1)); then echo "$2"; else echo "$1"; fi; }
raw=(-t raw -r 16000 -e signed-integer -b 16 -c 1)
big_lotrun="" big_sox="" many_lotrun="" many_sox=""
for ((run = 0; run < runs; ++run)); do
  rm -f "$work"/big/*.wav "$work"/big/*.sox.wav
  start=$(now)
  (cd "$work/big" && "$lotrun" /G /H:0 /s:16 /R:16 /RIFF big.dat "$copy" wav </dev/null)
  big_lotrun=$(best "$big_lotrun" $(($(now) - start)))
  start=$(now)
  sox "${raw[@]}" "$work/big/big.dat" "$work/big/big.sox.wav"
  big_sox=$(best "$big_sox" $(($(now) - start)))

  rm -f "$work"/many/*.wav
  start=$(now)
  (cd "$work/many" && "$lotrun" /G /H:0 /s:16 /R:16 /RIFF '*.dat' "$copy" wav </dev/null)
  many_lotrun=$(best "$many_lotrun" $(($(now) - start)))
  mkdir -p "$work/many/sox"
  start=$(now)
  (cd "$work/many" && for f in *.dat; do sox "${raw[@]}" "$f" "sox/${f%.dat}.wav"; done)
  many_sox=$(best "$many_sox" $(($(now) - start)))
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

awk -v mb="$megabytes" -v files="$files" -v runs="$runs" -v bl="$big_lotrun" -v bs="$big_sox" \
    -v ml="$many_lotrun" -v ms="$many_sox" 'BEGIN {
  printf "best of %d runs\n", runs
  printf "(a) one %d MB recording:   lotrun %.3f s   sox %.3f s   ratio %.2f (target at most 1)\n",
         mb, bl / 1e6, bs / 1e6, bl / bs
  printf "(b) %d one-second files: lotrun %.3f ms/file   sox %.3f ms/file   ratio %.2f (target at most 0.5)\n",
         files, ml / 1e3 / files, ms / 1e3 / files, ml / ms
}'
