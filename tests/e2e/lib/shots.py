#!/usr/bin/env python3
"""Questions about screenshots of the game, asked from shell scripts.

Screenshots are binary PPM files (`import -window ID -depth 8 ppm:FILE`).
Usage: shots.py COMMAND ARGS...; each command prints one line.

  size FILE                         "W H"
  black FILE [X0 Y0 X1 Y1]          fraction of pure black pixels in the box
                                    (default: whole image)
  near FILE X0 Y0 X1 Y1 R,G,B TOL   fraction of the box whose pixels are within
                                    TOL of the colour in every channel
  bright FILE X0 Y0 X1 Y1           "xmin xmax ymin ymax" of the near-white pixels
                                    in the box, or "none"
  bands FILE                        the HUD's text rows in the top-left corner, as
                                    "y0-y1 y0-y1 ..." (rows holding white pixels)
  differ A B [--except X0,Y0,X1,Y1]...
                                    number of pixels that differ at all, outside
                                    the given boxes (which must not overlap)
  text A B X0,Y0,X1,Y1              number of pixels in the box that are HUD text in
                                    one screenshot but not in the other
  changed A B [--hud] [--box X0,Y0,X1,Y1] [--skip X0,Y0,X1,Y1] [--tol N]
                                    fraction of the box (default: whole image) whose
                                    pixels differ by more than N (default 0) in some
                                    channel; --hud leaves out the HUD text corner,
                                    --skip another box
  diffbox A B [--tol N] [--skip X0,Y0,X1,Y1]
                                    "x0 y0 x1 y1 count": the box around the pixels
                                    that differ by more than N (default 8) in some
                                    channel outside the HUD's corner and the skipped
                                    box, or "none"
  outline FILE                      "L R U D": for each way out of the centre (left,
                                    right, up, down), the longest run of neighbouring
                                    scan lines (of 21 around the centre line) that
                                    meet the same outline edge
"""

import sys

# The HUD's three labels live in this corner; the frame rate changes every frame.
HUD_CORNER = (0, 0, 320, 110)


class Image:
    def __init__(self, path):
        data = open(path, "rb").read()
        fields, pos = [], 0
        while len(fields) < 4:  # magic, width, height, maxval
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        if fields[0] != b"P6" or fields[3] != b"255":
            sys.exit(f"{path}: not an 8-bit binary PPM")
        self.w, self.h = int(fields[1]), int(fields[2])
        self.data = data[pos + 1:pos + 1 + self.w * self.h * 3]
        if len(self.data) != self.w * self.h * 3:
            sys.exit(f"{path}: truncated")

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def luma(self, x, y):
        r, g, b = self.px(x, y)
        return 0.299 * r + 0.587 * g + 0.114 * b


def parse_box(text):
    return tuple(int(v) for v in text.split(","))


def clip(img, box):
    x0, y0, x1, y1 = box
    return max(x0, 0), max(y0, 0), min(x1, img.w), min(y1, img.h)


def cmd_size(img):
    return f"{img.w} {img.h}"


# Maps every byte to 1 if it is non-zero, else 0: with the three channels of a
# pixel run together by OR, counting set bits counts pixels, without a Python loop
# per pixel.
NONZERO = bytes([0] + [1] * 255)


def count_nonzero_pixels(rgb):
    """Pixels of a packed RGB byte string with some non-zero channel."""
    t = rgb.translate(NONZERO)
    return (int.from_bytes(t[0::3], "big") | int.from_bytes(t[1::3], "big")
            | int.from_bytes(t[2::3], "big")).bit_count()


def box_bytes(img, box):
    x0, y0, x1, y1 = box
    if x1 <= x0 or y1 <= y0:
        return b""
    return b"".join(img.data[(y * img.w + x0) * 3:(y * img.w + x1) * 3] for y in range(y0, y1))


def cmd_black(img, box):
    x0, y0, x1, y1 = clip(img, box)
    total = (x1 - x0) * (y1 - y0)
    return f"{(total - count_nonzero_pixels(box_bytes(img, (x0, y0, x1, y1)))) / max(total, 1):.4f}"


def cmd_near(img, box, colour, tol):
    x0, y0, x1, y1 = clip(img, box)
    hits = sum(1 for y in range(y0, y1) for x in range(x0, x1)
               if all(abs(c - k) <= tol for c, k in zip(img.px(x, y), colour)))
    return f"{hits / max((x1 - x0) * (y1 - y0), 1):.4f}"


def is_white(p):
    return min(p) >= 235


def cmd_bright(img, box):
    x0, y0, x1, y1 = clip(img, box)
    hits = [(x, y) for y in range(y0, y1) for x in range(x0, x1) if is_white(img.px(x, y))]
    if not hits:
        return "none"
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return f"{min(xs)} {max(xs)} {min(ys)} {max(ys)}"


# HUD text is pure white over its own dark grey shadow, 2 pixels right and down.
# Requiring that shadow (or more text) there tells text from white-ish world, such
# as snow, behind it.
SHADOW_OFFSET = 2


