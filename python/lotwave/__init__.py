"""Waveform files in NumPy, and lotrun filters in Python.

    import lotwave

    h = lotwave.info("r001.dat")           # the header: h.rate_hz, h.channels, ...
    r = lotwave.read("r001.dat")           # r.samples: int16 array (frames, channels)
    v = r.physical()                       # float64 values in h.units
    lotwave.write("r001.wav", r.samples, format="riff", sample_ms=h.sample_ms)

Every input kind that lotrun reads is read here, recognised from the file's
contents by the same reader; every binary format that lotrun writes is written
by the same writer. Channels are numbered from 1, as in lotrun's /C:n and in
the files' own headers.

Filter (lotwave.filter) is plain Python: it works without the compiled part
and without NumPy (but for blocks()).
"""

from .errors import FormatError
from .filter import Filter

_READING = ("FORMATS", "Channel", "Header", "Recording", "info", "physical", "read", "write")


def __getattr__(name):
    # The compiled part and NumPy are loaded on first use, so that a filter
    # that needs only Filter starts without them.
    if name not in _READING:
        raise AttributeError("module 'lotwave' has no attribute %r" % name)
    try:
        from . import recordings
    except ImportError as error:
        raise ImportError("lotwave: reading and writing files needs the compiled part and NumPy: %s" % error)
    return getattr(recordings, name)


__all__ = ["Filter", "FormatError"] + list(_READING)
