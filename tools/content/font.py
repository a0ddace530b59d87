"""Glyphmoria: the HUD's pixel font, built as a TrueType file from the bitmaps below.

Each glyph is drawn on a grid of 8 rows: rows 0-6 stand on the baseline (row 6 is
the bottom row that touches it) and row 7 hangs below it, for descenders. One
grid pixel is PIXEL font units and the em is exactly 8 pixels, so a font loaded
at 16 px height puts every grid pixel on a 2 x 2 square of screen pixels.
"""

import io

from fontTools.agl import UV2AGL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

FAMILY = "Glyphmoria"
PIXEL = 128
ROWS = 8
ASCENT_ROWS = 7
UNITS_PER_EM = PIXEL * ROWS
# Fixed so that rebuilding the font gives the same bytes (2024-01-01: Unix seconds plus the 1904 epoch offset).
TIMESTAMP = 1704067200 + 2082844800

# One entry per printable ASCII character: rows separated by spaces, '#' = ink.
# Seven rows are required; an eighth is the descender row. Widths vary per glyph.
GLYPHS = {
    " ": "... ... ... ... ... ... ...",
    "!": "# # # # # . #",
    '"': "#.# #.# ... ... ... ... ...",
    "#": ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",
    "$": "..#.. .#### #.#.. .###. ..#.# ####. ..#..",
    "%": "##..# ##..# ...#. ..#.. .#... #..## #..##",
    "&": ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",
    "'": "# # . . . . .",
    "(": "..# .#. #.. #.. #.. .#. ..#",
    ")": "#.. .#. ..# ..# ..# .#. #..",
    "*": "..... ..#.. #.#.# .###. #.#.# ..#.. .....",
    "+": "..... ..#.. ..#.. ##### ..#.. ..#.. .....",
    ",": ".. .. .. .. .. .# .# #.",
    "-": ".... .... .... #### .... .... ....",
    ".": ". . . . . . #",
    "/": "....# ....# ...#. ..#.. .#... #.... #....",
    "0": ".###. #...# #..## #.#.# ##..# #...# .###.",
    "1": "..#.. .##.. ..#.. ..#.. ..#.. ..#.. #####",
    "2": ".###. #...# ....# ...#. ..#.. .#... #####",
    "3": ".###. #...# ....# ..##. ....# #...# .###.",
    "4": "...#. ..##. .#.#. #..#. ##### ...#. ...#.",
    "5": "##### #.... ####. ....# ....# #...# .###.",
    "6": "..##. .#... #.... ####. #...# #...# .###.",
    "7": "##### ....# ...#. ..#.. .#... .#... .#...",
    "8": ".###. #...# #...# .###. #...# #...# .###.",
    "9": ".###. #...# #...# .#### ....# ...#. .##..",
    ":": ". # . . . # .",
    ";": ".. .# .. .. .. .# .# #.",
    "<": "...# ..#. .#.. #... .#.. ..#. ...#",
    "=": "..... ..... ##### ..... ##### ..... .....",
    ">": "#... .#.. ..#. ...# ..#. .#.. #...",
    "?": ".###. #...# ....# ...#. ..#.. ..... ..#..",
    "@": ".###. #...# #.### #.#.# #.### #.... .####",
    "A": ".###. #...# #...# ##### #...# #...# #...#",
    "B": "####. #...# #...# ####. #...# #...# ####.",
    "C": ".###. #...# #.... #.... #.... #...# .###.",
    "D": "####. #...# #...# #...# #...# #...# ####.",
    "E": "##### #.... #.... ####. #.... #.... #####",
    "F": "##### #.... #.... ####. #.... #.... #....",
    "G": ".###. #...# #.... #.### #...# #...# .####",
    "H": "#...# #...# #...# ##### #...# #...# #...#",
    "I": "### .#. .#. .#. .#. .#. ###",
    "J": "..### ...#. ...#. ...#. ...#. #..#. .##..",
    "K": "#...# #..#. #.#.. ##... #.#.. #..#. #...#",
    "L": "#.... #.... #.... #.... #.... #.... #####",
    "M": "#...# ##.## #.#.# #.#.# #...# #...# #...#",
    "N": "#...# ##..# #.#.# #..## #...# #...# #...#",
    "O": ".###. #...# #...# #...# #...# #...# .###.",
    "P": "####. #...# #...# ####. #.... #.... #....",
    "Q": ".###. #...# #...# #...# #.#.# #..#. .##.#",
    "R": "####. #...# #...# ####. #.#.. #..#. #...#",
    "S": ".#### #.... #.... .###. ....# ....# ####.",
    "T": "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",
    "U": "#...# #...# #...# #...# #...# #...# .###.",
    "V": "#...# #...# #...# #...# #...# .#.#. ..#..",
    "W": "#...# #...# #...# #.#.# #.#.# ##.## #...#",
    "X": "#...# #...# .#.#. ..#.. .#.#. #...# #...#",
    "Y": "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",
    "Z": "##### ....# ...#. ..#.. .#... #.... #####",
    "[": "### #.. #.. #.. #.. #.. ###",
    "\\": "#.... #.... .#... ..#.. ...#. ....# ....#",
    "]": "### ..# ..# ..# ..# ..# ###",
    "^": "..#.. .#.#. #...# ..... ..... ..... .....",
    "_": "..... ..... ..... ..... ..... ..... ..... #####",
    "`": "#. .# .. .. .. .. ..",
    "a": "..... ..... .###. ....# .#### #...# .####",
    "b": "#.... #.... #.##. ##..# #...# #...# ####.",
    "c": "..... ..... .###. #.... #.... #...# .###.",
    "d": "....# ....# .##.# #..## #...# #...# .####",
    "e": "..... ..... .###. #...# ##### #.... .###.",
    "f": "..## .#.. #### .#.. .#.. .#.. .#..",
    "g": "..... ..... .#### #...# #...# .#### ....# ####.",
    "h": "#.... #.... #.##. ##..# #...# #...# #...#",
    "i": "# . # # # # #",
    "j": "...# .... ...# ...# ...# ...# #..# .##.",
    "k": "#... #... #..# #.#. ##.. #.#. #..#",
    "l": "#. #. #. #. #. #. .#",
    "m": "..... ..... ##.#. #.#.# #.#.# #...# #...#",
    "n": "..... ..... ####. #...# #...# #...# #...#",
    "o": "..... ..... .###. #...# #...# #...# .###.",
    "p": "..... ..... #.##. ##..# #...# ####. #.... #....",
    "q": "..... ..... .##.# #..## #...# .#### ....# ....#",
    "r": "..... ..... #.##. ##..# #.... #.... #....",
    "s": "..... ..... .#### #.... .###. ....# ####.",
    "t": ".#. .#. ### .#. .#. .#. ..#",
    "u": "..... ..... #...# #...# #...# #...# .####",
    "v": "..... ..... #...# #...# #...# .#.#. ..#..",
    "w": "..... ..... #...# #...# #.#.# #.#.# .#.#.",
    "x": "..... ..... #...# .#.#. ..#.. .#.#. #...#",
    "y": "..... ..... #...# #...# #...# .#### ....# ####.",
    "z": "..... ..... ##### ...#. ..#.. .#... #####",
    "{": "..## .#.. .#.. #... .#.. .#.. ..##",
    "|": "# # # # # # # #",
    "}": "##.. ..#. ..#. ...# ..#. ..#. ##..",
    "~": "..... ..... .#... #.#.# ...#. ..... .....",
}


