#!/usr/bin/python3
"""Converts every recording of a directory into RIFF WAVE files, in one
process (no program started per file):

    to_wav.py DIRECTORY [OUTPUT_DIRECTORY] [--khz RATE]

Each file that lotrun would read becomes NAME.wav with all its channels (up to
16), its words brought to 16 bits as lotrun /RIFF does; files that are not
waveforms are named on stderr and passed over. --khz gives the rate of files
that have none (lotrun's /s:). Two inputs of one name (a.dat, a.sph) would
make the same NAME.wav: the first in name order is converted, the second is
named on stderr and passed over. Files named .wav are not converted, and
never written over: NAME.wav that is already a file of DIRECTORY keeps its
recording, and its other NAME is named on stderr and passed over (so is every
file of a second run beside the inputs). The status is 1 when any file failed,
2 when DIRECTORY cannot be listed or OUTPUT_DIRECTORY made (nothing is made).
"""
import argparse
import os
import sys

import lotwave


def main():
    parser = argparse.ArgumentParser(description="Convert a directory of recordings to RIFF WAVE.")
    parser.add_argument("directory")
    parser.add_argument("output", nargs="?", help="where the .wav files go (default: beside the inputs)")
    parser.add_argument("--khz", type=float, help="sampling rate of files that give none")
    args = parser.parse_args()
    output = args.output or args.directory
    sample_ms = 1.0 / args.khz if args.khz else None
    try:  # the directory is listed before the output directory is made
        names = sorted(os.listdir(args.directory))
        os.makedirs(output, exist_ok=True)
    except OSError as error:
        print("to_wav.py: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 2

    failed = 0
    written = {}
    # With the outputs beside the inputs, a .wav there is a recording of its own
    # (a.wav beside a.sph), not an older output to replace.
    inputs = {os.path.realpath(os.path.join(args.directory, name)) for name in names}
    for name in names:
        path = os.path.join(args.directory, name)
        if not os.path.isfile(path) or name.endswith(".wav"):
            continue
        target = os.path.join(output, os.path.splitext(name)[0] + ".wav")
        if target in written:
            print("to_wav.py: %s: %s was written from %s already; skipped" % (path, target, written[target]),
                  file=sys.stderr)
            failed = 1
            continue
        if os.path.realpath(target) in inputs:
            print("to_wav.py: %s: %s is a file of %s already; skipped" % (path, target, args.directory),
                  file=sys.stderr)
            failed = 1
            continue
        try:
            header = lotwave.info(path, sample_ms=sample_ms)
            recording = lotwave.read(path, channels=list(range(1, min(header.channels, 16) + 1)),
                                     sample_ms=sample_ms)
            if header.sample_ms <= 0:
                raise ValueError("no sampling rate in the file; give --khz")
            lotwave.write(target, recording.samples, format="riff", sample_ms=header.sample_ms,
                          resolution=header.resolution or 16)
            written[target] = path
            print("%s => %s" % (path, target))
        except (lotwave.FormatError, ValueError, OSError) as error:
            print("to_wav.py: %s: %s" % (path, error), file=sys.stderr)
            failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main())
