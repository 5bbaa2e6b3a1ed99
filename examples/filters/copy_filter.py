#!/usr/bin/python3
"""The smallest conversion filter: every sample of the input goes unchanged
to the output, which lotrun stores in the format its options chose.

    lotrun /R:16 /RIFF '*.dat' ./copy_filter.py wav

Each command is one raw write on stdout and each reply one raw read on stdin:
lotrun serves exactly those calls, so buffered print() and input() must not be
used on these two streams.

Not named copy.py: copied beside the recordings, that name would hide Python's
own copy module from every Python started there, which would run this filter.
"""
import os
import sys


def command(text):
    os.write(1, text.encode())


def query(text):
    command(text)
    return os.read(0, 128).decode()


if len(sys.argv) > 1:
    # The output name: the input's with this extension ("wav" or ".wav").
    extension = sys.argv[1][1:] if sys.argv[1].startswith(".") else sys.argv[1]
    command("extension=" + extension)
command("input")                 # open the input file and read its header
command("output")                # our writes become the output file
command("initiate_binary_IO")    # lotrun creates the output; from now on only samples travel

while True:
    block = os.read(0, 65536)    # whole frames of 16-bit words, low byte first
    if not block:
        break                    # 0 bytes: the input has ended
    while block:
        block = block[os.write(1, block):]
os.write(1, b"")                 # a zero-length write completes the output file
