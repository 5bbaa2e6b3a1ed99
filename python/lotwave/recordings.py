"""info(), read(), write() and physical() over the compiled reader and writer."""

import math
import operator

import numpy

from . import _lotwave

FORMATS = _lotwave.FORMATS


class Channel:
    """One channel of a recording: its number (from 1), label, range, offset,
    units, sampling period and resolution (its significant bits, 0 when the
    file does not say; an EDF signal has its own)."""

    __slots__ = ("number", "label", "range", "offset", "units", "sample_ms", "resolution")

    def __init__(self, number, label, range, offset, units, sample_ms, resolution=0):
        self.number, self.label, self.range, self.offset, self.units = number, label, range, offset, units
        self.sample_ms, self.resolution = sample_ms, resolution

    def as_dict(self):
        return {name: getattr(self, name) for name in self.__slots__}

    def __repr__(self):
        return "Channel(%r)" % self.as_dict()


class Header:
    """What a file's header gave, as the reader settled it for the read options.

    format        short name of the input kind ("riff16", "zarb", "edf", ...)
    format_name   the same spelled out
    channels      channels of the recording
    channel       the channel the options chose (by number or by name)
    frames        frames a reader receives (0 when the file does not say)
    sample_ms     sampling period in ms (0 when the file does not say)
    rate_hz       1000 / sample_ms (0 when unknown)
    start_ms, stop_ms  times of the first and the last sample in ms
    resolution    significant bits per sample (0 when the file does not say)
    range, offset, units   calibration of the channel the options chose
    units_per_step  units of one sample step of that channel: what lotrun
                  answers to "data_scale?"
    channel_info  list of Channel, one per channel of the recording
    compression   dict of the compressed data's parameters, or None
    notes         what the reader mended (a count beyond the file's end, ...)
    path          the file's name
    """

    __slots__ = ("_fields", "_channels", "_default_resolution")

    def __init__(self, fields, default_resolution=16):
        self._fields = fields
        self._channels = None
        self._default_resolution = default_resolution

    def __getattr__(self, name):
        if name.startswith("_"):  # copy and pickle look before _fields is set
            raise AttributeError(name)
        try:
            return self._fields[name]
        except KeyError:
            raise AttributeError("Header has no attribute %r" % name) from None

    @property
    def channel_info(self):
        if self._channels is None:
            self._channels = [Channel(**c) for c in self._fields["channel_info"]]
        return self._channels

    @property
    def duration_s(self):
        return self.frames * self.sample_ms / 1000.0

    def step_of(self, channel):
        """Units of one sample step of a channel, by the rule of lotrun's
        "data_scale?" (the file's resolution, else the resolution= read option)."""
        if channel == self.channel or not 1 <= channel <= len(self.channel_info):
            return self.units_per_step
        own = self.channel_info[channel - 1]
        resolution = own.resolution or self.resolution or self._default_resolution
        return _lotwave.units_per_step(resolution, own.range)

    def offset_of(self, channel):
        if channel == self.channel or not 1 <= channel <= len(self.channel_info):
            return self.offset
        return self.channel_info[channel - 1].offset

    def as_dict(self):
        d = dict(self._fields)
        d["channel_info"] = [dict(c) for c in self._fields["channel_info"]]
        return d

    def __repr__(self):
        return "Header(%r)" % self._fields


class Recording:
    """The result of read(): `samples`, an int16 array of shape (frames,
    channels); `header`, the file's Header; `channels`, the channel numbers of
    the columns. Unpacks as (samples, header)."""

    __slots__ = ("samples", "header", "channels")

    def __init__(self, samples, header, channels):
        self.samples, self.header, self.channels = samples, header, channels

    def __iter__(self):
        return iter((self.samples, self.header))

    def __len__(self):
        return len(self.samples)

    def __array__(self, dtype=None):
        return self.samples if dtype is None else self.samples.astype(dtype)

    @property
    def times_s(self):
        """The time of every frame in seconds."""
        h = self.header
        return (h.start_ms + numpy.arange(len(self.samples)) * h.sample_ms) / 1000.0

    def physical(self):
        """float64 values in the units of each column's channel."""
        return physical(self.samples, self.header, self.channels)

    def __repr__(self):
        return "Recording(%d frames x %d channels of %s)" % (self.samples.shape + (self.header.path,))


def _read_options(header_words=None, headerless_channels=1, channel=1, sequence="", repeat=1, sample_offset=0,
                  swap_bytes=False, sample_ms=None, resolution=None, range=20.0, offset=0.0, units="Volts"):
    # As lotrun's and waveinfo's /s:, /r: and /o:, which take no "inf" or "nan".
    for name, value in (("sample_ms", sample_ms), ("range", range), ("offset", offset)):
        if value is not None and not math.isfinite(value):
            raise ValueError("%s must be a finite number, not %r" % (name, value))
    return dict(header_words=header_words, headerless_channels=headerless_channels, channel=channel,
                sequence=sequence, repeat=repeat, sample_offset=sample_offset, swap_bytes=swap_bytes,
                sample_ms=sample_ms, resolution=resolution, range=float(range), offset=float(offset),
                units=str(units))


