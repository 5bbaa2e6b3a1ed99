#!/usr/bin/python3
"""Times the Python package beside what a NumPy user would do instead, in one
run, interleaved rounds, the best of each:
  (a) 1000 one-second 16-bit WAV files (44.1 kHz, mono) read into arrays by
      lotwave.read, beside the wave module and numpy.frombuffer on the same
      files (target: ratio at most 1.0);
  (b) one WAV of 100 MB read by lotwave.read, beside numpy.fromfile of the
      same bytes (target: at most 1.5);
  (c) lotrun converting that recording through a copy filter on lotwave's
      Filter moving bytes (read_block, write), beside the same through the
      raw examples/filters/copy_filter.py (target: at most 1.2); and for comparison
      the Filter moving the NumPy arrays of blocks(), whose difference is
      mostly NumPy's import, paid once per file.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python/vs_numpy.py [build-directory] [megabytes]
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
MEGABYTES = int(sys.argv[2]) if len(sys.argv) > 2 else 100
ROUNDS = 5
sys.path.insert(0, os.path.join(BUILD, "python"))
import lotwave  # noqa: E402


def riff(path, samples, rate):
    data = samples.astype("<i2").tobytes()
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
                + b"data" + struct.pack("<I", len(data)))
        f.write(data)


def best(work, rounds):
    times = {name: [] for name in work}
    for _ in range(rounds):
        for name, job in work.items():
            start = time.perf_counter()
            job()
            times[name].append(time.perf_counter() - start)
    return {name: min(t) for name, t in times.items()}


def report(title, times, ours, theirs, target=None):
    """target None: a figure for comparison, not held to one."""
    ratio = times[ours] / times[theirs]
    verdict = "(for comparison)" if target is None else "(target <= %.1f)%s" % (
        target, "" if ratio <= target else "  MISSED")
    print("%s\n  %-34s %8.3f s\n  %-34s %8.3f s\n  ratio %.3f %s" % (
        title, ours, times[ours], theirs, times[theirs], ratio, verdict))


def main():
    lotrun = os.path.join(BUILD, "host", "lotrun")
    # As an installed package is: compiled once, not at every start of a filter.
    subprocess.run([sys.executable, "-m", "compileall", "-q", os.path.join(BUILD, "python"), HERE], check=True,
                   env=dict(os.environ, PYTHONDONTWRITEBYTECODE=""), stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="lotwave-bench-")
    try:
        rng = numpy.random.default_rng(1)
        small = os.path.join(work, "small")
        os.mkdir(small)
        names = []
        for i in range(1000):
            name = os.path.join(small, "r%04d.wav" % i)
            riff(name, rng.integers(-30000, 30000, 44100), 44100)
            names.append(name)

        def with_lotwave():
            for name in names:
                lotwave.read(name).samples

        def with_wave():
            for name in names:
                with wave.open(name) as w:
                    numpy.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())

        times = best({"lotwave.read": with_lotwave, "wave + numpy.frombuffer": with_wave}, ROUNDS)
        report("(a) 1000 one-second WAV files", times, "lotwave.read", "wave + numpy.frombuffer", 1.0)

        big = os.path.join(work, "big.wav")
        riff(big, rng.integers(-30000, 30000, MEGABYTES * 1000 * 1000 // 2), 16000)
        times = best({"lotwave.read": lambda: lotwave.read(big).samples,
                      "numpy.fromfile": lambda: numpy.fromfile(big, dtype="<i2", offset=44)}, ROUNDS)
        report("(b) one WAV of %d MB" % MEGABYTES, times, "lotwave.read", "numpy.fromfile", 1.5)

        copy = os.path.join(HERE, "filter_copy.py")
        filters = {"Filter, bytes": [copy], "Filter, NumPy blocks()": [copy, "--numpy"],
                   "raw copy_filter.py": [os.path.join(ROOT, "examples", "filters", "copy_filter.py")]}
        env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"))

        def convert(program):
            def job():
                out = os.path.join(work, "big.out")
                subprocess.run([lotrun, "/G", "/RIFF", "big.wav", *program, "out"], cwd=work, env=env, check=True,
                               stdin=subprocess.DEVNULL, timeout=300)
                os.remove(out)
            return job

        times = best({name: convert(program) for name, program in filters.items()}, ROUNDS)
        report("(c) lotrun converting %d MB through a Python copy filter" % MEGABYTES, times, "Filter, bytes",
               "raw copy_filter.py", 1.2)
        # Mostly NumPy's own import, paid once per file; the target is the bytes filter's.
        report("    the same with NumPy arrays", times, "Filter, NumPy blocks()", "raw copy_filter.py")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
