#!/usr/bin/env bash
# The README's recipe for many machines, run as written: two ssh servers of
# this test's own on loopback addresses stand for the machines alpha and beta
# (the same file system, the toolset installed on each), and the README's
# `parallel --sshlogin ...` line converts four directories of recordings
# through them and on this machine. Then a directory of files that are no
# waveforms fails on whichever machine takes it, which parallel's exit status
# must show.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

sshd=/usr/sbin/sshd
command -v parallel >/dev/null || skip "GNU parallel is not installed (Debian package parallel)"
[[ -x $sshd ]] || skip "sshd is not installed (Debian package openssh-server)"
for tool in ssh ssh-keygen; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian package openssh-client)"
done

prefix=$work/prefix
install_toolset "$prefix"
export PATH=$prefix/bin:$PATH
line=$("$python" "$source_dir/tests/install/doc_examples.py" "$source_dir/README.md" | grep '^parallel --sshlogin ')
[[ $(wc -l <<<"$line") == 1 ]] || fail "expected one parallel --sshlogin line in the README, found: $line"

# ---- two servers, their keys and a client configuration, all in $work
ssh_dir=$work/ssh
mkdir -m 700 "$ssh_dir"
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -C test-user -f "$ssh_dir/user"
cp "$ssh_dir/user.pub" "$ssh_dir/authorized_keys"

# As root sshd wants its privilege separation directory, which the package's
# service makes when it starts; it is left in place, as other runs of this
# test may be using it.
if ((EUID == 0)) && [[ ! -d /run/sshd ]]; then
  mkdir -p -m 755 /run/sshd
fi
servers=()
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_servers EXIT

# A free port on ADDRESS, or nothing when the address cannot be bound.
free_port() {  # ADDRESS
  "$python" -c 'import socket, sys
s = socket.socket()
s.bind((sys.argv[1], 0))
print(s.getsockname()[1])' "$1" 2>/dev/null
}

: >"$ssh_dir/known_hosts"
: >"$ssh_dir/config"
address=2
for machine in alpha beta; do
  # Each machine on its own loopback address where the system allows it.
  host=127.0.0.$address
  address=$((address + 1))
  port=$(free_port "$host") || { host=127.0.0.1; port=$(free_port "$host"); } ||
    skip "no free port on the loopback interface"
  ssh-keygen -q -t ed25519 -N '' -C "$machine" -f "$ssh_dir/host_$machine"
  echo "$machine $(cat "$ssh_dir/host_$machine.pub")" >>"$ssh_dir/known_hosts"
  # The toolset is installed on every machine: here, on the PATH its sessions get.
  cat >"$ssh_dir/sshd_$machine" <<SSHD
ListenAddress $host:$port
HostKey $ssh_dir/host_$machine
PidFile $ssh_dir/$machine.pid
AuthorizedKeysFile $ssh_dir/authorized_keys
AllowUsers $user
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PrintMotd no
SetEnv PATH=$prefix/bin:/usr/local/bin:/usr/bin:/bin TMPDIR=$TMPDIR
LogLevel VERBOSE
SSHD
  cat >>"$ssh_dir/config" <<CONFIG
Host $machine
  HostName $host
  Port $port
  HostKeyAlias $machine
CONFIG
  "$sshd" -D -f "$ssh_dir/sshd_$machine" -E "$ssh_dir/$machine.log" &
  servers+=($!)
done
# After the machines (ssh takes the first value it finds for each setting).
cat >>"$ssh_dir/config" <<CONFIG
Host *
  User $user
  IdentityFile $ssh_dir/user
  IdentitiesOnly yes
  UserKnownHostsFile $ssh_dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
CONFIG
export PARALLEL_SSH="ssh -F $ssh_dir/config"
unset SSH_AUTH_SOCK

for machine in alpha beta; do
  ready=
  for _ in $(seq 50); do
    if $PARALLEL_SSH "$machine" 'command -v lotrun' >"$work/probe.log" 2>&1; then ready=1 && break; fi
    sleep 0.2
  done
  if [[ -z $ready ]]; then
    cat "$work/probe.log" "$ssh_dir/$machine.log" 2>/dev/null
    skip "sshd could not be run here for the machine $machine (its log is above)"
  fi
  [[ $(cat "$work/probe.log") == "$prefix/bin/lotrun" ]] || fail "$machine runs $(cat "$work/probe.log")"
done
sessions() { grep -c 'Accepted publickey' "$ssh_dir/$1.log" || true; }
before_alpha=$(sessions alpha)
before_beta=$(sessions beta)

# ---- the recipe over four directories
share=$work/share
for d in day1 day2 day3 day4; do recordings make "$share/$d" 3; done
(cd "$share" && eval "$line") >"$work/out.log" 2>&1 || { cat "$work/out.log"; fail "the recipe failed: $line"; }
lines=$(grep -c -- '--------processing r00[1-3].dat => r00[1-3].wav' "$work/out.log" || true)
((lines == 12)) || { cat "$work/out.log"; fail "$lines processing lines, expected 12"; }
for d in day1 day2 day3 day4; do
  recordings expect-all "$share/$d" 3 .wav || fail "$d: the outputs"
  recordings expect-all "$share/$d" 3 .dat || fail "$d: the inputs changed"
  left=$(find "$share/$d" -type f ! -name 'r00[1-3].dat' ! -name 'r00[1-3].wav')
  [[ -z $left ]] || fail "left in $d: $left"
done
# The jobs are dealt out in turn, so each machine took one at least.
(($(sessions alpha) > before_alpha && $(sessions beta) > before_beta)) ||
  fail "not every machine ran a batch (sessions: alpha $(sessions alpha), beta $(sessions beta))"

# ---- a directory of bad files fails on the machine that takes it
mkdir "$share/day5"
echo "not a recording" >"$share/day5/r001.dat"
echo "nor this" >"$share/day5/r002.dat"
rm "$share"/day[1-4]/*.wav
status=0
(cd "$share" && eval "$line") >"$work/out.log" 2>&1 || status=$?
((status == 1)) || { cat "$work/out.log"; fail "parallel ended with $status for one failed batch, expected 1"; }
grep -q -- '--------r001.dat not a waveform' "$work/out.log" || { cat "$work/out.log"; fail "no line for the bad file"; }
grep -q '^lotrun: r002.dat: not a waveform' "$work/out.log" || { cat "$work/out.log"; fail "no reason for the bad file"; }
for d in day1 day2 day3 day4; do recordings expect-all "$share/$d" 3 .wav || fail "$d: the outputs beside a failure"; done
[[ -z $(find "$share/day5" -name '*.wav') ]] || fail "outputs made of bad files"

extra=$(find "$share" -mindepth 1 -maxdepth 1 ! -name 'day[1-5]')
[[ -z $extra ]] || fail "left in the start directory: $extra"
no_leftovers "$share"
[[ -z $(ls -A "$TMPDIR") ]] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
echo "machines test passed: $line"
