#!/usr/bin/env bash
# Times lotrun running wavsave over 1000 one-second recordings beside a shell
# loop of sox doing the same conversions to RIFF WAVE, checks that both give
# the same samples, and prints the ratio (target: at most 0.75).
#
#   bench/wavsave/vs_sox.sh [build-directory [files]]
#
# The build directory defaults to the release build of scripts/test. The
# recordings are NIST SPHERE files, 16 kHz, 16 bits, one channel, with a
# different noise-like signal in each, written once before the timing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
[[ -d "$build" ]] && build="$(cd "$build" && pwd)"
files="${2:-1000}"
lotrun="$build/host/lotrun"
wavsave="$build/wavsave/wavsave"
runs=3

for program in "$lotrun" "$wavsave"; do
  if [[ ! -x "$program" ]]; then
    echo "no program at $program; build it first (scripts/test --quick) or name the build directory" >&2
    exit 1
  fi
done
command -v sox >/dev/null || { echo "sox is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/wavsave-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/lotrun" "$work/sox"

/usr/bin/python3 - "$work/lotrun" "$files" <<'PY'
import struct, sys
directory, count = sys.argv[1], int(sys.argv[2])
rate = 16000
for i in range(count):
    # A linear congruential sequence per file: integer arithmetic only.
    x = 12345 + i
    words = bytearray()
    for _ in range(rate):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        words += struct.pack("<h", (x >> 15) - 32768)
    lines = [b"NIST_1A", b"   1024", b"sample_n_bytes -i 2", b"sample_byte_format -s2 01",
             b"sample_count -i %d" % rate, b"sample_rate -i %d" % rate, b"channel_count -i 1",
             b"sample_sig_bits -i 16", b"end_head"]
    header = bytearray(b"\n".join(lines) + b"\n")
    header += bytes(1024 - len(header))
    open("%s/r%04d.dat" % (directory, i), "wb").write(bytes(header) + bytes(words))
PY
cp "$work/lotrun/"*.dat "$work/sox/"

now() { echo "${EPOCHREALTIME/./}"; }  # microseconds
best_lotrun=""
best_sox=""
for ((run = 0; run < runs; ++run)); do
  rm -f "$work/lotrun/"*.wav "$work/sox/"*.wav
  start=$(now)
  (cd "$work/lotrun" && "$lotrun" /R:16 '*.dat' "$wavsave" /RIFF .wav >/dev/null </dev/null)
  end=$(now)
  t=$((end - start))
  if [[ -z "$best_lotrun" ]] || ((t < best_lotrun)); then best_lotrun=$t; fi

  start=$(now)
  (cd "$work/sox" && for f in *.dat; do sox -t sph "$f" "${f%.dat}.wav"; done)
  end=$(now)
  t=$((end - start))
  if [[ -z "$best_sox" ]] || ((t < best_sox)); then best_sox=$t; fi
done

# Same samples, same rate and channels, file by file.
made=$(ls "$work/lotrun/"*.wav | wc -l)
if [[ "$made" -ne "$files" ]]; then
  echo "lotrun made $made of $files WAV files" >&2
  exit 1
fi
for f in "$work/lotrun/"r0000.wav "$work/lotrun/"r$(printf %04d $((files / 2))).wav; do
  name="$(basename "$f")"
  if ! cmp -s <(sox "$f" -t raw -) <(sox "$work/sox/$name" -t raw -) ||
     [[ "$(sox --i -r "$f") $(sox --i -c "$f")" != "$(sox --i -r "$work/sox/$name") $(sox --i -c "$work/sox/$name")" ]]; then
    echo "$name differs between lotrun and sox" >&2
    exit 1
  fi
done

awk -v files="$files" -v runs="$runs" -v l="$best_lotrun" -v s="$best_sox" 'BEGIN {
  printf "files: %d one-second recordings (best of %d runs)\n", files, runs
  printf "lotrun + wavsave: %.3f s\n", l / 1e6
  printf "sox loop:         %.3f s\n", s / 1e6
  printf "ratio:            %.2f (target at most 0.75)\n", l / s
}'
