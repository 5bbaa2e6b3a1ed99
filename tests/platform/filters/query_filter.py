#!/usr/bin/python3
# A filter in Python: one query, its reply read with one raw read and sent back.
import os
import sys

os.write(1, sys.argv[1].encode() if len(sys.argv) > 1 else b"NSAMP?")
reply = os.read(0, 128)
os.write(1, b"got=" + reply)