def parse_glyph(text):
    """Returns (width, rows) with exactly ROWS rows of booleans."""
    rows = text.split(" ")
    if len(rows) not in (ASCENT_ROWS, ROWS):
        raise ValueError(f"glyph has {len(rows)} rows")
    width = len(rows[0])
    if any(len(r) != width for r in rows) or any(ch not in "#." for r in rows for ch in r):
        raise ValueError(f"ragged or unknown pixels in glyph {text!r}")
    rows = rows + ["." * width] * (ROWS - len(rows))
    return width, [[ch == "#" for ch in r] for r in rows]


def _row_bottom(row):
    """Font-unit y of the bottom edge of grid row `row` (y grows upward in fonts)."""
    return (ASCENT_ROWS - 1 - row) * PIXEL


def draw_bitmap(pen, rows):
    """One clockwise rectangle per horizontal run of ink: TrueType fills clockwise
    outer contours, and touching runs merge in the rasteriser."""
    for r, row in enumerate(rows):
        x = 0
        while x < len(row):
            if not row[x]:
                x += 1
                continue
            start = x
            while x < len(row) and row[x]:
                x += 1
            x0, x1 = start * PIXEL, x * PIXEL
            y0 = _row_bottom(r)
            y1 = y0 + PIXEL
            pen.moveTo((x0, y0))
            pen.lineTo((x0, y1))
            pen.lineTo((x1, y1))
            pen.lineTo((x1, y0))
            pen.closePath()


