#!/usr/bin/python3
"""Writes a small set of demo recordings, one per input format the reader knows.

Every file holds the same half second of a 440 Hz tone sampled at 8 kHz, so the
converted outputs can be compared with each other. Only integer arithmetic is
used, so the files are the same on every machine.

    make-demo-recordings.py DIRECTORY
"""
import os
import struct
import sys

RATE = 8000
FRAMES = 4000


def tone():
    """A 440 Hz tone at about half of full scale, from an integer sine approximation."""
    samples = []
    for n in range(FRAMES):
        # Phase in units of 1/65536 of a turn.
        phase = (n * 440 * 65536 // RATE) % 65536
        half = phase % 32768
        # Bhaskara's approximation of sin on one half turn, scaled to 16000.
        x = half * 180 // 32768
        value = 16000 * 4 * x * (180 - x) // (40500 - x * (180 - x))
        samples.append(value if phase < 32768 else -value)
    return samples


def words(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def zarb(samples):
    items = [b"ZARB92", b"NSAMP=%d" % len(samples), b"RES=16", b"sample_ms=0.125000000",
             b"start_ms=0.000000", b"stop_ms=%.6f" % ((len(samples) - 1) * 0.125),
             b"units_name=Volts", b"range=20.000000"]
    header = bytearray(b"\0".join(items) + b"\0")
    header += bytes(1024 - len(header))
    header[1022:1024] = b"\x00\x1a"
    return bytes(header) + words(samples)


def sphere(samples):
    lines = [b"NIST_1A", b"   1024", b"sample_n_bytes -i 2", b"sample_byte_format -s2 01",
             b"sample_count -i %d" % len(samples), b"sample_rate -i %d" % RATE,
             b"channel_count -i 1", b"sample_sig_bits -i 16", b"end_head"]
    header = bytearray(b"\n".join(lines) + b"\n")
    header += bytes(1024 - len(header))
    header[1022:1024] = b"\x00\x1a"
    return bytes(header) + words(samples)


def riff16(samples):
    data = words(samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)


def riff8(samples):
    data = bytes((s // 256 + 128) & 0xFF for s in samples)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE, 1, 8)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt
            + b"data" + struct.pack("<I", len(data)) + data)


def morvane(samples):
    # 28-byte header: -1, count, units scale, units name, multiplier, period; then
    # the samples and zero words up to a multiple of 1024 bytes.
    units = b"Volts"
    header = struct.pack("<hhd", -1, len(samples), -20.0 / 16) + bytes([len(units)]) + units
    header += struct.pack("<hd", 1, 0.125)
    body = header + words(samples)
    return body + bytes((-len(body)) % 1024)


def six_word(samples):
    # Header length 6 words, channels, interval in quarter microseconds, total samples.
    return struct.pack("<hhhhi", 6, 0, 1, 4 * 125, len(samples)) + words(samples)


def rate_count(samples):
    # Rate, count, eight unused bytes, the 0xABCD mark; samples in ones' complement.
    ones = [s if s >= 0 else s - 1 for s in samples]
    return struct.pack("<ii8xhh", RATE, len(samples), -21555, 0) + words(ones)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    samples = tone()
    makers = {"zarb.dat": zarb, "sphere.dat": sphere, "riff16.dat": riff16, "riff8.dat": riff8,
              "morvane.dat": morvane, "sixword.dat": six_word, "ratecount.dat": rate_count}
    for name, make in makers.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(make(samples))
        print(os.path.join(directory, name))


if __name__ == "__main__":
    main()
