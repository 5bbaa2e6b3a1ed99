#!/usr/bin/python3
"""Multiplies every sample by a gain, limited to the 16-bit range.

    lotrun /R:16 /RIFF '*.dat' ./gain.py 0.5 wav

Without a gain on its command line, or with "-" for it, the filter asks
lotrun's user ("DOUBLE:"); lotrun asks once and gives the answer to every
later file of the batch.
"""
import array
import os
import sys


def command(text):
    os.write(1, text.encode())


def query(text):
    command(text)
    return os.read(0, 128).decode()


if len(sys.argv) > 1 and sys.argv[1] != "-":
    gain = float(sys.argv[1])
else:
    try:
        gain = float(query("DOUBLE:Gain"))
    except ValueError:
        gain = 1.0
if len(sys.argv) > 2:
    # The output's extension, given with or without its dot.
    extension = sys.argv[2][1:] if sys.argv[2].startswith(".") else sys.argv[2]
    command("extension=" + extension)
command("input")
command("output")
command("initiate_binary_IO")

while True:
    block = os.read(0, 65536)
    if not block:
        break
    samples = array.array("h", block)  # the machine is little-endian, as the words are
    for i, s in enumerate(samples):
        samples[i] = max(-32768, min(32767, round(s * gain)))
    data = samples.tobytes()
    while data:
        data = data[os.write(1, data):]
os.write(1, b"")