def is_shadow(p):
    return max(p) <= 75 and max(p) - min(p) <= 8


def text_mask(img, box):
    x0, y0, x1, y1 = clip(img, box)
    mask = set()
    for y in range(y0, y1):
        for x in range(x0, x1):
            if not is_white(img.px(x, y)):
                continue
            sx, sy = x + SHADOW_OFFSET, y + SHADOW_OFFSET
            if sx < img.w and sy < img.h and (is_white(img.px(sx, sy)) or is_shadow(img.px(sx, sy))):
                mask.add((x, y))
    return mask


def cmd_bands(img):
    x0, y0, x1, y1 = clip(img, HUD_CORNER)
    rows = {y for _, y in text_mask(img, HUD_CORNER)}
    bands, start = [], None
    for y in range(y0, y1 + 1):
        ink = y in rows
        if ink and start is None:
            start = y
        elif not ink and start is not None:
            bands.append((start, y - 1))
            start = None
    # Descenders and dots can leave a one-row gap inside a line of text: join rows
    # closer than a few pixels.
    joined = []
    for band in bands:
        if joined and band[0] - joined[-1][1] <= 3:
            joined[-1] = (joined[-1][0], band[1])
        else:
            joined.append(band)
    return " ".join(f"{a}-{b}" for a, b in joined) if joined else "none"


def cmd_text(a, b, box):
    return str(len(text_mask(a, box) ^ text_mask(b, box)))


def changed_pixels(a, b, box, tol):
    ra, rb = box_bytes(a, box), box_bytes(b, box)
    if tol == 0:
        diff = (int.from_bytes(ra, "big") ^ int.from_bytes(rb, "big")).to_bytes(len(ra), "big")
        return count_nonzero_pixels(diff)
    return sum(1 for i in range(0, len(ra), 3) if any(abs(ra[i + c] - rb[i + c]) > tol for c in range(3)))


def cmd_differ(a, b, boxes):
    if (a.w, a.h) != (b.w, b.h):
        return str(a.w * a.h)
    count = changed_pixels(a, b, (0, 0, a.w, a.h), 0)
    for box in boxes:
        count -= changed_pixels(a, b, clip(a, box), 0)
    return str(count)


def cmd_changed(a, b, box, tol, skip_hud, skip=None):
    if (a.w, a.h) != (b.w, b.h):
        return "1.0000"
    x0, y0, x1, y1 = clip(a, box)
    total, changed = (x1 - x0) * (y1 - y0), changed_pixels(a, b, (x0, y0, x1, y1), tol)
    # At most one box is left out, so nothing is subtracted twice.
    left_out = HUD_CORNER if skip_hud else skip
    if left_out is not None:
        sx0, sy0, sx1, sy1 = left_out
        inner = (max(x0, sx0), max(y0, sy0), min(x1, sx1), min(y1, sy1))
        if inner[2] > inner[0] and inner[3] > inner[1]:
            total -= (inner[2] - inner[0]) * (inner[3] - inner[1])
            changed -= changed_pixels(a, b, inner, tol)
    return f"{changed / max(total, 1):.4f}"


def cmd_diffbox(a, b, tol, skip=None):
    if (a.w, a.h) != (b.w, b.h):
        return f"0 0 {a.w} {a.h} {a.w * a.h}"
    left_out = [HUD_CORNER] + ([skip] if skip else [])
    x0, y0, x1, y1, count = a.w, a.h, -1, -1, 0
    for y in range(a.h):
        row = y * a.w * 3
        ra, rb = a.data[row:row + a.w * 3], b.data[row:row + a.w * 3]
        if ra == rb:
            continue
        for x in range(a.w):
            i = x * 3
            if all(abs(ra[i + c] - rb[i + c]) <= tol for c in range(3)):
                continue
            if any(bx0 <= x < bx1 and by0 <= y < by1 for bx0, by0, bx1, by1 in left_out):
                continue
            x0, y0, x1, y1, count = min(x0, x), min(y0, y), max(x1, x + 1), max(y1, y + 1), count + 1
    return "none" if count == 0 else f"{x0} {y0} {x1} {y1} {count}"


# The block outline is drawn 2 pixels wide in black at half opacity, blended in
# linear light: the pixels under it keep half the linear intensity of the surface
# behind them. Textures within reach are magnified (texels of 7 pixels or more),
# so the pixel a few steps across the line usually shows the same texel unshaded:
# a line pixel is that neighbour, halved, in every channel. A texture alone rarely
# has such a pair, and never a run of them that continues from one scan line to
# the next.
LINE_REACH = 3
HALF_TOLERANCE = 1
MIN_LUMA = 30         # below this, halving changes too little to tell
SCAN_LINES = 21
SCAN_LENGTH = 320
CROSSHAIR_CLEAR = 20  # the crosshair covers the central 32 x 32 pixels
MAX_JUMP = 6          # pixels between the line's crossings on neighbouring scan lines


def srgb_to_linear(v):
    c = v / 255
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def linear_to_srgb(c):
    s = c * 12.92 if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return round(s * 255)