def notdef_rows():
    """A hollow box, drawn where a character is missing."""
    rows = [[False] * 4 for _ in range(ROWS)]
    for r in range(ASCENT_ROWS):
        for c in range(4):
            rows[r][c] = r in (0, ASCENT_ROWS - 1) or c in (0, 3)
    return 4, rows


def build_font():
    """Returns the bytes of Glyphmoria.ttf."""
    expected = {chr(c) for c in range(0x20, 0x7F)}
    if set(GLYPHS) != expected:
        raise ValueError(f"glyph set mismatch: {sorted(expected ^ set(GLYPHS))}")

    order = [".notdef"]
    cmap = {}
    bitmaps = {".notdef": notdef_rows()}
    for ch in sorted(GLYPHS):
        name = UV2AGL[ord(ch)]
        order.append(name)
        cmap[ord(ch)] = name
        bitmaps[name] = parse_glyph(GLYPHS[ch])

    glyphs = {}
    metrics = {}
    for name in order:
        width, rows = bitmaps[name]
        pen = TTGlyphPen(None)
        draw_bitmap(pen, rows)
        glyphs[name] = pen.glyph()
        ink = [c for row in rows for c, on in enumerate(row) if on]
        lsb = min(ink) * PIXEL if ink else 0
        # One blank pixel column after every glyph keeps letters apart.
        metrics[name] = ((width + 1) * PIXEL, lsb)

    descent = -(ROWS - ASCENT_ROWS) * PIXEL
    ascent = ASCENT_ROWS * PIXEL
    fb = FontBuilder(UNITS_PER_EM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ascent, descent=descent, lineGap=0)
    fb.setupNameTable(
        {
            "familyName": FAMILY,
            "styleName": "Regular",
            "uniqueFontIdentifier": f"{FAMILY}-Regular-1.0",
            "fullName": f"{FAMILY} Regular",
            "psName": f"{FAMILY}-Regular",
            "version": "Version 1.000",
        }
    )
    fb.setupOS2(
        sTypoAscender=ascent,
        sTypoDescender=descent,
        sTypoLineGap=0,
        usWinAscent=ascent,
        usWinDescent=-descent,
        sxHeight=5 * PIXEL,
        sCapHeight=ASCENT_ROWS * PIXEL,
        achVendID="VLMR",
        fsType=0,
    )
    fb.setupPost(isFixedPitch=0, underlinePosition=-PIXEL // 2, underlineThickness=PIXEL)
    fb.setupHead(unitsPerEm=UNITS_PER_EM, created=TIMESTAMP, modified=TIMESTAMP, fontRevision=1.0)
    fb.font["head"].created = TIMESTAMP
    fb.font["head"].modified = TIMESTAMP
    # Otherwise saving stamps the current time into head.modified.
    fb.font.recalcTimestamp = False

    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()
