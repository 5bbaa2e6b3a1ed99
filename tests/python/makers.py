"""Small files of every input kind the reader recognises, laid out byte by byte
as each header describes them (the same layouts as the reader's own tests)."""
import struct


def words(samples):
    return struct.pack("<%dh" % len(samples), *samples)


def text_header(items, terminator, size=1024):
    h = b"".join(i.encode() + terminator for i in items).ljust(size, b"\0")[:size]
    return h[:size - 2] + b"\0\x1a"


def zarb(s, channels=1, extra=()):
    items = ["ZARB92", "NSAMP=%d" % (len(s) // channels)]
    if channels > 1:
        items.append("NCHAN=%d" % channels)
    items += ["RES=12", "sample_ms=0.100000000", "start_ms=0.000000"] + list(extra)
    return text_header(items, b"\0") + words(s)


def sphere(s, channels=1):
    lines = ["NIST_1A", "   1024", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
             "sample_count -i %d" % (len(s) // channels), "sample_rate -i 16000",
             "channel_count -i %d" % channels, "sample_sig_bits -i 16", "end_head"]
    return text_header(lines, b"\n") + words(s)


def chunked(chunks, form=b"WAVE", magic=b"RIFF"):
    body = b""
    for cid, data in chunks:
        body += cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
    if magic == b"FORM":
        return magic + form + struct.pack("<I", len(body)) + body
    return magic + struct.pack("<I", len(body) + 4) + form + body


def fmt(tag, channels, rate, block, bits):
    return struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)


def riff16(s, channels=1, rate=8000):
    return chunked([(b"fmt ", fmt(1, channels, rate, 2 * channels, 16)), (b"data", words(s))])


def riff8(byte_values, channels=1, rate=8000):
    return chunked([(b"fmt ", fmt(1, channels, rate, channels, 8)), (b"data", bytes(byte_values))])


def form_ds16(frames_per_channel, data_chunks, rate=10000):
    hedr = b"1999-01-01 00:00:00 " + struct.pack("<iihh", rate, frames_per_channel, 100, 0)
    return chunked([(b"HEDR", hedr)] + data_chunks, form=b"DS16", magic=b"FORM")


def csre40(s, bits=16, rate_khz=10.0):
    head = b"CSRE40" + b"\0\0" + struct.pack("<i", len(s)) + b"\0" * 6 + struct.pack("<hhf", bits, 0, rate_khz)
    return head.ljust(512, b"\0") + words(s)


def morvane(s, period_ms=0.125, units=b"Volts"):
    count, multiplier = len(s), 1
    while count > 32767:
        multiplier, count = multiplier * 2, (count + 1) // 2
    head = struct.pack("<hhd", -1, count, -20.0 / 16) + bytes([len(units)]) + units
    head = head.ljust(18, b"\0") + struct.pack("<hd", multiplier, period_ms)
    data = (head + words(s)).ljust(28 + 2 * count * multiplier, b"\0")
    return data.ljust((len(data) + 1023) // 1024 * 1024, b"\0")


def six_word(s, channels=1, quarter_micros=400):
    return struct.pack("<hhhhi", 6, 0, channels, quarter_micros, len(s)) + words(s)


def block512(s, channels=1, mantissa=10, exponent=3, marker=-29000):
    head = bytearray(512)
    for at, v in ((10, len(s) // 256), (22, len(s) % 256), (116, channels), (120, exponent), (122, mantissa),
                  (124, marker)):
        head[at:at + 2] = struct.pack("<h", v)
    data = bytes(head) + words(s)
    return data.ljust((len(data) + 511) // 512 * 512, b"\0")


def rate_count(s, rate=8000):
    ones = [v - 1 if v < 0 else v for v in s]  # stored in ones' complement
    return struct.pack("<ii", rate, len(s)) + b"\0" * 8 + struct.pack("<HH", 0xABCD, 0) + words(ones)


def named_channels(channels, slot_bytes, tick_micros=10):
    """channels: list of (name, [segment samples, ...])."""
    n = len(channels)
    stride = slot_bytes * n
    b = bytearray(b"\x59\xa6\x6a\x3c" + b"\0" * 8 + struct.pack(">iiii", tick_micros, 0, stride, n))
    b += struct.pack(">i", 36 + 116 * n) + b"\0" * 4
    for c, (name, _) in enumerate(channels):
        b += name.encode().ljust(20, b"\0") + b"\0" * 4 + struct.pack(">iii", 0, 10, c * slot_bytes) + b"\0" * 80
    base = len(b)
    segments = max(len(segs) for _, segs in channels)
    for i in range(segments):
        for c, (_, segs) in enumerate(channels):
            b = b.ljust(base + i * stride + c * slot_bytes, b"\0")
            if i < len(segs):
                b += struct.pack(">i", len(segs[i])) + b"\0" * 4 + struct.pack(">%dh" % len(segs[i]), *segs[i])
    return bytes(b.ljust(base + segments * stride, b"\0"))


def noise(n, seed=1):
    state, out = seed, []
    for _ in range(n):
        state = (state * 1103515245 + 12345) % 2 ** 31
        out.append((state >> 8) % 65536 - 32768)
    return out


def every_kind():
    """(name, file bytes, lotrun options, lotwave read options) for each input kind."""
    s = noise(9000)
    pairs = s[:5000]
    segments = [s[i * 90:i * 90 + 50 + i] for i in range(40)]
    return [
        ("headerless", words(s), ["/H:3", "/N:3", "/C:2"],
         dict(header_words=3, headerless_channels=3, channel=2)),
        ("zarb", zarb(s, 2), [], {}),
        ("sphere", sphere(s), [], {}),
        ("form_ds16", form_ds16(4000, [(b"SDAB", words(pairs)), (b"JUNK", b"\0" * 5), (b"SD_B", words(s[:1500]))]),
         ["/C:2"], dict(channel=2)),
        ("riff16", riff16(s, 3), [], {}),
        ("riff8", riff8([v & 0xFF for v in s], 3), ["/C:2"], dict(channel=2)),
        ("morvane", morvane(s), [], {}),
        ("six_word", six_word(s, 2), ["/C:2"], dict(channel=2)),
        ("csre40", csre40(s, 12), ["/B", "/O:77"], dict(swap_bytes=True, sample_offset=77)),
        ("block512", block512(s[:8192], 2), [], {}),
        ("rate_count", rate_count(s), [], {}),
        ("named_channels", named_channels([("A", segments), ("B 2", segments)], 200), ["/S:*B"],
         dict(sequence="*B")),
        ("compressed", zarb(s, 1, ["stop_ms=899.9", "nframe_compress=64", "nblock=256", "ncoef=4"]), [], {}),
    ]
