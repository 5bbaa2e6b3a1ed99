#!/usr/bin/env bash
# The Debian package as CPack makes it from this build: its files are exactly
# what the install rules install, its version is the one the programs print,
# lintian finds nothing left to say, the programs unpacked from it convert
# the demo recordings, and (where the system allows it) apt installs it in a
# mount namespace of its own, after which its programs run from PATH.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

[[ "$sanitize" == ON ]] && skip "the package is made from the normal build, not the sanitized one"
for tool in dpkg-deb lintian dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages dpkg-dev, lintian)"
done
cpack=$(dirname "$cmake")/cpack
[[ -x "$cpack" ]] || skip "no cpack beside $cmake"

"$cpack" -G DEB -B "$work/pkg" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
debs=("$work"/pkg/*.deb)
((${#debs[@]} == 1)) || fail "expected one package, made: ${debs[*]}"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }

# ---- name and version: the programs' own version with the Debian revision
program_version=$("$build_dir/host/lotrun" --version)
program_version=${program_version#lotrun }
version=$(field Version)
[[ $version == "$program_version"-* ]] || fail "package version $version, lotrun says $program_version"
[[ $(basename "$deb") == "$(field Package)_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file named $(basename "$deb")"
[[ $(field Depends) == *libc6* ]] || fail "no libc6 in Depends (shlibdeps): $(field Depends)"

# apt would install it here as it stands (simulated: this machine's programs stay as they are).
if command -v apt-get >/dev/null; then
  apt-get install -s "$deb" >"$work/apt.log" 2>&1 && grep -q "^Inst $(field Package) " "$work/apt.log" ||
    { cat "$work/apt.log"; fail "apt-get install -s $deb"; }
fi

# ---- the file list: every file of the install rules, and only the Debian
# component besides them
rules=$work/rules/usr
"$cmake" --install "$build_dir" --prefix "$rules" >/dev/null
"$cmake" --install "$build_dir" --prefix "$rules" --component debian >/dev/null
(cd "$rules/.." && find . ! -type d | sort) >"$work/rules.list"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/deb.list"
diff -u "$work/rules.list" "$work/deb.list" || fail "the package's files differ from the install rules'"

doc=./usr/share/doc/waveform-toolset
for page in "$source_dir"/docs/man/*.[1-9]; do
  name=$(basename "$page")
  echo "./usr/share/man/man${name##*.}/$name.gz"
done >"$work/expected.list"
cat >>"$work/expected.list" <<FILES
./usr/bin/lotrun
./usr/bin/wavsave
./usr/bin/waveinfo
./usr/bin/colsum
./usr/bin/filterhost
./usr/include/filterclient/filterclient.h
./usr/lib/libfilterclient.a
./usr/lib/cmake/filterclient/filterclientConfig.cmake
./usr/lib/pkgconfig/filterclient.pc
$doc/copyright
$doc/changelog.Debian.gz
$doc/README.md
$doc/examples/copy_filter.py
FILES
missing=$(grep -vxF -f "$work/deb.list" "$work/expected.list" || true)
[[ -z "$missing" ]] || fail "not in the package:"$'\n'"$missing"
if grep -q '^./usr/lib/python3/dist-packages/.' "$work/deb.list"; then
  [[ $(field Depends) == *python3-numpy* ]] || fail "a Python package without python3-numpy in Depends"
fi

# ---- lintian: no error and no warning; every override says why
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian"; }
grep -q '^[EW]:' "$work/lintian.log" && { cat "$work/lintian.log"; fail "lintian"; }
awk '!/^#/ && NF && prev !~ /^# ./ { print "override without a reason: " $0; bad = 1 } { prev = $0 }
     END { exit bad }' "$source_dir/packaging/lintian-overrides" || fail "lintian overrides"

# ---- unpacked: the changelog names this version, the pages carry it, the
# programs run from there
root=$work/root
dpkg -x "$deb" "$root"
[[ $(zcat "$root/$doc/changelog.Debian.gz" | head -1) == "waveform-toolset ($version) "* ]] ||
  fail "the changelog's latest entry is not $version (packaging/changelog)"
head -1 "$root/$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
for page in "$root"/usr/share/man/man*/*.gz; do
  zcat "$page" | head -1 | grep -qF "\"waveform toolset $program_version\"" || fail "$page: not version $program_version"
done

for program in "$root"/usr/bin/*; do
  [[ $("$program" --version) == "${program##*/} $program_version" ]] ||
    fail "${program##*/} --version says $("$program" --version), the package is $version"
