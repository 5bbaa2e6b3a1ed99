"""The filter's side of lotrun's protocol, in plain Python.

A filter talks to its host through single raw calls on its own standard input
and output: one write(2) is one command, one read(2) fetches one reply (asked
for with 128 bytes) or one block of sample words. Buffered streams would split
or merge those messages, so this module uses os.read and os.write on the two
descriptors and nothing else; print() and input() must not touch them.

    from lotwave import Filter

    f = Filter()
    f.input()
    f.output()
    f.begin()
    for block in f.blocks():
        f.write(block // 2)
    f.finish()

Once a Filter exists, an exception that ends the program is reported to the
host as the C++ client library reports a crash ("error_cmd= code = N addr =
0000:LLLL", LLLL the failing line of the innermost frame in hexadecimal), so
that lotrun counts the file as failed and keeps the original; the traceback
still goes to stderr, and the program then ends with the reported code as its
status (1 when it does not fit), as a library filter does.

A Filter made in a program started by hand, with no host to answer it (at a
terminal, or with /dev/null or a file for its input or output), says so on
stderr and ends the program with status 2, instead of writing the protocol
there and waiting for replies that never come, or taking an end of input for
empty replies.

Needs only the standard library, and NumPy for blocks().
"""

import os
import stat
import sys

__all__ = ["Filter", "parse_reply_number"]

REPLY_BYTES = 128  # asked for by every reply read; more than any reply

_DIGITS = frozenset("0123456789")

_ENOMEM = 12
_ABORT_CODE = 128 + 6  # what the C++ library reports for any other uncaught exception


def _digits(text, i):
    start = i
    while i < len(text) and text[i] in _DIGITS:
        i += 1
    return i, i - start


def parse_reply_number(text):
    """A reply as a number: leading blanks, a sign, digits with an optional
    fraction, an optional exponent and nothing after; 0.0 when it is empty or
    not wholly such a number (float() alone would take "inf", "1_0", " 1 ")."""
    i = 0
    while i < len(text) and text[i] in " \t":
        i += 1
    number = i
    if i < len(text) and text[i] in "+-":
        i += 1
    i, whole = _digits(text, i)
    fraction = 0
    if i < len(text) and text[i] == ".":
        i, fraction = _digits(text, i + 1)
    if whole + fraction == 0:
        return 0.0
    if i < len(text) and text[i] in "eE":
        i += 1
        if i < len(text) and text[i] in "+-":
            i += 1
        i, exponent = _digits(text, i)
        if exponent == 0:
            return 0.0
    if i != len(text):
        return 0.0
    value = float(text[number:])
    return value if value not in (float("inf"), float("-inf")) else 0.0


def _low_16_bits(value):
    rounded = round(value)  # halves to the even neighbour, as the library does
    return (rounded + 32768) % 65536 - 32768


def error_code(exc):
    """The code an exception is reported with: errno of an OSError, ENOMEM of a
    MemoryError, otherwise 134 (the C++ library's code for an abort)."""
    if isinstance(exc, OSError) and exc.errno:
        return exc.errno
    if isinstance(exc, MemoryError):
        return _ENOMEM
    return _ABORT_CODE


def _failing_line(tb):
    line = 0
    while tb is not None:
        line = tb.tb_lineno
        tb = tb.tb_next
    return line


def _is_a_pipe_or_socket(fd):
    try:
        mode = os.fstat(fd).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


def started_without_a_host(fd_in, fd_out):
    """Whether one end of the channel is not a pipe or a socket (a terminal,
    /dev/null, a file) and no seccomp filter watches this process: every host
    that serves a filter's calls puts one on it, and a host over pipes or
    sockets gives those for both ends."""
    if _is_a_pipe_or_socket(fd_in) and _is_a_pipe_or_socket(fd_out):
        return False
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Seccomp:"):
                    return line.split()[1] == "0"
    except OSError:
        pass
    return False


