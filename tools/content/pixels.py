"""Small pixel-art toolkit: a seeded random source, an RGBA canvas and a PNG writer.

Everything here is deterministic: the random source is our own SplitMix64 (so the
art does not depend on the Python version's `random` module), and the PNG writer
emits no timestamps or optional chunks.
"""

import struct
import zlib

MASK64 = (1 << 64) - 1


class Rng:
    """SplitMix64: tiny, fast, and identical on every Python version."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next_u64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def uniform(self):
        """A float in [0, 1)."""
        return (self.next_u64() >> 11) * (1.0 / (1 << 53))

    def below(self, n):
        """An integer in [0, n)."""
        return int(self.uniform() * n)

    def between(self, lo, hi):
        """An integer in [lo, hi], both ends included."""
        return lo + self.below(hi - lo + 1)

    def chance(self, p):
        return self.uniform() < p


def seed_of(name):
    """A stable seed per texture name, so adding a texture never changes the others."""
    return zlib.crc32(name.encode("utf-8")) * 0x100000001B3


def clamp_byte(v):
    return max(0, min(255, int(round(v))))


def shade(color, factor):
    """Scales r, g, b by `factor`; alpha is kept."""
    r, g, b = color[:3]
    a = color[3] if len(color) > 3 else 255
    return (clamp_byte(r * factor), clamp_byte(g * factor), clamp_byte(b * factor), a)


def mix(c0, c1, t):
    """Linear blend of two colours, t = 0 gives c0."""
    return tuple(clamp_byte(a + (b - a) * t) for a, b in zip(rgba(c0), rgba(c1)))


def rgba(color):
    return tuple(color) if len(color) == 4 else (color[0], color[1], color[2], 255)


CLEAR = (0, 0, 0, 0)


class Canvas:
    """A width x height RGBA image, row 0 at the top."""

    def __init__(self, width=16, height=16, fill=CLEAR):
        self.width = width
        self.height = height
        self.px = [[rgba(fill) for _ in range(width)] for _ in range(height)]

    def get(self, x, y):
        return self.px[y % self.height][x % self.width]

    def set(self, x, y, color):
        """Sets a pixel, wrapping around the edges so patterns tile."""
        self.px[y % self.height][x % self.width] = rgba(color)

    def fill(self, color):
        for y in range(self.height):
            for x in range(self.width):
                self.set(x, y, color)

    def rect(self, x0, y0, x1, y1, color):
        """Fills the half-open rectangle [x0, x1) x [y0, y1), wrapping."""
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.set(x, y, color)

    def map(self, fn):
        """Replaces every pixel by fn(x, y, color)."""
        for y in range(self.height):
            for x in range(self.width):
                self.px[y][x] = rgba(fn(x, y, self.px[y][x]))

    def copy(self):
        out = Canvas(self.width, self.height)
        out.px = [list(row) for row in self.px]
        return out

    def png_bytes(self):
        return encode_png(self.width, self.height, self.px)


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(width, height, rows):
    """8-bit RGBA, non-interlaced, filter 0 on every row."""
    for row in rows:
        for p in row:
            # The chunk shader discards any texel below full alpha: only 0 or 255 make sense.
            if p[3] not in (0, 255):
                raise ValueError(f"alpha {p[3]} is neither 0 nor 255")
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw.extend(p)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + _chunk(b"IHDR", header)
        + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
        + _chunk(b"IEND", b"")
    )


def decode_png(data):
    """Reads back what encode_png writes (8-bit RGBA, filter 0); used by the validator."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    idat = b""
    width = height = None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos : pos + 4])
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        if zlib.crc32(kind + body) & 0xFFFFFFFF != struct.unpack(">I", data[pos + 8 + length : pos + 12 + length])[0]:
            raise ValueError(f"bad CRC in {kind!r} chunk")
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError("expected 8-bit RGBA, not interlaced")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    rows = []
    for y in range(height):
        line = raw[y * stride : (y + 1) * stride]
        if line[0] != 0:
            raise ValueError("unexpected PNG row filter")
        rows.append([tuple(line[1 + 4 * x : 5 + 4 * x]) for x in range(width)])
    return width, height, rows
