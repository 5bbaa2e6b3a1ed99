#!/usr/bin/python3
"""waveinfo on the shapes that other tools write, against lotrun.

    waveinfo_check.py DIR SCRIPT_FILTER

In DIR (the installed programs on PATH): makes WAV and SPHERE files with sox
and libsndfile and patched variants of them, and files of the toolset's own
formats written by lotrun; checks waveinfo --json's verdict on each (parsed
with the json module) against a table, and every accepted file's values
against what lotrun serves a filter for the same file; then draws a known
recording with --plot, renders it with rsvg-convert and checks that the curve
lies where the samples put it.
"""
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import zlib

work, script = sys.argv[1], sys.argv[2]
os.chdir(work)
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def run(*words, stdin=None):
    return subprocess.run(words, capture_output=True, text=True, input=stdin, timeout=60)


def chunks(data):
    """The chunks of a RIFF file after byte 12: (id, body)."""
    at, out = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        out.append((cid, data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return out


def riff(parts, data_length=None):
    body = b""
    for cid, chunk in parts:
        length = data_length if cid == b"data" and data_length is not None else len(chunk)
        body += cid + struct.pack("<I", length) + chunk + (b"\0" if len(chunk) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body


# ---- the shapes
sox = shutil.which("sox")
sndfile = shutil.which("sndfile-convert")
expected = {}  # name: (format key, channels, frames) or the refusal's reason

if sox:
    tone = ["synth", "0.1", "sine", "300"]
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "mono.wav", *tone)
    run("sox", "-n", "-r", "8000", "-c", "2", "-b", "16", "stereo.wav", *tone)
    run("sox", "-n", "-r", "8000", "-c", "3", "-b", "16", "ext3.wav", *tone)  # WAVE_FORMAT_EXTENSIBLE
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "u8.wav", *tone)
    run("sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", "mulaw.wav", *tone)
    run("sox", "-n", "-r", "8000", "-c", "1", "-b", "24", "s24.wav", *tone)
    run("sox", "-n", "-r", "16000", "-c", "2", "-b", "16", "stereo.sph", *tone)
    run("sox", "-n", "-r", "8000", "-c", "1", "-e", "mu-law", "ulaw.sph", *tone)
    # Written to a pipe: the lengths are sox's guesses.
    piped = subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-t", "wav", "-", *tone],
                           capture_output=True, timeout=60).stdout
    open("piped.wav", "wb").write(piped)
    mono = open("mono.wav", "rb").read()
    parts = chunks(mono)
    fmt = [p for p in parts if p[0] == b"fmt "]
    data = [p for p in parts if p[0] == b"data"]
    info = (b"LIST", b"INFOICMT" + struct.pack("<I", 6) + b"hello\0")
    junk = (b"JUNK", b"\0" * 28)
    open("list_first.wav", "wb").write(riff([info] + fmt + data))
    open("junk_first.wav", "wb").write(riff([junk] + fmt + [info] + data))
    open("length0.wav", "wb").write(riff(fmt + data, data_length=0))
    open("length_ff.wav", "wb").write(riff(fmt + data, data_length=0xFFFFFFFF))
    expected.update({
        "mono.wav": ("riff16", 1, 800),
        "stereo.wav": ("riff16", 2, 800),
        "ext3.wav": ("riff16", 3, 800),
        "u8.wav": ("riff8", 1, 800),
        "mulaw.wav": "RIFF WAVE with format tag 7 (mu-law): only 16-bit and 8-bit PCM are read",
        "s24.wav": "RIFF WAVE with 24-bit samples: only 8 and 16 bits are read",
        "stereo.sph": ("sphere", 2, 1600),
        "ulaw.sph": "NIST SPHERE with sample_coding ulaw: only pcm is read",
        "piped.wav": ("riff16", 1, 800),
        "list_first.wav": ("riff16", 1, 800),
        "junk_first.wav": ("riff16", 1, 800),
        "length0.wav": ("riff16", 1, 800),
        "length_ff.wav": ("riff16", 1, 800),
    })
else:
    print("sox is not installed: its shapes are left out")

if sndfile and sox:
    run("sndfile-convert", "-pcm16", "stereo.wav", "sf_ext.wavex")
    os.rename("sf_ext.wavex", "sf_ext.wav")
    run("sndfile-convert", "-pcmu8", "stereo.wav", "sf_u8.wav")
    run("sndfile-convert", "-pcm24", "stereo.wav", "sf_24.wav")
    run("sndfile-convert", "-ulaw", "stereo.wav", "sf_ulaw.wav")
    run("sndfile-convert", "-pcm16", "stereo.wav", "sf.nist")
    expected.update({
        "sf_ext.wav": ("riff16", 2, 800),
        "sf_u8.wav": ("riff8", 2, 800),
        "sf_24.wav": "RIFF WAVE with 24-bit samples: only 8 and 16 bits are read",
        "sf_ulaw.wav": "RIFF WAVE with format tag 7 (mu-law): only 16-bit and 8-bit PCM are read",
        "sf.nist": ("sphere", 2, 800),
    })
