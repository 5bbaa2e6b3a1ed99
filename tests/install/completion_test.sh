#!/usr/bin/env bash
# The bash completions as bash-completion finds them in an installed prefix:
# loaded on demand for each program (complete -p), and the words they offer
# for a table of command lines, each split the way readline splits it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bash_completion=/usr/share/bash-completion/bash_completion
[[ -f $bash_completion ]] || skip "bash-completion is not installed (Debian package bash-completion)"

prefix=$work/prefix
install_toolset "$prefix"
completions=$prefix/share/bash-completion/completions
programs=(lotrun wavsave waveinfo colsum)
for program in "${programs[@]}"; do
  [[ -f $completions/$program ]] || fail "no completion installed for $program in $completions"
done

fixture=$work/files
mkdir -p "$fixture/sub" "$work/user-completions"
touch "$fixture/a.dat" "$fixture/b.dat" "$fixture/notes.txt" "$fixture/sub/c.dat" "$fixture/plot.svg"
printf '#!/bin/sh\n' >"$fixture/copy_filter.py"
chmod +x "$fixture/copy_filter.py"

# LINE<TAB>WORDS: the words offered at the end of LINE, sorted, space-separated
# (after a colon only the part behind it, as readline replaces it). A LINE
# whose WORDS begin with "+" must offer at least those words.
cat >"$work/cases" <<CASES
lotrun /RI	/RIFF
lotrun /R:16 /Mo	/Morvane
lotrun /	+/ASCII /D /D: /F: /G /H: /M /Morvane /R /R: /RIFF /S: /SPHERE /ZARB /nohdr /s: /u:
lotrun /R:1	12 13 14 15 16
lotrun /s	/nospace /s:
lotrun --v	--version
lotrun /RIFF a	a.dat
lotrun /RIFF s	sub
lotrun $fixture/s	$fixture/sub
lotrun /R:16 '*.dat' wavs	wavsave
lotrun /R:16 -- '*.dat' wavs	wavsave
lotrun -- s	sub
lotrun /R:16 '*.dat' ./co	./copy_filter.py
lotrun $fixture/*.dat col	+colsum
lotrun /R:16 '*.dat' wavsave /Z	/ZARB /ZARB-N
lotrun /R:16 '*.dat' wavsave /RIFF .w	.wav
lotrun /R:16 '*.dat' wavsave /RIFF no	notes.txt
lotrun /R:16 '*.dat' ./copy_filter.py n	notes.txt
wavsave /N:1	1 10 11 12 13 14 15 16
wavsave /Z	/ZARB /ZARB-N
wavsave /E	/E /EDF
wavsave --	--help --version
waveinfo -	+-h -s --help --json --plot --short --version
waveinfo --js	--json
waveinfo --plot p	plot.svg
waveinfo /C:2 a	a.dat
waveinfo --short $fixture/sub/	$fixture/sub/c.dat
colsum /	/T: /nospace
colsum /T:5 n	notes.txt
colsum /T:5 '*.dat' .t	.txy
colsum --v	--version
CASES
# Every option of each program's --help is offered after a "/" (the words
# that begin with "/" at the start of the help's indented lines).
for program in "${programs[@]}"; do
  help=$("$prefix/bin/$program" --help | awk '/^ +\// { for (i = 1; i <= NF && $i ~ /^\//; i++) {
           sub(/:.*/, ":", $i); printf " %s", $i } }')
  [[ -n $help ]] || fail "$program --help shows no option"
  printf '%s /\t+%s\n' "$program" "$help" >>"$work/cases"
done

cat >"$work/driver.sh" <<'DRIVER'
source "$1"
cd "$2"
# Outside a real completion compopt cannot run; it is recorded instead.
compopt() { [[ $* == *"-o nospace"* ]] && nospace=1; return 0; }
candidates() {  # LINE
  local line=$1 word words=() func
  # readline's split: blanks between words, and each ":" or "=" a word of its own.
  set -f
  for word in $line; do
    word=${word//:/ : }
    word=${word//=/ = }
    words+=($word)
  done
  set +f
  [[ $line == *[\ :=] ]] && [[ $line != *[:=] ]] && words+=("")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  nospace=0
  complete -p "${COMP_WORDS[0]}" >/dev/null 2>&1 || _completion_loader "${COMP_WORDS[0]}"
  func=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
  "$func" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
  ((nospace)) && COMPREPLY+=(/nospace)
  printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}
for program in $4; do
  complete -p "$program" >/dev/null 2>&1 && { echo "$program: completion loaded before it was asked for"; exit 1; }
  _completion_loader "$program"
  registered=$(complete -p "$program")
  [[ $registered == "complete -F _$program $program" ]] || { echo "$program: $registered"; exit 1; }
done
status=0
while IFS=$'\t' read -r line expected; do
  got=$(candidates "$line")
  if [[ $expected == +* ]]; then
    for word in ${expected#+}; do
      [[ " $got " == *" $word "* ]] || { echo "'$line': no $word in: $got"; status=1; }
    done
  elif [[ $got != "$expected" ]]; then
    echo "'$line': offered '$got', expected '$expected'"
    status=1
  fi
done <"$3"
exit $status
DRIVER

PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share BASH_COMPLETION_USER_DIR=$work/user-completions \
  bash --norc --noprofile "$work/driver.sh" "$bash_completion" "$fixture" "$work/cases" "${programs[*]}" ||
  fail "completions"

echo "completion test passed: $(wc -l <"$work/cases") command lines"
