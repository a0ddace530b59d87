"""The game's icon: a grass block seen from above at an angle, painted from the
game's own grass textures, for the window (a PNG the game loads) and for
vellmora.exe (an .ico with the sizes Windows asks for).

Each icon pixel is traced back onto one of the three visible faces (an inverse
isometric projection) and takes that face's texel, darkened on the two sides as
the game shades its faces. Hard edges only: texels are opaque or clear.
"""

import struct

from pixels import CLEAR, Canvas, Rng, seed_of, shade
from textures import BLOCK_TEXTURES

WINDOW_ICON_SIZE = 64
ICO_SIZES = (16, 32, 48, 256)
# Face shading: the top in full light, the two sides darker (as the game's faces).
LEFT_SHADE, RIGHT_SHADE = 0.8, 0.6


def _texture(name):
    return BLOCK_TEXTURES[name](Rng(seed_of(name)))


def _face_at(size, x, y):
    """(face, u, v) with u, v in [0, 1) for the icon pixel (x, y), or None.

    The cube's outline: top vertex (size/2, 0), left (0, size/4), right (size, size/4),
    centre (size/2, size/2), bottom corners (0, 3size/4), (size, 3size/4), bottom
    (size/2, size). u runs along a face's top edge, v down it (v = 0 is the
    texture's top row on the sides).
    """
    px, py = x + 0.5, y + 0.5
    dx, dy = px / size, (py - size / 4) / size
    u, v = dx - 2 * dy, dx + 2 * dy
    if 0 <= u < 1 and 0 <= v < 1:
        return "top", 1 - u, v
    if px < size / 2:
        s = 2 * px / size
        t = (py - size / 4 - s * size / 4) / (size / 2)
        if 0 <= s < 1 and 0 <= t < 1:
            return "left", s, t
    else:
        s = 2 * (px - size / 2) / size
        t = (py - size / 2 + s * size / 4) / (size / 2)
        if 0 <= s < 1 and 0 <= t < 1:
            return "right", s, t
    return None


def paint_icon(size):
    """A size x size canvas with the grass block filling it."""
    faces = {"top": _texture("block/grass_top"), "left": _texture("block/grass_side")}
    faces["right"] = faces["left"]
    shades = {"top": 1.0, "left": LEFT_SHADE, "right": RIGHT_SHADE}
    canvas = Canvas(size, size, CLEAR)
    for y in range(size):
        for x in range(size):
            hit = _face_at(size, x, y)
            if hit is None:
                continue
            face, u, v = hit
            texture = faces[face]
            texel = texture.get(min(int(u * texture.width), texture.width - 1),
                                min(int(v * texture.height), texture.height - 1))
            canvas.set(x, y, shade(texel, shades[face]))
    return canvas


def window_icon():
    return paint_icon(WINDOW_ICON_SIZE).png_bytes()


def ico_file():
    """An .ico holding one PNG image per size in ICO_SIZES (Windows Vista and later read PNG entries)."""
    images = [paint_icon(size).png_bytes() for size in ICO_SIZES]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(ICO_SIZES, images):
        # Width and height 0 mean 256; 32 bits per pixel, one plane.
        side = size if size < 256 else 0
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)
