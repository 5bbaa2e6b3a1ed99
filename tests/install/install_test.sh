#!/usr/bin/env bash
# The installed toolset as a user and a filter author meet it: cmake --install
# into a temporary prefix, a filter built against the installed client
# library once with find_package and once with pkg-config (from a prefix moved
# elsewhere, which both the programs and the .pc file must survive), run under
# the installed lotrun, and lotrun finding wavsave beside itself.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

prefix=$work/prefix
install_toolset "$prefix"

for file in bin/lotrun bin/wavsave bin/colsum bin/filterhost \
            include/filterclient/filterclient.h lib/libfilterclient.a \
            lib/cmake/filterclient/filterclientConfig.cmake \
            lib/cmake/filterclient/filterclientConfigVersion.cmake \
            lib/cmake/filterclient/filterclientTargets.cmake lib/pkgconfig/filterclient.pc \
            share/man/man1/lotrun.1.gz share/man/man1/wavsave.1.gz share/man/man1/colsum.1.gz \
            share/man/man1/filterhost.1.gz share/man/man5/filter-protocol.5.gz \
            share/doc/waveform-toolset/README.md share/doc/waveform-toolset/filter-protocol.md \
            share/doc/waveform-toolset/filterhost.md share/doc/waveform-toolset/examples/README.md \
            share/doc/waveform-toolset/examples/copy_filter.py share/doc/waveform-toolset/examples/gain.py \
            share/doc/waveform-toolset/examples/copy_filter.cpp; do
  [[ -f "$prefix/$file" ]] || fail "not installed: $file"
done
for program in lotrun wavsave colsum filterhost share/doc/waveform-toolset/examples/copy_filter.py; do
  [[ $program == */* ]] || program=bin/$program
  [[ -x "$prefix/$program" ]] || fail "not executable: $program"
done
# The Python package in the prefix's Debian-layout directory, used from there
# as the README says.
package=$prefix/lib/python3/dist-packages/lotwave
[[ -f $package/__init__.py && -f $package/filter.py ]] || fail "the Python package is not installed"
[[ -x "$prefix/share/doc/waveform-toolset/examples/python/to_wav.py" ]] || fail "examples/python not installed"
if compgen -G "$package/_lotwave*.so" >/dev/null; then
  recordings make "$work/py" 1 --channels 2
  PYTHONPATH=$prefix/lib/python3/dist-packages "$python" -c '
import sys, lotwave
r = lotwave.read(sys.argv[1])
assert r.samples.shape == (r.header.frames, 2) and r.header.format == "riff16", r' "$work/py/r001.dat" ||
    fail "lotwave from the installed prefix"
fi
# The example filters are sources for the documents, not programs on PATH.
[[ ! -e "$prefix/bin/copy-filter" ]] || fail "an example filter was installed in bin/"

# The filter of the guide, taken from the guide itself so that the two stay in step.
src=$work/src
mkdir -p "$src"
"$python" - "$source_dir/docs/filter-protocol.md" "$src" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
blocks = re.findall(r"^```(\w+)\n(.*?)^```$", text, re.S | re.M)
files = {"cpp": "gain_filter.cpp", "cmake": "CMakeLists.txt"}
found = [kind for kind, _ in blocks if kind in files]
if sorted(found) != ["cmake", "cpp"]:
    sys.exit("the guide should hold one cpp and one cmake block, holds %s" % found)
for kind, body in blocks:
    if kind in files:
        open(sys.argv[2] + "/" + files[kind], "w").write(body)
PY

# A sanitized build installs a sanitized library, which needs its runtime.
flags=()
[[ "$sanitize" == ON ]] && flags=(-fsanitize=address,undefined)

"$cmake" -S "$src" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS="${flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package(filterclient) against the install"; }
"$cmake" --build "$work/with-cmake" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build with find_package"; }

# Everything from here on runs from the prefix moved elsewhere.
moved=$work/moved/usr
mkdir -p "$work/moved"
mv "$prefix" "$moved"

pkg_line='c++ -std=c++20 -O2 gain_filter.cpp $(pkg-config --cflags --libs filterclient) -o gain-filter'
grep -qF -- "$pkg_line" "$source_dir/docs/filter-protocol.md" || fail "the guide's pkg-config line changed"
if command -v pkg-config >/dev/null; then
  (cd "$src" && PKG_CONFIG_PATH="$moved/lib/pkgconfig" CXXFLAGS="${flags[*]}" \
     eval "${pkg_line/c++ /c++ \$CXXFLAGS }") || fail "build with pkg-config"
  [[ -x "$src/gain-filter" ]] || fail "pkg-config build made no gain-filter"
else
  echo "pkg-config is not installed: the pkg-config build is left out"
fi

lotrun=$moved/bin/lotrun
rec=$work/rec

# The guide's command line, with the find_package build.
run_line="lotrun /RIFF /R:16 '*.dat' ./gain-filter 0.5 wav"
grep -qF -- "$run_line" "$source_dir/docs/filter-protocol.md" || fail "the guide's lotrun line changed"
recordings make "$rec" 3
cp "$work/with-cmake/gain-filter" "$rec/"
(cd "$rec" && "$lotrun" /RIFF /R:16 '*.dat' ./gain-filter 0.5 wav) >"$work/run.log" ||
  { cat "$work/run.log"; fail "lotrun with the find_package filter"; }
grep -q -- "--------processing r001.dat => r001.wav" "$work/run.log" || { cat "$work/run.log"; fail "no processing line"; }
for n in 1 2 3; do recordings expect "$rec/r00$n.wav" "$rec" "$n" --gain 0.5 || fail "find_package filter output $n"; done

# The pkg-config build, converting in place: the output takes the input's name.
if [[ -x "$src/gain-filter" ]]; then
  rec2=$work/inplace
  recordings make "$rec2" 2
  cp "$src/gain-filter" "$rec2/"
  (cd "$rec2" && "$lotrun" /G /RIFF /R:16 '*.dat' ./gain-filter 2) >"$work/run2.log" ||
    { cat "$work/run2.log"; fail "lotrun with the pkg-config filter"; }
  [[ ! -s "$work/run2.log" ]] || { cat "$work/run2.log"; fail "/G printed lines"; }
  for n in 1 2; do recordings expect "$rec2/r00$n.dat" "$rec2" "$n" --gain 2 || fail "pkg-config filter output $n"; done
  no_leftovers "$rec2"
fi

# wavsave is found beside the installed lotrun, with neither on PATH; the
# resolution question is answered once for the whole batch.
command -v wavsave >/dev/null && fail "a wavsave on PATH would hide what this checks"
rec3=$work/beside
recordings make "$rec3" 2
(cd "$rec3" && echo 16 | "$lotrun" '*.dat' wavsave /RIFF .wav) >"$work/run3.log" ||
  { cat "$work/run3.log"; fail "lotrun with wavsave beside it"; }
grep -qF -- "--->$moved/bin/wavsave /RIFF .wav" "$work/run3.log" || { cat "$work/run3.log"; fail "wavsave not taken from beside lotrun"; }
for n in 1 2; do recordings expect "$rec3/r00$n.wav" "$rec3" "$n" || fail "wavsave output $n"; done
no_leftovers "$work"
echo "install test passed"
