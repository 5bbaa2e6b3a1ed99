#!/usr/bin/python3
"""Multiplies every sample by a gain, limited to the 16-bit range.

    lotrun /R:16 /RIFF '*.dat' ./gain.py 0.5 wav

Without a gain on its command line, or with "-" for it, the filter asks
lotrun's user ("DOUBLE:"); lotrun asks once and gives the answer to every
later file of the batch.

Written on the Filter client of the lotwave package, which keeps the
protocol's rules (one raw write per command, one raw read per reply) and
reports an exception to lotrun, so that a failed file keeps its original.
"""
import os
import sys

try:
    from lotwave import Filter
except ImportError:  # run from the source tree, or from an installed prefix off the Python path
    here = os.path.dirname(os.path.realpath(__file__))
    sys.path[:0] = [os.path.join(here, "..", "..", "python"),
                    os.path.join(here, "..", "..", "..", "..", "lib", "python3", "dist-packages")]
    from lotwave import Filter
import numpy

f = Filter()
if len(sys.argv) > 1 and sys.argv[1] != "-":
    gain = float(sys.argv[1])
else:
    # A typed 0 is a gain; an answer that is no number fails the file rather
    # than copy it unchanged. No answer at all leaves the samples as they are.
    answer = f.query("DOUBLE:Gain").strip()
    gain = float(answer) if answer else 1.0
if len(sys.argv) > 2:
    f.extension(sys.argv[2])
f.input()
f.output()
f.begin()
for block in f.blocks():
    f.write(numpy.clip(numpy.rint(block * gain), -32768, 32767).astype(numpy.int16))
f.finish()