class Filter:
    """One conversation with the host over descriptors fd_in and fd_out (0 and
    1 in a filter; a test may pass a socket's)."""

    def __init__(self, fd_in=0, fd_out=1, report_errors=True):
        if started_without_a_host(fd_in, fd_out):
            name = os.path.basename(sys.argv[0]) if sys.argv and sys.argv[0] else "filter"
            sys.stderr.write("%s: no host runs this filter; run it through one, as in\n"
                             "        lotrun '*.dat' %s\n" % (name, name))
            raise SystemExit(2)
        self.fd_in = fd_in
        self.fd_out = fd_out
        self.frame_channels = 1  # channels per delivered frame, set by channels()
        self._reported = False
        self._previous_hook = None
        if report_errors:
            self._previous_hook = sys.excepthook
            sys.excepthook = self._excepthook

    # The wire ------------------------------------------------------------

    def command(self, text):
        """Sends one command with one write; the empty text sends
        "initiate_binary_IO". No reply is read."""
        if not text:
            text = "initiate_binary_IO"
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        os.write(self.fd_out, data)

    def reply(self):
        """One read of the pending reply."""
        return os.read(self.fd_in, REPLY_BYTES).decode("latin-1")

    def query(self, text):
        """A command and exactly one read of its reply, as text."""
        self.command(text)
        return self.reply()

    def query_real(self, text):
        """A query's reply as a number; 0.0 when the host gives none."""
        return parse_reply_number(self.query(text))

    def query_int(self, text):
        """query_real rounded to the nearest integer (halves to even), of which
        the low 16 bits are kept, as the C++ library does."""
        return _low_16_bits(self.query_real(text))

    # Typed queries ---------------------------------------------------------

    def nsamp(self):
        """Frames of the input ("NSAMP?"), not limited to 16 bits."""
        return int(round(self.query_real("NSAMP?")))

    def sample_ms(self):
        return self.query_real("sample_ms?")

    def start_ms(self):
        return self.query_real("start_ms?")

    def stop_ms(self):
        return self.query_real("stop_ms?")

    def range(self):
        return self.query_real("range?")

    def offset(self):
        return self.query_real("offset?")

    def units_name(self):
        return self.query("units_name?")

    def units_scale(self):
        return self.query_real("units_scale?")

    def scale(self):
        return self.query_real("scale?")

    def data_scale(self):
        """Units per sample step; 0.0 while the resolution is unknown."""
        return self.query_real("data_scale?")

    def resolution(self):
        return self.query_int("RES?")

    def nbits(self):
        return self.query_int("NBITS?")

    def fname(self):
        return self.query("fname?")

    def aname(self):
        return self.query("aname?")

    def dname(self):
        return self.query("dname?")

    def ename(self):
        return self.query("ename?")

    def sname(self):
        """The input file's name."""
        return self.query("sname?")

    def ask(self, question):
        """Asks lotrun's user once per batch and position ("DOUBLE:")."""
        return self.query("DOUBLE:" + question)

    # Settings (no reply) ---------------------------------------------------

    def set(self, key, value):
        """Sends key=value; a number is sent in full precision."""
        self.command("%s=%s" % (key, _value_text(value)))

    def extension(self, ext):
        """The output's extension, with or without its dot."""
        self.set("extension", ext[1:] if ext.startswith(".") else ext)

    def set_sample_ms(self, ms):
        self.set("sample_ms", ms)

    def set_units_name(self, name):
        self.set("units_name", name)

    def set_range(self, value):
        self.set("range", value)

    def set_offset(self, value):
        self.set("offset", value)

    def set_units_scale(self, value):
        self.set("units_scale", value)

    def buffer_ms(self, ms):
        """The duration of the output this filter will produce."""
        self.set("buffer_ms", ms)

    def alert(self, text):
        """Shows the text on lotrun's console (unless its messages are off)."""
        self.command("alert_msg=" + text)

    def terminate_batch(self):
        """Ends this conversation and the batch: no further files are run."""
        self.command("terminate_batch_IO")

    # Samples ---------------------------------------------------------------

    def input(self, reset=False):
        """Opens the current input file; with reset the conversation returns to
        commands at the end of its samples ("input_reset")."""
        self.command("input_reset" if reset else "input")
        self.frame_channels = 1

    def channels(self, n):
        """Asks for n channels per delivered frame; answers how many the host
        delivers (1 when it gives no answer)."""
        delivered = self.query_int("in_NCHAN=%d" % n)
        self.frame_channels = delivered if delivered > 0 else 1
        return self.frame_channels

    def output(self):
        """The writes that follow begin() become the output file."""
        self.command("output")

    def begin(self):
        """Switches to sample transfer ("initiate_binary_IO")."""
        self.command("initiate_binary_IO")

    def read_block(self, frames=32768):
        """One read of up to `frames` whole frames, as bytes; b"" at the end."""
        return os.read(self.fd_in, frames * 2 * self.frame_channels)

    def blocks(self, frames=32768):
        """Yields the input as NumPy int16 arrays of shape (n, channels), one
        read each, until the host delivers 0 bytes. The arrays are read-only
        views of the bytes read: arithmetic on them makes new arrays."""
        import numpy

        channels = self.frame_channels
        while True:
            data = self.read_block(frames)
            if not data:
                return
            yield numpy.frombuffer(data, dtype="<i2").reshape(-1, channels)

    def write(self, samples):
        """Writes sample words: bytes, or anything NumPy turns into int16 words
        (values are not clipped; cast them yourself). One write, repeated only
        for what the kernel did not take."""
        if isinstance(samples, (bytes, bytearray)):
            size = len(samples)
        else:
            if not isinstance(samples, memoryview):
                import numpy

                samples = numpy.ascontiguousarray(samples, dtype="<i2")
            samples = memoryview(samples).cast("B")
            size = len(samples)
        done = os.write(self.fd_out, samples)
        if done < size:
            rest = memoryview(samples)[done:]
            while len(rest):
                rest = rest[os.write(self.fd_out, rest):]

    def finish(self):
        """The zero-length write that completes the output file."""
        os.write(self.fd_out, b"")

    # Errors ----------------------------------------------------------------

    def report_error(self, code, address=0):
        """Reports a failure to the host as the C++ client library does: a
        read of at most 3 bytes (dropped), 3 zero bytes written, then
        "error_cmd= code = N addr = SSSS:OOOO". Only once per Filter."""
        if self._reported:
            return
        self._reported = True
        try:
            os.read(self.fd_in, 3)
            os.write(self.fd_out, b"\0\0\0")
            self.command("error_cmd= code = %d addr = %04X:%04X"
                         % (code, (address >> 16) & 0xFFFF, address & 0xFFFF))
        except OSError:
            pass  # a host that is gone must not turn the report into a second failure

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc is not None and not isinstance(exc, (KeyboardInterrupt, SystemExit, GeneratorExit)):
            self.report_error(error_code(exc), _failing_line(tb))
        return False

    def _excepthook(self, exc_type, exc, tb):
        previous = self._previous_hook or sys.__excepthook__
        if isinstance(exc, KeyboardInterrupt):
            previous(exc_type, exc, tb)
            return
        code = error_code(exc)
        self.report_error(code, _failing_line(tb))
        previous(exc_type, exc, tb)
        try:
            sys.stderr.flush()
        finally:
            os._exit(code if 1 <= code <= 255 else 1)


def _value_text(value):
    if isinstance(value, bool):
        return str(int(value))
    if isinstance(value, float):
        return repr(value)
    return str(value)
