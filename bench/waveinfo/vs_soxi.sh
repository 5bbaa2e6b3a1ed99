#!/usr/bin/env bash
# Times `waveinfo -s` over many one-second WAV files, one process for all,
# beside a loop of soxi over the same files (one process each), checks that
# both see the same rate and length in a sample of them, and prints the ratio
# (target: waveinfo at most 0.05 of the loop's time). Then counts the bytes
# that waveinfo reads for the header of a 1 GB file.
#
#   bench/waveinfo/vs_soxi.sh [waveinfo-binary ...] [-- files]
#
# The binary defaults to the release build of scripts/test; with several (a
# new build and the one it is to be compared with) all are timed in the same
# rounds. The files are 10 000 by default, 8 kHz 16-bit mono.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
binaries=()
while (($# > 0)) && [[ "$1" != "--" ]]; do binaries+=("$1"); shift; done
[[ "${1:-}" == "--" ]] && shift
((${#binaries[@]} > 0)) || binaries=("$root/build/release/waveinfo/waveinfo")
count="${1:-10000}"
for waveinfo in "${binaries[@]}"; do
  [[ -x "$waveinfo" ]] || { echo "no waveinfo program at $waveinfo; build it first or name it" >&2; exit 1; }
done
command -v soxi >/dev/null || { echo "soxi (package sox) is not installed" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/waveinfo-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
/usr/bin/python3 - "$work/files" "$count" <<'PY'
import struct, sys
directory, count = sys.argv[1], int(sys.argv[2])
rate = 8000
for n in range(count):
    data = struct.pack("<%dh" % rate, *(((n * 7 + i * 331) % 60000) - 30000 for i in range(rate)))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, 2 * rate, 2, 16)
    with open("%s/r%05d.wav" % (directory, n), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) + fmt
                + b"data" + struct.pack("<I", len(data)) + data)
PY
cd "$work/files"

# Both read the same headers: the rate and the frames of a few files.
for f in r00000.wav r00007.wav; do
  line=$("${binaries[0]}" -s "$f")
  [[ $line == "$f"$'\triff16\t1 ch\t8000 Hz\t1 s\t16 bits' ]] || { echo "waveinfo: $line" >&2; exit 1; }
  [[ $(soxi -r "$f") == 8000 && $(soxi -s "$f") == 8000 ]] || { echo "soxi disagrees on $f" >&2; exit 1; }
done

soxi_loop() { for f in r*.wav; do soxi "$f"; done; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.6f", t / 1e6 }'; }

# Warm the page cache, then time both in the same rounds; the best of each.
cat r*.wav >/dev/null
runs=3
for ((round = 0; round < runs; ++round)); do
  for i in "${!binaries[@]}"; do
    start=$(now)
    "${binaries[i]}" -s r*.wav >/dev/null 2>&1
    keep "waveinfo$i" "$start"
  done
  start=$(now)
  soxi_loop >/dev/null 2>&1
  keep soxi "$start"
done
printf '%-50s %10s\n' "$count files, best of $runs" "seconds"
printf '%-50s %10.3f\n' "a loop of soxi" "$(seconds "${best[soxi]}")"
for i in "${!binaries[@]}"; do
  printf '%-50s %10.3f   ratio %.4f (target <= 0.05)\n' "waveinfo -s (${binaries[i]})" "$(seconds "${best[waveinfo$i]}")" \
    "$(awk -v a="${best[waveinfo$i]}" -v b="${best[soxi]}" 'BEGIN { printf "%.6f", a / b }')"
done

# The header of a 1 GB file: a RIFF header before a sparse gigabyte of data.
/usr/bin/python3 - "$work/big.wav" <<'PY'
import struct, sys
size = 1 << 30
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 176400, 4, 16)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", size - 8) + b"WAVEfmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", size - 44))
    f.truncate(size)
PY
if command -v strace >/dev/null; then
  for waveinfo in "${binaries[@]}"; do
    strace -f -e trace=openat,read,pread64,readv,close -o "$work/trace" "$waveinfo" "$work/big.wav" >/dev/null
    # The reads on the file's own descriptor, from its openat to its close.
    bytes=$(awk -v file="\"$work/big.wav\"" '
      index($0, "openat(") && index($0, file) { fd = $NF; next }
      fd != "" && $0 ~ ("(read|pread64|readv)\\(" fd ",") { n = $NF; if (n + 0 > 0) total += n }
      fd != "" && $0 ~ ("close\\(" fd "\\)") { fd = "" }
      END { print total + 0 }' "$work/trace")
    echo "bytes of the 1 GB file read for its header ($waveinfo): $bytes"
  done
else
  echo "strace is not installed: the bytes read for a 1 GB file are not counted"
fi
