"""Reading every input kind: the samples lotrun delivers to a filter, the
header's values, slices, channel choice, physical values and the errors."""
import errno
import os
import struct
import wave

import numpy
import pytest

import makers
from conftest import FILTERS, SOURCE, compiled, needs, run

lotwave = pytest.importorskip("lotwave")
KINDS = makers.every_kind()


@pytest.fixture(autouse=True)
def _compiled():
    compiled()


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("name,data,lotrun_options,options", KINDS, ids=[k[0] for k in KINDS])
def test_every_kind_reads_what_lotrun_delivers(tmp_path, lotrun, name, data, lotrun_options, options):
    path = write(tmp_path, "in." + name, data)
    recording = lotwave.read(path, **options)
    width = recording.samples.shape[1]
    assert recording.samples.dtype == numpy.int16 and len(recording) > 0
    dump = tmp_path / "dump.raw"
    result = run([lotrun, "/G", *lotrun_options, path.name, os.path.join(FILTERS, "dump.py"), str(dump), str(width)],
                 cwd=tmp_path, input=b"")
    assert result.returncode == 0, result.stderr
    delivered = numpy.fromfile(dump, "<i2").reshape(-1, width)
    numpy.testing.assert_array_equal(recording.samples, delivered)

    # A slice is the same slice of the whole, and so is a single channel.
    for start, frames in ((1, 5), (len(delivered) // 2, 4097), (len(delivered) - 1, 10), (len(delivered) + 3, None)):
        part = lotwave.read(path, start=start, frames=frames, **options)
        end = None if frames is None else start + frames
        numpy.testing.assert_array_equal(part.samples, delivered[start:end])
    if width > 1:
        last = lotwave.read(path, channels=[width, 1], start=7, frames=100, **options)
        numpy.testing.assert_array_equal(last.samples, delivered[7:107, [width - 1, 0]])


@pytest.mark.parametrize("name,data,lotrun_options,options", KINDS, ids=[k[0] for k in KINDS])
def test_physical_values_are_lotruns_ascii_output(tmp_path, lotrun, name, data, lotrun_options, options):
    path = write(tmp_path, "in." + name, data)
    result = run([lotrun, "/G", "/ASCII", "/A:6", "/R:16", "/s:10", "/r:5", "/o:0.25", *lotrun_options, path.name,
                  os.path.join(SOURCE, "examples", "filters", "copy_filter.py"), "txt"], cwd=tmp_path, input=b"")
    assert result.returncode == 0, result.stderr
    lines = (tmp_path / "in.txt").read_bytes().decode().split("\r\n")[:-1]
    ascii_values = numpy.array([float(line.split("\t")[1]) for line in lines])
    channel = options.get("channel", 1)
    recording = lotwave.read(path, channels=channel, range=5, offset=0.25, **options)
    values = recording.physical()[:, 0]
    numpy.testing.assert_allclose(values, ascii_values, rtol=0, atol=0.6e-6)


def test_header_values(tmp_path):
    stereo = lotwave.info(write(tmp_path, "a.zrb", makers.zarb(makers.noise(300), 2, [
        "stop_ms=29.900000", "CH=1", "units_name=mV", "range=2.5", "CH=2", "units_name=uA", "range=7",
        "offset=1.5"])))
    assert (stereo.format, stereo.channels, stereo.frames, stereo.resolution) == ("zarb", 2, 150, 12)
    assert (stereo.sample_ms, stereo.rate_hz, stereo.start_ms, stereo.stop_ms) == (0.1, 10000.0, 0.0, 29.9)
    assert (stereo.range, stereo.units) == (2.5, "mV")
    assert [(c.number, c.range, c.offset, c.units) for c in stereo.channel_info] == [
        (1, 2.5, 0.0, "mV"), (2, 7.0, 1.5, "uA")]
    assert lotwave.info(stereo.path, channel=2).units == "uA"
    d = stereo.as_dict()
    assert d["channel_info"][1]["units"] == "uA" and d["format_name"] and d["compression"] is None
    repeated = lotwave.info(stereo.path, repeat=3)
    assert (repeated.frames, repeated.sample_ms) == (450, pytest.approx(0.1 / 3))
    compressed = lotwave.info(write(tmp_path, "c.zrb", KINDS[-1][1]))
    assert compressed.compression["nframe_compress"] == 64 and compressed.compression["ncoef"] == 4
    # A headerless file has no header: the options give its layout.
    raw = lotwave.info(write(tmp_path, "r.raw", makers.words(range(600))), header_words=0, headerless_channels=3,
                       sample_ms=0.5)
    assert (raw.format, raw.channels, raw.frames, raw.sample_ms, raw.range, raw.units) == (
        "headerless", 3, 200, 0.5, 20.0, "Volts")


@pytest.mark.parametrize("args", [
    ["-r", "8000", "-c", "1", "-b", "16"],
    ["-r", "44100", "-c", "2", "-b", "16"],
    ["-r", "11025", "-c", "2", "-b", "8"],
])
def test_sox_made_wavs_read_as_the_wave_module_reads_them(tmp_path, args):
    needs("sox")
    path = tmp_path / "sox.wav"
    made = run(["sox", "-n", *args, str(path), "synth", "0.3", "sine", "300", "sine", "1234", "gain", "-1"])
    assert made.returncode == 0, made.stderr
    with wave.open(str(path)) as w:
        frames = w.readframes(w.getnframes())
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
    if width == 2:
        expected = numpy.frombuffer(frames, "<i2")
    else:  # unsigned bytes, delivered as words of the same scale
        expected = ((numpy.frombuffer(frames, "u1").astype(numpy.int32) - 128) * 256).astype(numpy.int16)
    recording = lotwave.read(path)
    numpy.testing.assert_array_equal(recording.samples, expected.reshape(-1, channels))
    assert recording.header.rate_hz == pytest.approx(rate) and recording.header.channels == channels


def test_errors_name_the_file_and_the_reason(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        lotwave.read(tmp_path / "absent.wav")
    assert missing.value.errno == errno.ENOENT and missing.value.filename == str(tmp_path / "absent.wav")
    with pytest.raises(IsADirectoryError):
        lotwave.info(tmp_path)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)  # a writer that never blocks, with samples waiting
    try:
        os.write(writer, makers.riff16(makers.noise(100)))
        with pytest.raises(OSError) as unseekable:  # the reader's own errno, not one guessed by reading again
            lotwave.read(fifo)
        assert unseekable.value.errno == errno.ESPIPE
    finally:
        os.close(writer)
    text = write(tmp_path, "notes.txt", b"just some text, long enough to be tried by every rule" * 20)
    with pytest.raises(lotwave.FormatError) as refused:
        lotwave.read(text)
    assert refused.value.path == str(text) and "no known header" in refused.value.reason
    assert isinstance(refused.value, ValueError)
    stereo = write(tmp_path, "s.wav", makers.riff16(makers.noise(100), 2))
    with pytest.raises(lotwave.FormatError, match="channel 3 asked, the file has 2"):
        lotwave.read(stereo, channels=[1, 3])
    with pytest.raises(lotwave.FormatError, match="channel 3 asked, the file has 2"):
        lotwave.info(stereo, channel=3)
    with pytest.raises(ValueError):
        lotwave.read(stereo, channels=[0])
    with pytest.raises(ValueError):
        lotwave.read(stereo, start=-1)
    for wrong in (dict(channels=[1.7]), dict(channels="12"), dict(channels=2.0), dict(start=1.9), dict(frames=1.5)):
        with pytest.raises(TypeError):
            lotwave.read(stereo, **wrong)
    for wrong in (dict(sample_ms=float("inf")), dict(range=float("nan")), dict(offset=float("-inf"))):
        with pytest.raises(ValueError, match="must be a finite number"):
            lotwave.info(stereo, **wrong)
    numbers = numpy.array([2, 1])  # NumPy integers are channel numbers
    assert lotwave.read(stereo, channels=numbers, start=numpy.int64(3)).channels == [2, 1]
    assert lotwave.read(stereo, channels=numpy.int32(2)).channels == [2]


def test_a_cut_file_gives_the_frames_it_holds(tmp_path):
    whole = makers.zarb(makers.noise(2000), 2)  # announces 1000 frames
    cut = write(tmp_path, "cut.zrb", whole[:1024 + 4 * 600 + 2])  # half a frame past frame 600
    recording = lotwave.read(cut)
    assert recording.samples.shape == (600, 2)
    numpy.testing.assert_array_equal(recording.samples.ravel(), makers.noise(2000)[:1200])


def test_edf_signals_read_as_lotrun_delivers_them(tmp_path, lotrun):
    samples = numpy.array(makers.noise(4000, seed=3), dtype=numpy.int16).reshape(-1, 2)
    path = tmp_path / "in.edf"
    lotwave.write(path, samples, format="edf", sample_ms=0.5, range=[4.0, 8.0], offset=[0.0, 1.0],
                  units=["uV", "mV"], labels=["EEG Fz", "EMG"])
    h = lotwave.info(path)
    assert (h.format, h.channels, h.frames) == ("edf", 2, 2000)
    assert [(c.label, c.units, c.range, c.offset) for c in h.channel_info] == [
        ("EEG Fz", "uV", 4.0, 0.0), ("EMG", "mV", 8.0, 1.0)]
    recording = lotwave.read(path)
    numpy.testing.assert_array_equal(recording.samples, samples)
    dump = tmp_path / "dump.raw"
    result = run([lotrun, "/G", "/S:EMG", path.name, os.path.join(FILTERS, "dump.py"), str(dump)], cwd=tmp_path,
                 input=b"")
    assert result.returncode == 0, result.stderr
    numpy.testing.assert_array_equal(lotwave.read(path, sequence="EMG").samples[:, 0], numpy.fromfile(dump, "<i2"))
    numpy.testing.assert_array_equal(lotwave.read(path, start=1500, channels=2).samples[:, 0], samples[1500:, 1])


def plain_edf(signals, records):
    """A plain EDF file of one-second records: signals as (label, dmin, dmax, pmin, pmax, words per record)."""
    field = lambda v, n: str(v).ljust(n).encode()
    n = len(signals)
    h = (field(0, 8) + field("X", 80) + field("X", 80) + field("01.01.01", 8) + field("00.00.00", 8)
         + field(256 * (n + 1), 8) + field("", 44) + field(records, 8) + field(1, 8) + field(n, 4))
    for k, width in ((0, 16), (None, 80), ("uV", 8), (3, 8), (4, 8), (1, 8), (2, 8), (None, 80), (5, 8), (None, 32)):
        for s in signals:
            h += field(s[k] if isinstance(k, int) else (k or ""), width)
    rng = numpy.random.default_rng(4)
    words = [rng.integers(s[1], s[2] + 1, size=(records, s[5])).astype("<i2") for s in signals]
    body = b"".join(w[r].tobytes() for r in range(records) for w in words)
    return h + body, [w.reshape(-1) for w in words]


def test_physical_values_of_edf_signals_of_different_digital_ranges(tmp_path):
    # Each signal's word is its own: 16, 12 and 8 significant bits.
    signals = [("A", -32768, 32767, -500, 500, 50), ("B", -2048, 2047, -1000, 1000, 50), ("C", 0, 200, 0, 100, 50)]
    data, words = plain_edf(signals, 3)
    path = tmp_path / "mixed.edf"
    path.write_bytes(data)
    together = lotwave.read(path, channels=[1, 2, 3]).physical()
    for c, (label, dmin, dmax, pmin, pmax, _) in enumerate(signals):
        want = (words[c].astype(float) - dmin) * (pmax - pmin) / (dmax - dmin) + pmin
        numpy.testing.assert_allclose(lotwave.read(path, channel=c + 1).physical()[:, 0], want, atol=1e-9)
        numpy.testing.assert_allclose(together[:, c], want, atol=1e-9)


def bytes_read():
    with open("/proc/self/io") as io:
        return int(next(line for line in io if line.startswith("rchar:")).split()[1])


@pytest.mark.skipif(not os.path.exists("/proc/self/io"), reason="no /proc/self/io")
def test_a_slice_reads_its_frames_only_where_they_lie_at_fixed_places(tmp_path):
    frames = 4_000_000  # 16 MB of two channels
    path = tmp_path / "long.wav"
    samples = numpy.arange(2 * frames, dtype=numpy.int64).astype(numpy.int16)
    data = samples.tobytes()
    path.write_bytes(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16)
                     + makers.fmt(1, 2, 8000, 4, 16) + b"data" + struct.pack("<I", len(data)) + data)
    before = bytes_read()
    part = lotwave.read(path, channels=2, start=frames - 1000, frames=500)
    read = bytes_read() - before
    numpy.testing.assert_array_equal(part.samples[:, 0], samples.reshape(-1, 2)[frames - 1000:frames - 500, 1])
    assert read < 100_000, "%d bytes read for a slice of 2000 bytes" % read