else:
    print("sndfile-convert is not installed: libsndfile's shapes are left out")

# The toolset's own formats, written by lotrun from a plain recording.
words = [(i * 331) % 60000 - 30000 for i in range(800)]
open("own.wav", "wb").write(riff([(b"fmt ", struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)),
                                   (b"data", struct.pack("<800h", *words))]))
expected["own.wav"] = ("riff16", 1, 800)
for option, extension, key in (("/ZARB", "zrb", "zarb"), ("/SPHERE", "sph", "sphere"),
                               ("/Morvane", "mrv", "morvane"), ("/EDF", "edf", "edf"), ("/nohdr", "raw", None)):
    made = run("lotrun", "/R:16", "own.wav", "wavsave", option, "." + extension)
    if not os.path.exists("own." + extension):
        fail("lotrun made no own.%s: %s" % (extension, made.stderr))
    elif key:
        # A Morvane count is stored as a multiple: the frames may be padded.
        expected["own." + extension] = (key, 1, 800 if key != "morvane" else None)
open("text.dat", "w").write("not a recording\n")
expected["text.dat"] = "no known header, and no /H: given for a headerless file"

# ---- waveinfo --json, one process for all, parsed by the json module
names = sorted(expected)
result = run("waveinfo", "--json", "/R:16", "/s:8", *names)
lines = result.stdout.splitlines()
if len(lines) != len(names):
    fail("%d JSON lines for %d files" % (len(lines), len(names)))
objects = {}
for line in lines:
    obj = json.loads(line)
    objects[obj["file"]] = obj
refused = [n for n in names if isinstance(expected[n], str)]
if result.returncode != (1 if refused else 0):
    fail("waveinfo exit status %d" % result.returncode)
for name in refused:
    if "waveinfo: %s: %s" % (name, expected[name]) not in result.stderr.splitlines():
        fail("%s: no stderr line with its reason in %r" % (name, result.stderr))

for name in names:
    obj, want = objects.get(name), expected[name]
    if obj is None:
        fail("%s: no JSON object" % name)
        continue
    if isinstance(want, str):
        if obj != {"file": name, "accepted": False, "reason": want}:
            fail("%s: %r, expected the refusal %r" % (name, obj, want))
        continue
    key, channels, frames = want
    if not obj["accepted"] or obj["format"] != key or obj["channels"] != channels or \
            (frames is not None and obj["frames"] != frames):
        fail("%s: %r, expected %r" % (name, obj, want))
    for note_file in ("piped.wav", "length0.wav", "length_ff.wav"):
        if name == note_file and not obj["notes"]:
            fail("%s: no note of the length it mended" % name)

# ---- the same files as lotrun serves them to a filter
questions = ["NSAMP?", "sample_ms?", "start_ms?", "stop_ms?", "range?", "offset?", "units_name?", "RES?",
             "data_scale?"]
for name in names:
    obj = objects.get(name)
    if not obj or not obj["accepted"]:
        continue
    log = name + ".log"
    if os.path.exists(log):
        os.remove(log)
    # The output is opened before the questions, so that the resolution of a
    # RIFF output is the file's own where it gives one.
    steps = ["cmd:extension=out", "cmd:input", "cmd:output"] + ["ask:" + q for q in questions] + \
            ["cmd:initiate_binary_IO", "read"]
    ran = run("lotrun", "/R:16", "/s:8", "/RIFF", name, script, os.path.abspath(log), *steps)
    got = dict(line.split("=", 1) for line in open(log).read().splitlines()) if os.path.exists(log) else {}
    if len(got) != len(questions) + 1:
        fail("%s: lotrun answered %r (%s)" % (name, got, ran.stderr))
        continue

    def near(question, value, decimals):
        served = float(got[question])
        if value is None or abs(served - value) > 0.51 * 10 ** -decimals + 1e-12 * abs(value):
            fail("%s: %s served %s, waveinfo says %r" % (name, question, got[question], value))

    if int(got["NSAMP?"]) != obj["frames"]:
        fail("%s: NSAMP? %s, frames %d" % (name, got["NSAMP?"], obj["frames"]))
    near("sample_ms?", obj["sample_ms"], 9)
    near("start_ms?", obj["start_ms"], 6)
    near("stop_ms?", obj["stop_ms"], 6)
    near("range?", obj["range"], 9)
    near("offset?", obj["offset"], 9)
    near("data_scale?", obj["units_per_step"], 9)
    if got["units_name?"] != obj["units"]:
        fail("%s: units_name? %r, units %r" % (name, got["units_name?"], obj["units"]))
    if obj["resolution_bits"] is not None and int(got["RES?"]) != obj["resolution_bits"]:
        fail("%s: RES? %s, resolution_bits %r" % (name, got["RES?"], obj["resolution_bits"]))
    if int(got["read"]) != 2 * obj["frames"]:
        fail("%s: the filter read %s bytes for %d frames" % (name, got["read"], obj["frames"]))


