# Timing helpers shared by the side-by-side benchmark scripts; source it.
# Times are wall clock in microseconds, read without starting a process.

now() { echo "${EPOCHREALTIME/./}"; }
declare -A best=()
# keep NAME START: the best time of NAME so far
keep() {
  local t=$(($(now) - $2))
  if [[ -z "${best[$1]:-}" ]] || ((t < best[$1])); then best[$1]=$t; fi
}
ms() { awk -v t="$1" 'BEGIN { printf "%.1f ms", t / 1e3 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
