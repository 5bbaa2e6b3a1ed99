# Shared by the install tests (sourced): the build tree installed into a
# temporary prefix, sample recordings, and ctest's skip convention.
#
#   test.sh BUILD_DIR SOURCE_DIR SANITIZE [CMAKE]
set -euo pipefail

build_dir=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
sanitize=${3:-OFF}
cmake=${4:-$(command -v cmake)}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/toolset-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Only the system's own programs: nothing of the build tree or of an earlier
# install can stand in for what this install brings.
export PATH=/usr/local/bin:/usr/bin:/bin
python=/usr/bin/python3

install_toolset() {  # PREFIX
  "$cmake" --install "$build_dir" --prefix "$1" >/dev/null
  # The Python package of a prefix of one's own, as the README says.
  export PYTHONPATH=$1/lib/python3/dist-packages
}

recordings() { "$python" "$source_dir/tests/install/recordings.py" "$@"; }

# Fails unless no temporary or list file of lotrun is left below DIR.
no_leftovers() {  # DIR
  local left
  left=$(find "$1" -name '$lotrun$.*' -o -name '$colsum$.*')
  [[ -z "$left" ]] || fail "left behind: $left"
}
