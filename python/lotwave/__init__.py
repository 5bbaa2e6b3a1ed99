"""Waveform files in NumPy, and lotrun filters in Python.

    import lotwave

    h = lotwave.info("r001.dat")           # the header: h.rate_hz, h.channels, ...
    x = lotwave.read("r001.dat")           # int16 array of shape (frames, channels)
    v = lotwave.physical(x)                # float64 values in x.header.units
    lotwave.write("r001.wav", x, format="riff", sample_ms=h.sample_ms)

Every input kind that lotrun reads is read here, recognised from the file's
contents by the same reader; every binary format that lotrun writes is written
by the same writer. Channels are numbered from 1, as in lotrun's /C:n and in
the files' own headers.

Filter (lotwave.filter) is plain Python and works without the compiled part.
"""

from .filter import Filter

try:
    from ._lotwave import (  # noqa: F401
        FORMATS,
        FormatError,
        Header,
        Samples,
        info,
        physical,
        read,
        write,
    )
except ImportError as _error:  # the package is used without its compiled part
    _missing = _error

    class FormatError(ValueError):
        """A file that is not a waveform, or not one that can be read as asked."""

    def _unavailable(*args, **kwargs):
        raise ImportError("lotwave: the compiled part (_lotwave) is not available: %s" % _missing)

    info = read = write = physical = _unavailable
    FORMATS = ()

__all__ = ["Filter", "FormatError", "FORMATS", "info", "read", "write", "physical"]
