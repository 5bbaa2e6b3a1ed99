#!/usr/bin/python3
"""Prints every example command line of the documents, one a line: the
lines of ```sh blocks in Markdown files and of the .nf blocks in the
EXAMPLES section of manual pages, with roff escapes undone and continued
lines joined. Only lines that start one of the toolset's programs (or GNU
parallel) count; file contents and conversations shown beside them do not.

    doc_examples.py FILE...
"""
import re
import sys

PROGRAMS = ("lotrun", "wavsave", "waveinfo", "colsum", "filterhost", "parallel")


def joined(lines):
    out, held = [], ""
    for line in lines:
        line = line.strip()
        if line.endswith("\\"):
            held += line[:-1].rstrip() + " "
            continue
        out.append(held + line)
        held = ""
    return out


def markdown(text):
    for block in re.findall(r"^```sh\n(.*?)^```$", text, re.S | re.M):
        yield from joined(block.splitlines())


def unescape(line):
    for roff, plain in (("\\(aq", "'"), ("\\(dq", '"'), ("\\-", "-"), ("\\e", "\\")):
        line = line.replace(roff, plain)
    return line


def man_page(text):
    section = re.search(r"^\.SH EXAMPLES\n(.*?)(?=^\.SH |\Z)", text, re.S | re.M)
    if not section:
        return
    for block in re.findall(r"^\.nf\n(.*?)^\.fi$", section.group(1), re.S | re.M):
        yield from joined(unescape(line) for line in block.splitlines())


for name in sys.argv[1:]:
    text = open(name).read()
    lines = markdown(text) if name.endswith(".md") else man_page(text)
    for line in lines:
        if line.split(" ", 1)[0] in PROGRAMS:
            print(line)
