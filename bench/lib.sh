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
# build_order ROUND: sets `order` to the indices of `builds`, reversed in odd
# rounds, so that no build always runs first.
build_order() {
  order=("${!builds[@]}")
  (($1 % 2 == 0)) || order=($(printf '%s\n' "${order[@]}" | tac))
}

# need_programs PATH...: every build directory in `builds` has each program,
# PATH relative to the build directory; else says which is missing and exits.
need_programs() {
  local build program
  for build in "${builds[@]}"; do
    for program in "$@"; do
      [[ -x "$build/$program" ]] && continue
      echo "no program at $build/$program; build it first (scripts/test --quick) or name the build directory" >&2
      exit 1
    done
  done
}
