#!/usr/bin/python3
"""Small RIFF WAVE recordings whose samples tell which file they came from,
and checks of what the programs made of them.

    recordings.py make DIR COUNT [--channels N] [--ext .dat] [--frames F]
        writes DIR/r001.dat ... 16-bit PCM at 8 kHz; the samples of each file
        depend on DIR's last name and the file's number, so that an output
        taken from the wrong input (another batch, another file) shows
    recordings.py expect OUTPUT INPUT_DIR NUMBER [--gain G] [--channel C]
        OUTPUT is a RIFF WAVE file of one channel holding what file NUMBER
        of INPUT_DIR held (channel C, times G)
    recordings.py expect-all DIR COUNT EXT [--gain G]
        the same for DIR/r001EXT ... of the inputs that stood in DIR
    recordings.py expect-words OUTPUT SKIP INPUT_DIR NUMBER [--channels N] [--every K]
        the words of OUTPUT after SKIP header bytes are the frames of file
        NUMBER (all N channels), one frame in K
    recordings.py raw FILE FRAMES CHANNELS
        raw 16-bit little-endian words for filterhost
    recordings.py same-words OUTPUT RAW [--skip BYTES] [--riff CHANNELS] [--gain G]
        OUTPUT (raw after BYTES, or the data of a RIFF file of CHANNELS)
        holds the words of RAW, times G

Integer arithmetic only, so the files are the same on every machine.
"""
import os
import struct
import sys

RATE = 8000


def tag_of(directory):
    name = os.path.basename(os.path.normpath(directory))
    return sum((i + 1) * b for i, b in enumerate(name.encode())) % 4096


def sample(tag, number, frame, channel):
    return (tag * 7919 + number * 104729 + frame * 331 + channel * 12345) % 60000 - 30000


def samples(directory, number, frames, channels):
    tag = tag_of(directory)
    return [sample(tag, number, f, c) for f in range(frames) for c in range(channels)]


def riff(words, channels):
    data = struct.pack("<%dh" % len(words), *words)
    fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * 2 * channels, 2 * channels, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)


def read_riff(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit("%s: not a RIFF WAVE file" % path)
    at, channels, words = 12, None, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if kind == b"fmt ":
            channels = struct.unpack("<H", body[2:4])[0]
        elif kind == b"data":
            words = list(struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2]))
        at += 8 + size + (size & 1)
    if channels is None or words is None:
        raise SystemExit("%s: no fmt or data chunk" % path)
    return channels, words


def expect(output, directory, number, o):
    channels, words = read_riff(output)
    if channels != 1:
        raise SystemExit("%s: %d channels, expected 1" % (output, channels))
    all_words = samples(directory, number, int(o["frames"]), int(o["channels"]))
    wanted = all_words[int(o["channel"]) - 1::int(o["channels"])]
    gain = float(o["gain"])
    wanted = [max(-32768, min(32767, round(w * gain))) for w in wanted]
    if words != wanted:
        first = next((i for i, (a, b) in enumerate(zip(words, wanted)) if a != b), min(len(words), len(wanted)))
        raise SystemExit("%s: %d samples, expected %d; first difference at %d" %
                         (output, len(words), len(wanted), first))


def options(args, defaults):
    values = dict(defaults)
    rest = []
    i = 0
    while i < len(args):
        if args[i].startswith("--"):
            values[args[i][2:]] = args[i + 1]
            i += 2
        else:
            rest.append(args[i])
            i += 1
    return rest, values


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "make":
        (directory, count), o = options(args, {"channels": "1", "ext": ".dat", "frames": "400"})
        os.makedirs(directory, exist_ok=True)
        channels, frames = int(o["channels"]), int(o["frames"])
        for number in range(1, int(count) + 1):
            with open(os.path.join(directory, "r%03d%s" % (number, o["ext"])), "wb") as f:
                f.write(riff(samples(directory, number, frames, channels), channels))
    elif command == "expect":
        (output, directory, number), o = options(args, {"gain": "1", "channel": "1", "channels": "1",
                                                        "frames": "400"})
        expect(output, directory, int(number), o)
    elif command == "expect-all":
        (directory, count, ext), o = options(args, {"gain": "1", "channel": "1", "channels": "1",
                                                    "frames": "400"})
        for number in range(1, int(count) + 1):
            expect(os.path.join(directory, "r%03d%s" % (number, ext)), directory, number, o)
    elif command == "expect-words":
        (output, skip, directory, number), o = options(args, {"channels": "1", "every": "1", "frames": "400"})
        channels, every = int(o["channels"]), int(o["every"])
        frames = samples(directory, int(number), int(o["frames"]), channels)
        wanted = [w for i, w in enumerate(frames) if (i // channels) % every == 0]
        with open(output, "rb") as f:
            body = f.read()[int(skip):]
        words = list(struct.unpack("<%dh" % (len(body) // 2), body[:len(body) // 2 * 2]))
        if words != wanted:
            raise SystemExit("%s: %d words, expected %d" % (output, len(words), len(wanted)))
    elif command == "same-words":
        (output, raw), o = options(args, {"skip": "0", "riff": "0", "gain": "1"})
        with open(raw, "rb") as f:
            body = f.read()
        wanted = struct.unpack("<%dh" % (len(body) // 2), body)
        gain = float(o["gain"])
        wanted = [max(-32768, min(32767, round(w * gain))) for w in wanted]
        if int(o["riff"]):
            channels, words = read_riff(output)
            if channels != int(o["riff"]):
                raise SystemExit("%s: %d channels, expected %s" % (output, channels, o["riff"]))
        else:
            with open(output, "rb") as f:
                data = f.read()[int(o["skip"]):]
            words = list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))
        if words != wanted:
            raise SystemExit("%s: %d words, expected %d" % (output, len(words), len(wanted)))
    elif command == "raw":
        path, frames, channels = args[0], int(args[1]), int(args[2])
        words = [sample(1, 1, f, c) for f in range(frames) for c in range(channels)]
        with open(path, "wb") as f:
            f.write(struct.pack("<%dh" % len(words), *words))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
