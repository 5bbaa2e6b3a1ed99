#!/usr/bin/env bash
# Compressed recordings decoded through lotrun beside flac -t (decoding with
# verification, no output) on the same 20 seconds of 44.1 kHz signal, in one
# run: lotrun reads each recording, the copy filter takes its samples and
# lotrun writes them to a headerless file. Targets: at predictor order 0 at
# most 0.9 x flac's time, at order 32 at most 1.5 x. Order 0 is timed with
# alpha 1 (a plain running sum) and 0.9, order 32 with alpha 0.9.
#
# Beside it, decoded samples per second of the decoder alone (Google
# Benchmark, ten seconds of the signal from the page cache) against flac -t
# on the same ten seconds, also less flac's start-up.
#
#   bench/decoder/vs_flac.sh [build-directory ...]      default: build/release
#
# With several build directories (a new build and the one it is to be
# compared with), all are timed in the same rounds; the decoder alone is
# timed for each.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/bench/lib.sh"
builds=()
for b in "$@"; do builds+=("$(cd "$b" && pwd)"); done
((${#builds[@]} > 0)) || builds=("$root/build/release")
need_programs bench/decoder/decoder_bench host/lotrun examples/copy-filter
if ! command -v flac >/dev/null 2>&1; then
  echo "== installing flac"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends flac
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bench="${builds[0]}/bench/decoder/decoder_bench"
raw_flags=(--force-raw-format --endian=little --sign=signed --channels=1 --bps=16 --sample-rate=44100)

# ---- through lotrun, 20 s
"$bench" --signal "$work/long.raw" 20
flac -s -f "${raw_flags[@]}" -o "$work/long.flac" "$work/long.raw"
cases=("0 1000" "0 900" "32 900")
for c in "${cases[@]}"; do
  set -- $c
  "$bench" --file "$work/o$1a$2.dat" 20 "$1" "$2"
done
cd "$work"  # lotrun writes its outputs here; no subshell inside the timing
# A shared machine's speed comes and goes by nearly half within a minute, and
# a run takes some 20 ms: the best of many rounds compares like with like.
runs=45
for ((run = 0; run < runs; ++run)); do
  start=$(now)
  flac -t -s "$work/long.flac"
  keep flac "$start"
  for c in "${cases[@]}"; do
    set -- $c
    for b in "${!builds[@]}"; do
      rm -f "$work/o$1a$2.raw"
      start=$(now)
      "${builds[b]}/host/lotrun" /G /R:16 /nohdr "o$1a$2.dat" "${builds[b]}/examples/copy-filter" raw </dev/null
      keep "lotrun$b-$1-$2" "$start"
      cmp -s "$work/o$1a$2.raw" "$work/long.raw" || { echo "o$1a$2 decodes wrongly (${builds[b]})" >&2; exit 1; }
    done
  done
done
echo "20 s at 44.1 kHz, best of $runs runs: flac -t $(awk -v t="${best[flac]}" 'BEGIN { printf "%.2f ms", t / 1e3 }')"
for c in "${cases[@]}"; do
  set -- $c
  target=$([[ $1 == 0 ]] && echo 0.9 || echo 1.5)
  for b in "${!builds[@]}"; do
    awk -v t="${best[lotrun$b-$1-$2]}" -v f="${best[flac]}" -v o="$1" -v a="$2" -v target="$target" -v name="${builds[b]}" 'BEGIN {
      printf "  lotrun, order %2d, alpha %.1f: %6.2f ms  x flac -t %.2f (target at most %s)  %s\n",
             o, a / 1000, t / 1e3, t / f, target, name }'
  done
done

# ---- the decoder alone, 10 s
"$bench" --signal "$work/signal.raw"
head -c 882 "$work/signal.raw" >"$work/short.raw"  # 441 samples: flac's start-up
flac -s -f "${raw_flags[@]}" -o "$work/signal.flac" "$work/signal.raw"
flac -s -f "${raw_flags[@]}" -o "$work/short.flac" "$work/short.raw"
best_ns() {  # FILE: the best of 9 runs of flac -t on it, in nanoseconds
  for _ in 1 2 3 4 5 6 7 8 9; do
    start=$(now)
    flac -t -s "$1"
    keep "$1" "$start"
  done
  echo "$((best[$1] * 1000))"
}
flac_ns="$(best_ns "$work/signal.flac")"
startup_ns="$(best_ns "$work/short.flac")"
for b in "${!builds[@]}"; do
  "${builds[b]}/bench/decoder/decoder_bench" --benchmark_filter=BM_DecodeCompressed --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/bench$b.json"
done

bench_dir="$work" /usr/bin/python3 - "$(($(stat -c %s "$work/signal.raw") / 2))" "$flac_ns" "$startup_ns" "${builds[@]}" <<'EOF'
import json, os, sys
samples, flac_ns, startup_ns = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
builds = sys.argv[4:]
flac = samples / (flac_ns * 1e-9)
flac_net = samples / (max(flac_ns - startup_ns, 1) * 1e-9)
print(f"decoder alone, {samples} samples (10 s): flac -t {flac_ns / 1e6:.2f} ms, {flac / 1e6:.1f} M samples/s; "
      f"less start-up ({startup_ns / 1e6:.2f} ms): {flac_net / 1e6:.1f} M samples/s")
print(f"  {'decoder':32} {'M samples/s':>12} {'x flac':>8} {'x flac net':>11}")
for i, build in enumerate(builds):
    for b in json.load(open(os.path.join(os.environ["bench_dir"], f"bench{i}.json")))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].replace("BM_DecodeCompressed/", "")
            rate = b["items_per_second"]
            print(f"  {name:32} {rate / 1e6:12.1f} {rate / flac:8.2f} {rate / flac_net:11.2f}  {build}")
EOF
