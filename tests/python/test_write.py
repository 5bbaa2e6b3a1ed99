"""Writing every binary format: read back by the package, by sox and by the
wave module, and the refusals, which leave no file behind."""
import errno
import os
import wave

import numpy
import pytest

import makers
from conftest import compiled, needs, run

lotwave = pytest.importorskip("lotwave")


@pytest.fixture(autouse=True)
def _compiled():
    compiled()


def stereo(frames=3000):
    return numpy.array(makers.noise(2 * frames, seed=5), dtype=numpy.int16).reshape(-1, 2)


@pytest.mark.parametrize("format,suffix", [("headerless", "raw"), ("zarb", "zrb"), ("sphere", "sph"),
                                           ("morvane", "mor"), ("riff", "wav"), ("edf", "edf")])
def test_every_format_reads_back(tmp_path, format, suffix):
    samples = stereo() if format != "morvane" else stereo()[:, :1]
    path = tmp_path / ("out." + suffix)
    lotwave.write(path, samples, format=format, sample_ms=0.0625, start_ms=12.5, range=[5.0, 2.5][:samples.shape[1]],
                  units="mV")
    channels = samples.shape[1]
    options = dict(header_words=0, headerless_channels=channels) if format == "headerless" else {}
    back = lotwave.read(path, **options)
    numpy.testing.assert_array_equal(back.samples, samples)
    if format != "headerless":
        assert back.header.sample_ms == pytest.approx(0.0625) and back.header.channels == channels
    if format == "zarb":
        h = back.header
        assert (h.start_ms, h.units, [c.range for c in h.channel_info]) == (12.5, "mV", [5.0, 2.5])
    if format == "morvane":
        assert (back.header.range, back.header.units) == (5.0, "mV")
    if format == "edf":
        h = back.header
        assert (h.start_ms, h.units, [c.range for c in h.channel_info]) == (12.5, "mV", [5.0, 2.5])

    if format == "riff":
        with wave.open(str(path)) as w:
            assert (w.getnchannels(), w.getframerate(), w.getsampwidth()) == (2, 16000, 2)
            numpy.testing.assert_array_equal(numpy.frombuffer(w.readframes(w.getnframes()), "<i2"), samples.ravel())
    if format in ("riff", "sphere", "headerless"):
        needs("sox")
        kind = ["-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "2"] if format == "headerless" else []
        result = run(["sox", *kind, str(path), "-t", "raw", "-e", "signed", "-b", "16", "-L", "-"])
        assert result.returncode == 0, result.stderr
        numpy.testing.assert_array_equal(numpy.frombuffer(result.stdout, "<i2"), samples.ravel())


def test_resolution_and_decimation_as_the_writer_applies_them(tmp_path):
    samples = (stereo() >> 4).astype(numpy.int16)
    lotwave.write(tmp_path / "a.wav", samples, format="riff", sample_ms=0.125, resolution=12, decimation=3)
    back = lotwave.read(tmp_path / "a.wav")
    numpy.testing.assert_array_equal(back.samples, samples[::3] << 4)  # RIFF words fill 16 bits
    assert back.header.rate_hz == pytest.approx(2667)  # 1000 / 0.375 ms, rounded to whole hertz
    for cut in (1, 2):  # a last group of frames cut short keeps its first frame, as [::3] does
        for format in ("zarb", "edf"):
            lotwave.write(tmp_path / "cut", samples[:-cut], format=format, sample_ms=0.125, decimation=3)
            numpy.testing.assert_array_equal(lotwave.read(tmp_path / "cut").samples, samples[:-cut:3])
    one = numpy.arange(-50, 50, dtype=numpy.int16)
    lotwave.write(tmp_path / "one.sph", one, format="sphere", sample_ms=1)  # a 1-D array is one channel
    numpy.testing.assert_array_equal(lotwave.read(tmp_path / "one.sph").samples[:, 0], one)


@pytest.mark.parametrize("samples,kwargs,error,match", [
    (numpy.zeros((10, 17), numpy.int16), dict(format="riff"), ValueError, "17 channels"),
    (numpy.zeros((10, 2), numpy.int16), dict(format="morvane"), ValueError, "one channel"),
    (numpy.zeros((10, 1), numpy.int16), dict(format="riff", resolution=1), ValueError, "resolution 1 bits"),
    (numpy.zeros((10, 1), numpy.int16), dict(format="zarb", decimation=0), ValueError, "decimation 0"),
    (numpy.zeros((10, 1), numpy.int16), dict(format="aiff"), ValueError, "unknown format"),
    (numpy.zeros((10, 1), numpy.int16), dict(format="riff", sample_ms=1e-9), ValueError, "sample rate"),
    (numpy.zeros((10, 1), numpy.int16), dict(format="sphere", sample_ms=None), ValueError, "sample_ms"),
    (numpy.zeros((10, 1)), dict(format="riff"), TypeError, "integer words"),
    (numpy.full((10, 1), 40000), dict(format="riff"), ValueError, "16-bit range"),
    (numpy.zeros((10, 2), numpy.int16), dict(format="zarb", range=[1, 2, 3]), ValueError, "one value per channel"),
])
def test_refused_writes_leave_no_file(tmp_path, samples, kwargs, error, match):
    kwargs.setdefault("sample_ms", 1.0)
    old = tmp_path / "kept.wav"
    old.write_bytes(b"an older file")
    with pytest.raises(error, match=match):
        lotwave.write(tmp_path / "new.wav", samples, **kwargs)
    with pytest.raises(error):
        lotwave.write(old, samples, **kwargs)
    assert sorted(os.listdir(tmp_path)) == ["kept.wav"] and old.read_bytes() == b"an older file"


def test_file_errors_are_oserrors_with_the_name(tmp_path):
    target = tmp_path / "no" / "such" / "dir.wav"
    with pytest.raises(FileNotFoundError) as failed:
        lotwave.write(target, numpy.zeros((4, 1), numpy.int16), format="riff", sample_ms=1)
    assert failed.value.errno == errno.ENOENT and failed.value.filename == str(target)
    if os.geteuid() != 0:  # root writes anywhere
        locked = tmp_path / "locked"
        locked.mkdir(mode=0o500)
        with pytest.raises(PermissionError):
            lotwave.write(locked / "a.wav", numpy.zeros((4, 1), numpy.int16), format="riff", sample_ms=1)


def test_a_linked_name_replaces_the_file_it_names_and_the_link_stays(tmp_path):
    samples = stereo(500)
    (tmp_path / "kept").mkdir()
    (tmp_path / "kept" / "a.wav").write_bytes(b"old")
    (tmp_path / "a.wav").symlink_to("kept/a.wav")
    lotwave.write(tmp_path / "a.wav", samples, format="headerless")
    assert (tmp_path / "a.wav").is_symlink()
    assert (tmp_path / "kept" / "a.wav").read_bytes() == samples.astype("<i2").tobytes()
    assert os.listdir(tmp_path / "kept") == ["a.wav"]


def test_a_device_or_fifo_is_written_as_it_is_and_stays(tmp_path):
    samples = stereo(500)
    lotwave.write(tmp_path / "plain.wav", samples, format="riff", sample_ms=1)
    # A link to /dev/null: a rename over the name would put a regular file in its place.
    (tmp_path / "null.wav").symlink_to("/dev/null")
    lotwave.write(tmp_path / "null.wav", samples, format="riff", sample_ms=1)
    assert (tmp_path / "null.wav").is_symlink() and (tmp_path / "null.wav").is_char_device()
    fifo = tmp_path / "pipe.wav"
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        lotwave.write(fifo, samples, format="headerless")
        got = os.read(reader, 1 << 20)
    finally:
        os.close(reader)
    assert got == samples.astype("<i2").tobytes() and fifo.is_fifo()
    assert sorted(os.listdir(tmp_path)) == ["null.wav", "pipe.wav", "plain.wav"]