# ---- the picture, rendered by an independent renderer
def png_pixels(path):
    """Width, height and rows of (r, g, b, a) from an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    at, idat, header = 8, b"", None
    while at < len(data):
        size = struct.unpack(">I", data[at:at + 4])[0]
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + size
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    n = 4 if colour == 6 else 3
    raw, stride, rows, prev = zlib.decompress(idat), width * n, [], bytearray(width * n)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - n] if i >= n else 0
            b = prev[i]
            c = prev[i - n] if i >= n else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows, n


if shutil.which("rsvg-convert"):
    rate, frames = 8000, 8000
    square = [20000 if f < frames // 2 else -20000 for f in range(frames)]
    ramp = [-30000 + 60000 * f // (frames - 1) for f in range(frames)]
    interleaved = [w for pair in zip(square, ramp) for w in pair]
    open("plot.wav", "wb").write(riff([(b"fmt ", struct.pack("<HHIIHH", 1, 2, rate, rate * 4, 4, 16)),
                                       (b"data", struct.pack("<%dh" % len(interleaved), *interleaved))]))
    drawn = run("waveinfo", "--plot", "plot.svg", "plot.wav")
    rendered = run("rsvg-convert", "plot.svg", "-o", "plot.png")
    if drawn.returncode or rendered.returncode:
        fail("plot: %s %s" % (drawn.stderr, rendered.stderr))
    else:
        svg = open("plot.svg").read()
        for label in ("time (s)", "channel 1 (Volts)", "channel 2 (Volts)"):
            if ">%s</text>" % label not in svg:
                fail("plot.svg has no label %r" % label)
        width, height, rows, n = png_pixels("plot.png")

        def blue(x, y):
            r, g, b = rows[y][x * n:x * n + 3]
            return b > 160 and b - r > 60 and b - g > 60  # anti-aliased blue too

        strips = re.findall(r'<g class="strip" data-channel="(\d+)" data-x="(\d+)" data-y="(\d+)" data-width="(\d+)" '
                            r'data-height="(\d+)" data-t0="([^"]+)" data-t1="([^"]+)" data-v0="([^"]+)" '
                            r'data-v1="([^"]+)">', svg)
        if len(strips) != 2:
            fail("plot.svg has %d strips" % len(strips))
        for channel, x0, y0, w, h, t0, t1, v0, v1 in strips:
            x0, y0, w, h = int(x0), int(y0), int(w), int(h)
            t0, t1, v0, v1 = float(t0), float(t1), float(v0), float(v1)
            samples = square if channel == "1" else ramp
            values = [s * 20.0 / 65536 for s in samples]
            if abs(t0) > 1e-9 or abs(t1 - (frames - 1) / rate) > 1e-6 or not v0 <= min(values) <= max(values) <= v1:
                fail("strip %s: axes %r" % (channel, (t0, t1, v0, v1)))
                continue
            low, high = [math.inf] * w, [-math.inf] * w
            last = None
            for f, v in enumerate(values):
                col = round((f / rate - t0) / (t1 - t0) * (w - 1))
                if last is not None and col != last[0]:
                    low[col], high[col] = min(low[col], last[1]), max(high[col], last[1])
                low[col], high[col] = min(low[col], v), max(high[col], v)
                last = (col, v)
            bad = 0
            for col in range(w):
                top = y0 + (v1 - high[col]) / (v1 - v0) * h
                bottom = y0 + (v1 - low[col]) / (v1 - v0) * h
                ys = [y for y in range(y0 + 1, y0 + h) if blue(x0 + col, y)]
                if not ys or min(ys) < top - 2 or max(ys) > bottom + 2:
                    bad += 1
            if bad:
                fail("strip %s: %d of %d columns not where the samples put the curve" % (channel, bad, w))
else:
    print("rsvg-convert is not installed: the picture is not checked")

if failures:
    sys.exit(1)
print("%d files checked against lotrun" % len(names))
