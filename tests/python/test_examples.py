"""The example programs of examples/python, run as a user runs them."""
import os
import struct
import wave

import numpy
import pytest

import makers
from conftest import SOURCE, compiled, run

EXAMPLES = os.path.join(SOURCE, "examples", "python")
lotwave = pytest.importorskip("lotwave")


@pytest.fixture(autouse=True)
def _compiled():
    compiled()


def test_to_wav_converts_a_directory_in_one_process(tmp_path, python):
    samples = makers.noise(4000, seed=11)
    source = tmp_path / "in"
    source.mkdir()
    (source / "a.zrb").write_bytes(makers.zarb(samples, 2))  # 12 bits, two channels
    (source / "b.sph").write_bytes(makers.sphere(samples))
    (source / "b.zrb").write_bytes(makers.zarb(samples[:100], 1))  # b.wav is b.sph's already
    (source / "notes.txt").write_bytes(b"no waveform here" * 100)
    result = run([python, os.path.join(EXAMPLES, "to_wav.py"), str(source), str(tmp_path / "out")])
    assert result.returncode == 1  # notes.txt and b.zrb failed, and say so
    assert b"notes.txt" in result.stderr
    assert b"b.zrb: " + str(tmp_path / "out" / "b.wav").encode() + b" was written from" in result.stderr
    with wave.open(str(tmp_path / "out" / "a.wav")) as w:
        assert (w.getnchannels(), w.getframerate()) == (2, 10000)
        words = numpy.frombuffer(w.readframes(w.getnframes()), "<i2")
    numpy.testing.assert_array_equal(words, (numpy.array(samples, numpy.int16) << 4))  # 12 bits filled to 16
    with wave.open(str(tmp_path / "out" / "b.wav")) as w:
        assert w.getframerate() == 16000
        numpy.testing.assert_array_equal(numpy.frombuffer(w.readframes(w.getnframes()), "<i2"), samples)
    assert sorted(os.listdir(tmp_path / "out")) == ["a.wav", "b.wav"]


def test_to_wav_beside_its_inputs_never_writes_over_a_wav_of_the_directory(tmp_path, python):
    samples = makers.noise(2000, seed=5)
    (tmp_path / "a.sph").write_bytes(makers.sphere(samples))
    (tmp_path / "b.sph").write_bytes(makers.sphere(samples))
    with wave.open(str(tmp_path / "a.wav"), "wb") as w:  # a recording of its own, not a.sph's output
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"\x01\x02" * 800)
    original = (tmp_path / "a.wav").read_bytes()
    result = run([python, os.path.join(EXAMPLES, "to_wav.py"), str(tmp_path)])
    assert result.returncode == 1, result.stderr
    assert b"a.sph: " + str(tmp_path / "a.wav").encode() + b" is a file of" in result.stderr
    assert (tmp_path / "a.wav").read_bytes() == original
    with wave.open(str(tmp_path / "b.wav")) as w:
        numpy.testing.assert_array_equal(numpy.frombuffer(w.readframes(w.getnframes()), "<i2"), samples)


def test_to_wav_names_a_directory_it_cannot_list_and_makes_no_output(tmp_path, python):
    result = run([python, os.path.join(EXAMPLES, "to_wav.py"), str(tmp_path / "absent"), str(tmp_path / "out")])
    assert result.returncode == 2
    assert result.stderr == ("to_wav.py: %s: No such file or directory\n" % (tmp_path / "absent")).encode()
    assert not (tmp_path / "out").exists()


def test_plot_draws_a_png(tmp_path, python):
    pytest.importorskip("matplotlib")
    (tmp_path / "a.zrb").write_bytes(makers.zarb(makers.noise(6000), 2, ["CH=1", "units_name=mV", "CH=2",
                                                                          "units_name=uA"]))
    png = tmp_path / "a.png"
    result = run([python, os.path.join(EXAMPLES, "plot.py"), str(tmp_path / "a.zrb"), str(png), "--start", "0.05",
                  "--seconds", "0.1"], timeout=120)
    assert result.returncode == 0, result.stderr
    data = png.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", data[16:24])
    assert (width, height) == (1000, 500)  # two strips of 2.5 inches at 100 dpi


def test_plot_names_a_refused_recording_without_a_traceback(tmp_path, python):
    pytest.importorskip("matplotlib")
    (tmp_path / "notes.txt").write_bytes(b"no waveform here" * 100)
    result = run([python, os.path.join(EXAMPLES, "plot.py"), str(tmp_path / "notes.txt"), str(tmp_path / "a.png")],
                 timeout=120)
    assert result.returncode == 1
    assert result.stderr.startswith(b"plot.py: " + str(tmp_path / "notes.txt").encode() + b": no known header")
    assert not (tmp_path / "a.png").exists()