def info(path, **read_options):
    """The header of a waveform file, as a Header.

    Read options, as lotrun's input options:
      header_words=N         the file is headerless; its samples begin after N words (/H:N)
      headerless_channels=N  channels interleaved in a headerless file (/N:N)
      channel=N              the channel whose calibration range/offset/units give (/C:N)
      sequence="name"        a named channel; "*prefix" matches its beginning (/S:name)
      repeat=N               every sample delivered N times; the period divided by N (/D:N)
      sample_offset=N        subtracted from every sample
      swap_bytes=True        the sample words are byte-swapped
      sample_ms=P            the sampling period of a file that gives none (/s:, in ms)
      resolution=N           bits of a file that gives none (/R:N); default 16
      range=, offset=, units=  the calibration of a file that gives none; lotrun's
                             defaults 20.0, 0.0 and "Volts" (/r:, /o:, /u:)
    A file the reader refuses raises FormatError with its reason; a file that
    cannot be read raises OSError."""
    if not read_options:
        return Header(_lotwave.header(str(path)))
    options = _read_options(**read_options)
    return Header(_lotwave.header(str(path), **options), options["resolution"] or 16)


def read(path, channels=None, start=0, frames=None, **read_options):
    """The samples of a waveform file as a Recording: `samples` is one int16
    array of shape (frames, channels), `header` the file's Header.

    channels   None for every channel (the one named by channel= or sequence=
               when given), or a channel number or a list of them, from 1
    start      the first frame to deliver; frames before it are skipped without
               being read where the format puts frames at fixed places
    frames     at most this many frames (None: to the end)
    The read options are those of info()."""
    # Whole numbers only (NumPy's among them): int() would make channel 1 of 1.7,
    # channels 1 and 2 of "12", and frame 1 of start=1.9, without a word.
    if isinstance(channels, str):
        raise TypeError("channels must be a channel number or a list of them, not a string")
    if channels is not None and not isinstance(channels, (list, tuple, range, numpy.ndarray)):
        channels = [channels]
    if channels is not None:
        channels = [operator.index(c) for c in channels]
    start = operator.index(start)
    if frames is not None:
        frames = operator.index(frames)
    if not read_options:
        samples, fields, numbers = _lotwave.read(str(path), channels, start, frames)
        return Recording(samples, Header(fields), numbers)
    options = _read_options(**read_options)
    samples, fields, numbers = _lotwave.read(str(path), channels, start, frames, **options)
    return Recording(samples, Header(fields, options["resolution"] or 16), numbers)


def physical(samples, header=None, channels=None):
    """float64 values in the file's units: word x units_per_step - offset, the
    rule by which lotrun answers "data_scale?" and "offset?" and writes ASCII
    output. `samples` is a Recording, or an int16 array with its Header and
    the channel numbers of its columns (default 1, 2, ...)."""
    if isinstance(samples, Recording):
        header, channels, samples = samples.header, samples.channels, samples.samples
    if header is None:
        raise TypeError("physical() needs the header of the samples")
    samples = numpy.asarray(samples)
    width = samples.shape[1] if samples.ndim == 2 else 1
    if channels is None:
        channels = list(range(1, width + 1))
    steps = [header.step_of(c) for c in channels]
    offsets = [header.offset_of(c) for c in channels]
    return _lotwave.physical(samples, steps, offsets)


def _per_channel(value, channels, name):
    if isinstance(value, (list, tuple, numpy.ndarray)):
        if len(value) != channels:
            raise ValueError("%s: one value per channel (%d), not %d" % (name, channels, len(value)))
        return list(value)
    return [value] * channels


def write(path, samples, format="riff", sample_ms=None, start_ms=0.0, range=None, offset=0.0, units="",
          resolution=16, decimation=1, labels=None):
    """Writes samples, an integer array of shape (frames, channels) or
    (frames,), as one waveform file: format is one of FORMATS ("headerless",
    "zarb", "sphere", "morvane", "riff", "edf"); one to sixteen channels
    (morvane: one).

    sample_ms   the sampling period (needed by every format with a header; riff and
                sphere hold the rate it gives rounded to whole hertz)
    start_ms    the time of the first sample (kept by zarb, edf)
    range       full scale in units, per channel or one for all (zarb, morvane,
                edf); default: one unit per sample step at the resolution
    offset      per channel or one for all (zarb, edf)
    units       units name(s) (zarb and morvane keep 5 characters, edf all)
    labels      signal labels, one per channel (edf)
    resolution  significant bits, 2 to 16 (riff stores the words shifted to 16)
    decimation  keeps one frame in every `decimation`, as samples[::decimation]
    Values outside int16 raise ValueError rather than wrap; what the writer
    refuses raises ValueError; no file is left behind by a failed write, and an
    older file of the name is replaced only by a complete one."""
    array = numpy.asarray(samples)
    if array.ndim == 1:
        array = array.reshape(-1, 1)
    if array.ndim != 2:
        raise ValueError("samples must be (frames, channels) or (frames,)")
    if array.dtype != numpy.int16:
        if array.dtype.kind not in "iu":
            raise TypeError("samples must be integer words (int16), not %s: scale and round first" % array.dtype)
        if array.size and (array.min() < -32768 or array.max() > 32767):
            raise ValueError("samples outside the 16-bit range")
    array = numpy.ascontiguousarray(array, dtype=numpy.int16)
    channels = array.shape[1]
    if range is None:
        range = 65536.0 / 2 ** (16 - max(1, min(16, int(resolution))))
    if sample_ms is None:
        if format != "headerless":
            raise ValueError("sample_ms is needed for a %s file" % format)
        sample_ms = 0.0
    _lotwave.write(str(path), array, format, float(sample_ms), float(start_ms),
                   [float(r) for r in _per_channel(range, channels, "range")],
                   [float(o) for o in _per_channel(offset, channels, "offset")],
                   [str(u) for u in _per_channel(units, channels, "units")],
                   [] if labels is None else [str(x) for x in _per_channel(list(labels), channels, "labels")],
                   int(resolution), int(decimation))
