#!/usr/bin/env bash
# Times colsum beside awk computing the same running sums over a large file of
# integer pairs, checks that both write the same bytes, and prints the ratio
# (target: colsum at most a tenth of mawk's time).
#
#   bench/colsum/vs_awk.sh [colsum-binary ...] [-- megabytes]
#
# The binary defaults to the release build of scripts/test; with several (a
# new build and the one it is to be compared with) all are timed in the same
# rounds. The input is 100 MB by default. It holds 1 to 4 pairs a line of
# numbers from -99999 to 99999, LF line ends and no trailing blanks, so awk's
# field splitting sees the same pairs; the sums stay far inside 32 bits, and
# awk wraps the time value at 32 bits as colsum does. AWK names the awk
# (default mawk, else awk).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
binaries=()
while (($# > 0)) && [[ "$1" != "--" ]]; do binaries+=("$1"); shift; done
[[ "${1:-}" == "--" ]] && shift
((${#binaries[@]} > 0)) || binaries=("$root/build/release/colsum/colsum")
megabytes="${1:-100}"
awk="${AWK:-$(command -v mawk || echo awk)}"
runs=3

for colsum in "${binaries[@]}"; do
  if [[ ! -x "$colsum" ]]; then
    echo "no colsum program at $colsum; build it first (scripts/test --quick) or name it" >&2
    exit 1
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/colsum-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# One block of about 1 MB from a fixed seed, repeated: quick to make, and the
# same on every machine.
/usr/bin/python3 - "$work/block.dat" <<'EOF'
import random, sys
rng = random.Random(20240607)
lines = []
size = 0
while size < 1 << 19:
    pairs = rng.randint(1, 4)
    numbers = []
    for _ in range(2 * pairs):
        width = rng.choice((1, 2, 3, 5))
        numbers.append(rng.randint(-(10 ** width - 1), 10 ** width - 1))
    lines.append(numbers)
    size += len(" ".join(map(str, numbers))) + 1
# The second half negates the first, so every column sums to 0 over a block.
lines += [[-n for n in numbers] for numbers in lines]
open(sys.argv[1], "w").write("".join(" ".join(map(str, n)) + "\n" for n in lines))
EOF
for ((i = 0; i < megabytes; ++i)); do cat "$work/block.dat"; done >"$work/input.dat"
rm "$work/block.dat"

awk_program='
BEGIN { ORS = "\r\n"; t = 0; pc = 0 }
{
  n = int(NF / 2); if (n > 10) n = 10
  for (i = 1; i <= n; i++) { x[i] += $(2 * i - 1); y[i] += $(2 * i) }
  if (n > pc) pc = n
  line = t
  for (i = 1; i <= pc; i++) line = line "\t" x[i] "\t" y[i]
  print line
  t += 6866
  if (t > 2147483647) t -= 4294967296
}'

for ((r = 0; r < runs; ++r)); do
  rm -f "$work/awk.txy"  # a file replaced in place is flushed at close: new files for all
  start=$(now)
  "$awk" "$awk_program" "$work/input.dat" >"$work/awk.txy"
  keep awk "$start"
  for i in "${!binaries[@]}"; do
    rm -f "$work/colsum.txy"
    start=$(now)
    "${binaries[i]}" "$work/input.dat" "$work/colsum.txy"
    keep "colsum$i" "$start"
    if ! cmp -s "$work/colsum.txy" "$work/awk.txy"; then
      echo "${binaries[i]} and awk disagree:" >&2
      cmp "$work/colsum.txy" "$work/awk.txy" >&2 || true
      exit 1
    fi
  done
done
input_bytes=$(stat -c %s "$work/input.dat")
output_bytes=$(stat -c %s "$work/colsum.txy")

awk_name="$("$awk" -W version 2>/dev/null | head -n 1 || true)"
[[ -n "$awk_name" ]] || awk_name="$awk"
echo "input:  $((input_bytes / 1000000)) MB, output: $((output_bytes / 1000000)) MB (identical), best of $runs runs"
echo "awk:    $(awk -v t="${best[awk]}" 'BEGIN { printf "%.3f", t / 1e6 }') s ($awk_name)"
for i in "${!binaries[@]}"; do
  awk -v t="${best[colsum$i]}" -v a="${best[awk]}" -v mb="$input_bytes" -v name="${binaries[i]}" 'BEGIN {
    printf "colsum: %.3f s (%.0f MB/s)  x awk %.3f (target at most 0.1)  %s\n", t / 1e6, mb / t, t / a, name }'
done
