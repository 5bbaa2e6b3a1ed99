#!/usr/bin/python3
"""The copy filter written on lotwave's Filter client, for the benchmark
beside the raw examples/filters/copy_filter.py: bytes through read_block() and
write(), or with --numpy the NumPy arrays of blocks().

    filter_copy.py [--numpy] [extension]
"""
import sys

from lotwave import Filter

args = sys.argv[1:]
arrays = bool(args) and args[0] == "--numpy"
if arrays:
    args = args[1:]
f = Filter()
if args:
    f.extension(args[0])
f.input()
f.output()
f.begin()
if arrays:
    for block in f.blocks():
        f.write(block)
else:
    while True:
        block = f.read_block()
        if not block:
            break
        f.write(block)
f.finish()