done

rec=$work/demo
"$python" "$source_dir/examples/demo/make-demo-recordings.py" "$rec" >/dev/null
(cd "$rec" && "$root/usr/bin/lotrun" /R:16 '*.dat' wavsave /RIFF .wav) >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; fail "the unpacked lotrun"; }
grep -qF -- "--->$root/usr/bin/wavsave /RIFF .wav" "$work/run.log" ||
  { cat "$work/run.log"; fail "wavsave not taken from beside the unpacked lotrun"; }
"$python" - "$rec" <<'PY' || fail "the demo outputs"
import glob, os, sys, wave
outputs = {}
for name in sorted(glob.glob(os.path.join(sys.argv[1], "*.dat"))):
    with wave.open(name[:-4] + ".wav") as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 2, 8000), name
        outputs[os.path.basename(name)] = w.readframes(w.getnframes())
assert len(outputs) == 7, sorted(outputs)
# The 8-bit input holds the tone at a coarser step; every 16-bit one holds it exactly.
tone = outputs.pop("riff16.dat")
assert len(tone) == 8000 and len(outputs.pop("riff8.dat")) == 8000
for name, words in outputs.items():
    assert words == tone, "%s differs from riff16.dat" % name
PY
# The packaged Python package reads the same recordings as the unpacked lotrun converted them.
packaged_python=$root/usr/lib/python3/dist-packages
if [[ -d $packaged_python/lotwave ]]; then
  PYTHONPATH=$packaged_python "$python" - "$rec" <<'PY' || fail "the packaged Python package"
import glob, os, sys, wave
import lotwave
for name in sorted(glob.glob(os.path.join(sys.argv[1], "*.dat"))):
    with wave.open(name[:-4] + ".wav") as w:
        converted = w.readframes(w.getnframes())
    samples = lotwave.read(name).samples
    assert samples.shape == (4000, 1), (name, samples.shape)
    assert samples.astype("<i2").tobytes() == converted, "%s: lotwave and lotrun differ" % name
PY
fi
no_leftovers "$rec"

# ---- installed by apt for real where the system allows it: in a mount
# namespace of its own, over /usr, /etc and /var laid as overlays that vanish
# with it, so that this machine's own files stay as they are.
installed=$work/installed
mkdir -p "$installed/demo"
"$python" "$source_dir/examples/demo/make-demo-recordings.py" "$installed/demo" >/dev/null
if ((EUID == 0)) && command -v apt-get >/dev/null && unshare --mount --propagation private true 2>/dev/null; then
  status=0
  timeout 120 unshare --mount --propagation private bash -c '
    set -e
    cd "$1"
    for dir in usr etc var; do
      mkdir -p "upper/$dir" "scratch/$dir"
      mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$PWD/upper/$dir,workdir=$PWD/scratch/$dir" "/$dir" ||
        exit 77
    done
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" >apt.log 2>&1 || { cat apt.log; exit 1; }
    [[ $(command -v lotrun) == /usr/bin/lotrun ]]
    ! command -v man >/dev/null || man -w lotrun >/dev/null
    cd demo
    lotrun /G /R:16 "*.dat" wavsave /RIFF .wav
    [[ $(ls *.wav | wc -l) == 7 ]]
    waveinfo -s riff16.wav | grep -q "8000 Hz"
    if [[ -d /usr/lib/python3/dist-packages/lotwave ]]; then
      /usr/bin/python3 -c "import lotwave; assert lotwave.info(\"riff16.wav\").rate_hz == 8000"
    fi
  ' _ "$installed" "$deb" >"$work/installed.log" 2>&1 || status=$?
  case $status in
    0) echo "installed with apt-get install ./$(basename "$deb") in a namespace of its own: the programs run" ;;
    77) echo "no overlay mounts here: the real apt install is left out" ;;
    *) cat "$work/installed.log"; fail "apt-get install of the package, or its programs after it ($status)" ;;
  esac
  [[ -z $(command -v lotrun) ]] || fail "the namespace's install reached this machine: $(command -v lotrun)"
else
  echo "not root, no apt-get, or no mount namespace here: the real apt install is left out"
fi
echo "package test passed: $(basename "$deb"), $(wc -l <"$work/deb.list") files"
