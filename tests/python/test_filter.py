"""The Filter client: its messages on the wire, its conversions, the error
report, and filters on it run under lotrun and under filterhost."""
import os
import pty
import socket
import subprocess
import sys
import struct
import threading

import pytest

import makers
from conftest import SOURCE, needs, run
from lotwave import Filter
from lotwave.filter import parse_reply_number

GAIN = os.path.join(SOURCE, "examples", "filters", "gain.py")


class Host:
    """The host's end of a message-keeping socket pair: every write of the
    filter arrives as one message, as lotrun sees it."""

    def __init__(self, replies=()):
        self.ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        # A read the test gave nothing for fails after 10 s instead of hanging.
        theirs.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 10, 0))
        self.filter = Filter(theirs.fileno(), theirs.fileno(), report_errors=False)
        self._theirs = theirs
        for reply in replies:
            self.ours.send(reply)

    def messages(self):
        self._theirs.shutdown(socket.SHUT_WR)
        out = []
        while True:
            m = self.ours.recv(1 << 20)
            if not m:
                return out
            out.append(m)


def test_each_command_is_one_write_and_each_reply_one_read():
    host = Host([b"0.125000000", b"Volts", b"3", b"", b"2"])
    f = host.filter
    f.input()
    f.extension(".wav")
    assert f.sample_ms() == 0.125
    assert f.units_name() == "Volts"
    assert f.nsamp() == 3
    assert f.data_scale() == 0.0  # an empty reply: the host cannot say
    assert f.channels(2) == 2
    f.set_sample_ms(0.1)
    f.alert("half done")
    f.begin()
    assert host.messages() == [b"input", b"extension=wav", b"sample_ms?", b"units_name?", b"NSAMP?", b"data_scale?",
                               b"in_NCHAN=2", b"sample_ms=0.1", b"alert_msg=half done", b"initiate_binary_IO"]


@pytest.mark.parametrize("reply,real,integer", [
    ("2.5", 2.5, 2), ("3.5", 3.5, 4), ("  -7", -7.0, -7), ("1e3", 1000.0, 1000), ("70000", 70000.0, 4464),
    ("", 0.0, 0), ("abc", 0.0, 0), ("1.5 ", 0.0, 0), ("inf", 0.0, 0), ("nan", 0.0, 0), ("1_000", 0.0, 0),
    (".5", 0.5, 0), ("+4.", 4.0, 4),
])
def test_replies_convert_as_the_client_library_converts_them(reply, real, integer):
    assert parse_reply_number(reply) == real
    host = Host([reply.encode()])
    assert host.filter.query_int("RES?") == integer


def test_blocks_are_whole_frames_and_writes_go_out_whole():
    numpy = pytest.importorskip("numpy")
    host = Host([b"2", makers.words(range(10)), b""])
    f = host.filter
    assert f.channels(2) == 2
    blocks = list(f.blocks(frames=100))
    assert len(blocks) == 1 and blocks[0].dtype == numpy.int16 and blocks[0].shape == (5, 2)
    assert blocks[0][:, 1].tolist() == [1, 3, 5, 7, 9]
    f.write(blocks[0] * 2)
    f.write(b"\x01\x00")
    f.finish()
    # The zero-length write of finish() ends the messages the test sees.
    assert host.messages() == [b"in_NCHAN=2", makers.words([0, 2, 4, 6, 8, 10, 12, 14, 16, 18]), b"\x01\x00"]


def test_an_exception_is_reported_as_the_client_library_reports_a_failure():
    host = Host([b"xyz"])
    with pytest.raises(ZeroDivisionError):
        with host.filter:
            1 / 0  # line numbers go into the report's address
    line = test_an_exception_is_reported_as_the_client_library_reports_a_failure.__code__.co_firstlineno + 4
    sent = host.messages()
    assert sent == [b"\0\0\0", ("error_cmd= code = 134 addr = 0000:%04X" % line).encode()]
    host = Host([b""])
    with pytest.raises(FileNotFoundError):
        with host.filter:
            open("/nonexistent/file")
    assert host.messages()[-1].startswith(b"error_cmd= code = 2 addr = 0000:")


def under_a_seccomp_filter():
    with open("/proc/self/status") as status:
        return any(line.startswith("Seccomp:") and line.split()[1] != "0" for line in status)


def test_a_filter_started_by_hand_at_a_terminal_says_it_needs_a_host(tmp_path):
    if under_a_seccomp_filter():
        pytest.skip("this test runs under a seccomp filter already")
    try:
        master, terminal = pty.openpty()
    except OSError as e:
        pytest.skip("no pseudo-terminal can be opened here: %s" % e)
    try:
        os.set_blocking(master, False)
        child = subprocess.Popen([sys.executable, GAIN, "0.5", ".wav"], cwd=tmp_path, stdin=terminal,
                                 stdout=terminal, stderr=subprocess.PIPE)
        try:
            _, error = child.communicate(timeout=30)
        finally:
            child.kill()
        try:
            shown = os.read(master, 4096)
        except BlockingIOError:
            shown = b""
    finally:
        os.close(master)
        os.close(terminal)
    assert child.returncode == 2
    assert shown == b""  # no word of the protocol on the user's terminal
    assert error == NO_HOST
    assert list(tmp_path.iterdir()) == []


