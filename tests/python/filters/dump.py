#!/usr/bin/python3
"""Test filter: appends every sample word the host delivers to the file named
by its first argument, asking for N channels per frame (second argument).
Raw os.read and os.write only, independent of the package under test."""
import os
import sys

os.write(1, b"input")
if len(sys.argv) > 2 and int(sys.argv[2]) > 1:
    os.write(1, b"in_NCHAN=" + sys.argv[2].encode())
    os.read(0, 128)
os.write(1, b"initiate_binary_IO")
with open(sys.argv[1], "ab") as out:
    while True:
        block = os.read(0, 65536)
        if not block:
            break
        out.write(block)