HALVED = [linear_to_srgb(srgb_to_linear(v) / 2) for v in range(256)]


def halved_neighbour(img, x, y, dx, dy):
    """The pixel is the pixel LINE_REACH away along (dx, dy) or its opposite, halved."""
    p = img.px(x, y)
    for s in (-1, 1):
        qx, qy = x + s * dx * LINE_REACH, y + s * dy * LINE_REACH
        if not (0 <= qx < img.w and 0 <= qy < img.h) or img.luma(qx, qy) < MIN_LUMA:
            continue
        q = img.px(qx, qy)
        if all(abs(p[c] - HALVED[q[c]]) <= HALF_TOLERANCE for c in range(3)):
            return True
    return False


def crossings(img, cx, cy, dx, dy, offset, length):
    """Distances from the centre of the outline pixels along one scan line."""
    # The scan line runs along (dx, dy), shifted sideways by offset.
    sx, sy = -dy * offset, dx * offset
    found = []
    for t in range(CROSSHAIR_CLEAR, length):
        x, y = cx + sx + dx * t, cy + sy + dy * t
        if not (0 <= x < img.w and 0 <= y < img.h):
            break
        # A line met on a horizontal scan runs across it: compare with the pixels to
        # its left and right, or above and below for a line nearly along the scan.
        if halved_neighbour(img, x, y, dx, dy) or halved_neighbour(img, x, y, dy, dx):
            found.append(t)
    return found


def longest_edge(img, cx, cy, dx, dy, length=SCAN_LENGTH):
    """The most neighbouring scan lines that one line crosses, at distances that
    follow one another (an edge of the outline crosses them all)."""
    best, previous = 0, []  # previous: (distance, run length) on the scan line before
    for offset in range(-(SCAN_LINES // 2), SCAN_LINES // 2 + 1):
        current = []
        for t in crossings(img, cx, cy, dx, dy, offset, length):
            run = 1 + max((n for u, n in previous if abs(u - t) <= MAX_JUMP), default=0)
            current.append((t, run))
            best = max(best, run)
        previous = current
    return best


def cmd_outline(img):
    cx, cy = img.w // 2, img.h // 2
    return " ".join(str(longest_edge(img, cx, cy, dx, dy)) for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    cmd, args = argv[0], argv[1:]
    if cmd == "size":
        print(cmd_size(Image(args[0])))
    elif cmd == "black":
        img = Image(args[0])
        box = tuple(int(v) for v in args[1:5]) if len(args) > 1 else (0, 0, img.w, img.h)
        print(cmd_black(img, box))
    elif cmd == "near":
        colour = tuple(int(v) for v in args[5].split(","))
        print(cmd_near(Image(args[0]), tuple(int(v) for v in args[1:5]), colour, int(args[6])))
    elif cmd == "bright":
        print(cmd_bright(Image(args[0]), tuple(int(v) for v in args[1:5])))
    elif cmd == "bands":
        print(cmd_bands(Image(args[0])))
    elif cmd == "changed":
        a, b = Image(args[0]), Image(args[1])
        box, tol, skip_hud, skip, rest = (0, 0, a.w, a.h), 0, False, None, args[2:]
        while rest:
            if rest[0] == "--hud":
                skip_hud, rest = True, rest[1:]
            elif rest[0] == "--skip":
                skip, rest = parse_box(rest[1]), rest[2:]
            elif rest[0] == "--box":
                box, rest = parse_box(rest[1]), rest[2:]
            elif rest[0] == "--tol":
                tol, rest = int(rest[1]), rest[2:]
            else:
                sys.exit(f"changed: unknown option {rest[0]}")
        if skip_hud and skip is not None:
            sys.exit("changed: --hud and --skip leave out one box each; give one")
        print(cmd_changed(a, b, box, tol, skip_hud, skip))
    elif cmd == "differ":
        a, b, rest, boxes = Image(args[0]), Image(args[1]), args[2:], []
        while rest:
            if rest[0] != "--except" or len(rest) < 2:
                sys.exit(f"differ: unknown option {rest[0]}")
            boxes, rest = boxes + [parse_box(rest[1])], rest[2:]
        print(cmd_differ(a, b, boxes))
    elif cmd == "text":
        print(cmd_text(Image(args[0]), Image(args[1]), parse_box(args[2])))
    elif cmd == "outline":
        print(cmd_outline(Image(args[0])))
    elif cmd == "diffbox":
        a, b, tol, skip, rest = Image(args[0]), Image(args[1]), 8, None, args[2:]
        while rest:
            if rest[0] == "--tol":
                tol, rest = int(rest[1]), rest[2:]
            elif rest[0] == "--skip":
                skip, rest = parse_box(rest[1]), rest[2:]
            else:
                sys.exit(f"diffbox: unknown option {rest[0]}")
        print(cmd_diffbox(a, b, tol, skip))
    else:
        sys.exit(f"unknown command {cmd}")


if __name__ == "__main__":
    main(sys.argv[1:])