NO_HOST = b"gain.py: no host runs this filter; run it through one, as in\n" \
          b"        lotrun '*.dat' gain.py\n"


def test_a_filter_started_by_hand_with_no_terminal_says_it_needs_a_host(tmp_path):
    # Input from /dev/null would give empty replies and the filter would end
    # as though it had done its work.
    if under_a_seccomp_filter():
        pytest.skip("this test runs under a seccomp filter already")
    log = tmp_path / "log"
    with open(log, "wb") as out:
        child = subprocess.run([sys.executable, GAIN, "0.5", ".wav"], cwd=tmp_path, stdin=subprocess.DEVNULL,
                               stdout=out, stderr=subprocess.PIPE, timeout=30)
    assert (child.returncode, child.stderr) == (2, NO_HOST)
    assert log.read_bytes() == b""
    assert list(tmp_path.iterdir()) == [log]


def write_wav(path, samples, channels=1):
    path.write_bytes(makers.riff16(samples, channels))


def riff_words(path):
    data = path.read_bytes()
    return list(struct.unpack("<%dh" % ((len(data) - 44) // 2), data[44:]))


def test_gain_under_lotrun(tmp_path, lotrun):
    samples = makers.noise(30000, seed=9)
    write_wav(tmp_path / "a.dat", samples)
    result = run([lotrun, "/G", "/RIFF", "a.dat", GAIN, "0.5", ".wav"], cwd=tmp_path, input=b"")
    assert result.returncode == 0, result.stderr
    assert riff_words(tmp_path / "a.wav") == [int(round(s * 0.5)) for s in samples]
    # Asked once for the batch when the command line gives no gain.
    write_wav(tmp_path / "b.dat", samples[:100])
    result = run([lotrun, "/RIFF", "b.dat", GAIN, "-", "wav"], cwd=tmp_path, input=b"3\n")
    assert result.returncode == 0, result.stderr
    assert riff_words(tmp_path / "b.wav") == [max(-32768, min(32767, s * 3)) for s in samples[:100]]


FAILING = """#!/usr/bin/python3
import sys
sys.path.insert(0, %r)
from lotwave import Filter
f = Filter()
f.input()
f.output()
f.begin()
for block in f.blocks(frames=1000):
    f.write(block)
    raise RuntimeError("something went wrong")
"""


def test_an_exception_under_lotrun_fails_the_file_and_keeps_the_original(tmp_path, lotrun):
    package = os.path.join(os.environ.get("TOOLSET_BUILD", ""), "python")
    failing = tmp_path / "failing.py"
    failing.write_text(FAILING % package)
    failing.chmod(0o755)
    samples = makers.noise(5000, seed=2)
    write_wav(tmp_path / "a.wav", samples)
    before = (tmp_path / "a.wav").read_bytes()
    result = run([lotrun, "/RIFF", "a.wav", str(failing)], cwd=tmp_path, input=b"")  # in place
    assert result.returncode == 1, result
    assert b"------------filter error code = 134 addr = 0000:000B" in result.stdout
    assert b"RuntimeError: something went wrong" in result.stderr
    assert (tmp_path / "a.wav").read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["a.wav", "failing.py"]


def test_gain_under_filterhost(tmp_path, filterhost):
    samples = makers.noise(3000, seed=4)
    (tmp_path / "rec.s16").write_bytes(makers.words(samples))
    (tmp_path / "replies.txt").write_text("DOUBLE:Gain = 0.25\n")
    result = run([filterhost, "--script", "replies.txt", "--input", "rec.s16", "--output", "out.s16", "--log", "-",
                  GAIN], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    log = (result.stdout + result.stderr).decode()
    assert "> DOUBLE:Gain" in log and "< 0.25" in log
    out = (tmp_path / "out.s16").read_bytes()
    assert list(struct.unpack("<%dh" % (len(out) // 2), out)) == [int(round(s * 0.25)) for s in samples]
    # A typed 0 silences; an answer that is no number fails, and is not taken for a gain of 1.
    for answer, status, expected in (("0", 0, [0] * len(samples)), ("half", 1, None)):
        (tmp_path / "out.s16").unlink(missing_ok=True)
        (tmp_path / "replies.txt").write_text("DOUBLE:Gain = %s\n" % answer)
        result = run([filterhost, "--script", "replies.txt", "--input", "rec.s16", "--output", "out.s16", GAIN],
                     cwd=tmp_path)
        assert (result.returncode != 0) == (status != 0), (answer, result)
        if expected is not None:
            out = (tmp_path / "out.s16").read_bytes()
            assert list(struct.unpack("<%dh" % (len(out) // 2), out)) == expected
