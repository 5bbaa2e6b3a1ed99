#!/usr/bin/env bash
# Times EDF+ beside RIFF WAVE through lotrun and the C++ copy filter, in one
# run, best of several rounds:
#   (a) writing: one 100 MB headerless recording (16 kHz, 16 bits) converted
#       with /EDF and with /RIFF (target: EDF at most 1.2 times RIFF);
#   (b) reading: the EDF file and the WAV file of (a), each about 100 MB,
#       converted to headerless words (target: EDF at most 1.2 times WAV).
# The outputs of (b) are compared with the recording itself.
#
#   bench/host/edf_vs_riff.sh [build-directory] [-- megabytes]
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
build="$root/build/release"
if (($# > 0)) && [[ "$1" != "--" ]]; then build="$(cd "$1" && pwd)"; shift; fi
[[ "${1:-}" == "--" ]] && shift
megabytes="${1:-100}"
runs=9
lotrun="$build/host/lotrun"
copy="$build/examples/copy-filter"
for program in "$lotrun" "$copy"; do
  [[ -x "$program" ]] || { echo "no program at $program; build it first (scripts/test --quick)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/lotrun-edf-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/write" "$work/read"

/usr/bin/python3 - "$work/write/big.dat" "$megabytes" <<'PY'
import struct, sys
path, megabytes = sys.argv[1], int(sys.argv[2])
out = bytearray(2 << 20)  # 2 MB of a linear congruential sequence, repeated
x = 1
for i in range(1 << 20):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    struct.pack_into("<h", out, 2 * i, (x >> 15) - 32768)
with open(path, "wb") as f:
    for _ in range(megabytes // 2):
        f.write(out)
PY

headerless=(/G /H:0 /s:16 /R:16)
for ((run = 0; run < runs; ++run)); do
  rm -f "$work"/write/big.edf "$work"/write/big.wav
  start=$(now)
  (cd "$work/write" && "$lotrun" "${headerless[@]}" /EDF big.dat "$copy" edf </dev/null)
  keep write_edf "$start"
  start=$(now)
  (cd "$work/write" && "$lotrun" "${headerless[@]}" /RIFF big.dat "$copy" wav </dev/null)
  keep write_riff "$start"

  cp "$work/write/big.edf" "$work/write/big.wav" "$work/read/"
  rm -f "$work"/read/*.raw
  start=$(now)
  (cd "$work/read" && "$lotrun" /G /R:16 /nohdr big.edf "$copy" raw </dev/null)
  keep read_edf "$start"
  mv "$work/read/big.raw" "$work/read/edf.out"
  start=$(now)
  (cd "$work/read" && "$lotrun" /G /R:16 /nohdr big.wav "$copy" raw </dev/null)
  keep read_wav "$start"
done

cmp -s "$work/read/edf.out" "$work/write/big.dat" || { echo "the EDF read back differs from the recording" >&2; exit 1; }
cmp -s "$work/read/big.raw" "$work/write/big.dat" || { echo "the WAV read back differs from the recording" >&2; exit 1; }

mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
echo "best of $runs runs, $build"
echo "(a) writing $megabytes MB: /EDF $(ms "${best[write_edf]}"), /RIFF $(ms "${best[write_riff]}")" \
     " x RIFF $(ratio "${best[write_edf]}" "${best[write_riff]}") (target at most 1.2)"
echo "(b) reading $(mb "$work/read/big.edf") EDF $(ms "${best[read_edf]}"), $(mb "$work/read/big.wav") WAV" \
     "$(ms "${best[read_wav]}")  x WAV $(ratio "${best[read_edf]}" "${best[read_wav]}") (target at most 1.2)"
