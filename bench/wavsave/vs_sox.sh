#!/usr/bin/env bash
# Times lotrun running wavsave beside sox doing the same conversions to RIFF
# WAVE, checks that both give the same samples, and prints the ratios:
#   (a) one recording of 100 MB (target: at most 1.5 x sox); wavsave reads it
#       in the protocol's 2048-byte blocks, so this is the cost of one served
#       call per block; beside it the floor of any intercepting host, the
#       same 51,200 reads served with nothing else done (served_reads_floor);
#   (b) 1000 one-second recordings beside a shell loop of sox (target: at
#       most 0.55 x the loop).
#
#   bench/wavsave/vs_sox.sh [build-directory ...] [-- megabytes [files]]
#
# The build directory defaults to the release build of scripts/test. With
# several (a new build and the one it is to be compared with), every build is
# timed in the same rounds, so that a load that comes and goes on a shared
# machine weighs on all alike. The recordings are NIST SPHERE files, 16 kHz,
# 16 bits, one channel, with a noise-like signal, written before the timing.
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

need_programs host/lotrun wavsave/wavsave
floor="${builds[0]}/bench/wavsave/served_reads_floor"
[[ -x "$floor" ]] || { echo "no program at $floor; build the benchmarks first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/wavsave-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/big" "$work/many"

/usr/bin/python3 - "$work" "$megabytes" "$files" <<'PY'
import struct, sys
work, megabytes, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate = 16000

def words(seed, n):
    # A linear congruential sequence: integer arithmetic only.
    out = bytearray(2 * n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        struct.pack_into("<h", out, 2 * i, (x >> 15) - 32768)
    return bytes(out)

def header(samples):
    lines = [b"NIST_1A", b"   1024", b"sample_n_bytes -i 2", b"sample_byte_format -s2 01",
             b"sample_count -i %d" % samples, b"sample_rate -i %d" % rate, b"channel_count -i 1",
             b"sample_sig_bits -i 16", b"end_head"]
    text = bytearray(b"\n".join(lines) + b"\n")
    return bytes(text + bytes(1024 - len(text)))

block = words(1, 1 << 20)  # 2 MB, repeated
with open("%s/big/big.dat" % work, "wb") as f:
    f.write(header(megabytes * (1 << 19)))
    for _ in range(megabytes // 2):
        f.write(block)
for i in range(count):
    open("%s/many/r%04d.dat" % (work, i), "wb").write(header(rate) + words(12345 + i, rate))
PY

for ((run = 0; run < runs; ++run)); do
  build_order "$run"
  rm -f "$work"/big/*.wav
  start=$(now)
  sox -t sph "$work/big/big.dat" "$work/big/big.sox.wav"
  keep big_sox "$start"
  start=$(now)
  "$floor" $((megabytes * 512)) >/dev/null
  keep floor_big "$start"
  for b in "${order[@]}"; do
    rm -f "$work/big/big.wav"
    start=$(now)
    (cd "$work/big" && "${builds[b]}/host/lotrun" /G /R:16 big.dat "${builds[b]}/wavsave/wavsave" /RIFF .wav </dev/null)
    keep "big_lotrun$b" "$start"
  done

  rm -rf "$work/many/sox" && mkdir "$work/many/sox"
  start=$(now)
  (cd "$work/many" && for f in *.dat; do sox -t sph "$f" "sox/${f%.dat}.wav"; done)
  keep many_sox "$start"
  for b in "${order[@]}"; do
    rm -f "$work"/many/*.wav
    start=$(now)
    (cd "$work/many" && "${builds[b]}/host/lotrun" /G /R:16 '*.dat' "${builds[b]}/wavsave/wavsave" /RIFF .wav </dev/null)
    keep "many_lotrun$b" "$start"
  done
done

same() {  # the same samples, rate and channels
  cmp -s <(sox "$1" -t raw -) <(sox "$2" -t raw -) &&
    [[ "$(sox --i -r "$1") $(sox --i -c "$1")" == "$(sox --i -r "$2") $(sox --i -c "$2")" ]]
}
same "$work/big/big.wav" "$work/big/big.sox.wav" || { echo "big.wav differs between lotrun and sox" >&2; exit 1; }
made=$(ls "$work"/many/*.wav | wc -l)
[[ "$made" -eq "$files" ]] || { echo "lotrun made $made of $files WAV files" >&2; exit 1; }
for name in r0000 r$(printf %04d $((files / 2))); do
  same "$work/many/$name.wav" "$work/many/sox/$name.wav" || { echo "$name.wav differs" >&2; exit 1; }
done

echo "best of $runs runs"
echo "(a) one $megabytes MB recording: sox $(ms "${best[big_sox]}")"
echo "    its $((megabytes * 512)) reads of 2048 bytes served, and nothing else  $(ms "${best[floor_big]}")  x sox $(ratio "${best[floor_big]}" "${best[big_sox]}")  (the floor)"
for b in "${!builds[@]}"; do
  echo "    lotrun + wavsave  $(ms "${best[big_lotrun$b]}")  x sox $(ratio "${best[big_lotrun$b]}" "${best[big_sox]}")  (target at most 1.5)  ${builds[b]}"
done
echo "(b) $files one-second recordings: sox loop $(ms "${best[many_sox]}")"
for b in "${!builds[@]}"; do
  echo "    lotrun + wavsave  $(ms "${best[many_lotrun$b]}")  x sox loop $(ratio "${best[many_lotrun$b]}" "${best[many_sox]}")  (target at most 0.55)  ${builds[b]}"
done
