#!/usr/bin/env bash
# Decoded samples per second of the compressed-data decoder beside flac -t
# (decoding with verification, no output) on the same ten seconds of 44.1 kHz
# signal, in the same run. flac's time is the best of nine runs, taken both as
# the user sees it and less its start-up (the best time for a 10 ms file), so
# that the comparison does not flatter the decoder.
#
#   bench/decoder/vs_flac.sh [build dir]      default: build/release
#
# Targets: order 0 with alpha 1 at least as fast as flac; order 32 at least a
# fifth of flac's samples per second.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/release}"
bench="$build/bench/decoder/decoder_bench"
if [[ ! -x "$bench" ]]; then
  echo "vs_flac.sh: $bench is missing; build it with: cmake --build $build --target decoder_bench" >&2
  exit 1
fi
if ! command -v flac >/dev/null 2>&1; then
  echo "== installing flac"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends flac
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$bench" --signal "$work/signal.raw"
head -c 882 "$work/signal.raw" > "$work/short.raw"  # 441 samples: flac's start-up
raw_flags=(--force-raw-format --endian=little --sign=signed --channels=1 --bps=16 --sample-rate=44100)
flac -s -f "${raw_flags[@]}" -o "$work/signal.flac" "$work/signal.raw"
flac -s -f "${raw_flags[@]}" -o "$work/short.flac" "$work/short.raw"

best_ns() {  # file
  local best=0 t0 t1
  for _ in 1 2 3 4 5 6 7 8 9; do
    t0=$(date +%s%N)
    flac -t -s "$1"
    t1=$(date +%s%N)
    if ((best == 0 || t1 - t0 < best)); then best=$((t1 - t0)); fi
  done
  echo "$best"
}
flac_ns="$(best_ns "$work/signal.flac")"
startup_ns="$(best_ns "$work/short.flac")"

"$bench" --benchmark_filter=BM_DecodeCompressed --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json > "$work/bench.json"

/usr/bin/python3 - "$work/bench.json" "$(($(stat -c %s "$work/signal.raw") / 2))" "$flac_ns" "$startup_ns" <<'EOF'
import json, sys
report, samples, flac_ns, startup_ns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
flac = samples / (flac_ns * 1e-9)
net_ns = max(flac_ns - startup_ns, 1)
flac_net = samples / (net_ns * 1e-9)
rates = {}
for b in json.load(open(report))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        name = b["run_name"].replace("BM_DecodeCompressed/", "")
        rates[name] = b["items_per_second"]
print(f"signal: {samples} samples (10 s at 44.1 kHz, mono)")
print(f"flac -t: {flac_ns / 1e6:.2f} ms, {flac / 1e6:.1f} M samples/s; "
      f"less start-up ({startup_ns / 1e6:.2f} ms): {flac_net / 1e6:.1f} M samples/s")
print(f"{'decoder':32} {'M samples/s':>12} {'x flac':>8} {'x flac net':>11}")
for name, rate in rates.items():
    print(f"{name:32} {rate / 1e6:12.1f} {rate / flac:8.2f} {rate / flac_net:11.2f}")
checks = [("order:0/alpha_x1000:1000", 1.0, "at least as fast as flac"),
          ("order:32/alpha_x1000:900", 0.2, "at least a fifth of flac")]
for name, share, text in checks:
    rate = rates.get(name, 0.0)
    verdict = "met" if rate >= share * flac_net else "MISSED"
    print(f"target {name}: {text}: {verdict}")
EOF
