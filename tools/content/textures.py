"""Painters for the 16 x 16 block textures and the crosshair.

Every painter takes an Rng and returns a Canvas. Each texture gets its own seed
(from its name), so repainting one texture never shifts the noise of another.
Alpha is only ever 0 or 255: the chunk shader discards anything less than opaque.
"""

import math

from pixels import CLEAR, Canvas, Rng, mix, rgba, seed_of, shade

SIZE = 16


# --- Noise helpers -------------------------------------------------------------


def jitter(canvas, rng, amount):
    """Brightens or darkens every opaque pixel by up to +-amount (a fraction)."""

    def one(_x, _y, c):
        if c[3] == 0:
            return c
        return shade(c, 1.0 + (rng.uniform() * 2.0 - 1.0) * amount)

    canvas.map(one)


def value_noise(rng, cells):
    """Tileable smooth noise in [0, 1): random values on a cells x cells lattice,
    interpolated with a smoothstep. Returns a function of the pixel (x, y)."""
    lattice = [[rng.uniform() for _ in range(cells)] for _ in range(cells)]
    step = SIZE / cells

    def at(x, y):
        gx, gy = (x + 0.5) / step, (y + 0.5) / step
        x0, y0 = int(math.floor(gx)), int(math.floor(gy))
        tx, ty = gx - x0, gy - y0
        tx, ty = tx * tx * (3 - 2 * tx), ty * ty * (3 - 2 * ty)

        def v(i, j):
            return lattice[j % cells][i % cells]

        top = v(x0, y0) + (v(x0 + 1, y0) - v(x0, y0)) * tx
        bottom = v(x0, y0 + 1) + (v(x0 + 1, y0 + 1) - v(x0, y0 + 1)) * tx
        return top + (bottom - top) * ty

    return at


def voronoi(rng, count, min_gap=3.0):
    """Random cell centres on the torus (so the pattern tiles). Returns, for each
    pixel, (nearest cell index, distance to it, distance to the second nearest)."""
    points = []
    while len(points) < count:
        p = (rng.uniform() * SIZE, rng.uniform() * SIZE)
        if all(_wrap_dist(p, q) >= min_gap for q in points):
            points.append(p)
        elif rng.chance(0.05):
            min_gap *= 0.9  # crowded: relax rather than loop forever

    table = {}
    for y in range(SIZE):
        for x in range(SIZE):
            dists = sorted((_wrap_dist((x + 0.5, y + 0.5), p), i) for i, p in enumerate(points))
            table[(x, y)] = (dists[0][1], dists[0][0], dists[1][0])
    return table


def _wrap_dist(a, b):
    dx = abs(a[0] - b[0])
    dy = abs(a[1] - b[1])
    dx = min(dx, SIZE - dx)
    dy = min(dy, SIZE - dy)
    return math.hypot(dx, dy)


def speckle(canvas, rng, color, probability):
    """Scatters single pixels of `color` over the opaque part of the canvas."""
    for y in range(SIZE):
        for x in range(SIZE):
            if canvas.get(x, y)[3] and rng.chance(probability):
                canvas.set(x, y, color)


def walk(canvas, rng, color, length, count):
    """Short random-walk scratches, for cracks and grooves."""
    for _ in range(count):
        x, y = rng.below(SIZE), rng.below(SIZE)
        for _ in range(length):
            canvas.set(x, y, color)
            if rng.chance(0.5):
                x += 1 if rng.chance(0.5) else -1
            else:
                y += 1 if rng.chance(0.5) else -1


def tinted(rng, base, noise_cells, noise_amount, pixel_amount):
    """A flat colour varied by smooth noise, then by per-pixel noise."""
    canvas = Canvas(fill=base)
    n = value_noise(rng, noise_cells)
    canvas.map(lambda x, y, c: shade(c, 1.0 + (n(x, y) - 0.5) * 2.0 * noise_amount))
    jitter(canvas, rng, pixel_amount)
    return canvas


# --- Natural blocks --------------------------------------------------------------


def stone(rng):
    canvas = tinted(rng, (126, 126, 128), 8, 0.12, 0.04)
    # Short, mostly level seams with a lit edge above them read as layered rock.
    for _ in range(6):
        x, y = rng.below(SIZE), rng.below(SIZE)
        for _ in range(3 + rng.below(4)):
            canvas.set(x, y, shade(canvas.get(x, y), 0.74))
            canvas.set(x, y - 1, shade(canvas.get(x, y - 1), 1.1))
            x += 1
            if rng.chance(0.25):
                y += 1 if rng.chance(0.5) else -1
    speckle(canvas, rng, (148, 148, 150), 0.03)
    return canvas


def dirt(rng):
    canvas = tinted(rng, (134, 96, 66), 4, 0.07, 0.08)
    speckle(canvas, rng, (96, 66, 44), 0.10)
    speckle(canvas, rng, (166, 128, 96), 0.04)
    return canvas


GRASS = (98, 162, 58)


def grass_top(rng):
    canvas = tinted(rng, GRASS, 4, 0.08, 0.08)
    speckle(canvas, rng, (74, 128, 42), 0.12)
    speckle(canvas, rng, (128, 190, 80), 0.06)
    return canvas


def grass_side(rng):
    # The dirt below is the dirt texture itself, so grass and dirt meet seamlessly.
    canvas = dirt(Rng(seed_of("block/dirt")))
    green = grass_top(Rng(seed_of("block/grass_top")))
    for x in range(SIZE):
        depth = 2 + rng.below(3)
        for y in range(depth):
            canvas.set(x, y, green.get(x, y))
        # A darker lip where the turf hangs over the soil.
        canvas.set(x, depth, shade(canvas.get(x, depth), 0.75))
    return canvas


def sand(rng):
    canvas = tinted(rng, (220, 206, 160), 4, 0.04, 0.04)
    speckle(canvas, rng, (196, 178, 132), 0.10)
    speckle(canvas, rng, (236, 226, 190), 0.06)
    return canvas


def gravel(rng):
    cells = voronoi(rng, 14, 2.5)
    palette = [(136, 128, 124), (112, 106, 104), (154, 146, 138), (94, 88, 86), (128, 118, 108)]
    colours = [palette[rng.below(len(palette))] for _ in range(14)]
    canvas = Canvas()
    for (x, y), (cell, d1, d2) in cells.items():
        c = colours[cell]
        if d2 - d1 < 0.8:
            c = shade(c, 0.62)
        elif d1 < 1.0:
            c = shade(c, 1.12)
        canvas.set(x, y, c)
    jitter(canvas, rng, 0.05)
    return canvas


def bedrock(rng):
    n = value_noise(rng, 8)
    shades = [(34, 34, 36), (62, 62, 64), (92, 92, 94), (124, 124, 126)]
    canvas = Canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            v = n(x, y) * 0.8 + rng.uniform() * 0.35
            canvas.set(x, y, shades[min(3, int(v * 4))])
    return canvas


def snow(rng):
    canvas = tinted(rng, (240, 246, 250), 4, 0.02, 0.02)
    speckle(canvas, rng, (214, 226, 240), 0.08)
    return canvas


# --- Wood and plants ---------------------------------------------------------------

BARK = (104, 78, 46)


def log(rng):
    canvas = Canvas(fill=BARK)
    column = [0.9 + rng.uniform() * 0.2 for _ in range(SIZE)]
    canvas.map(lambda x, y, c: shade(c, column[x]))
    # Vertical grooves with breaks, so the bark reads as a trunk from afar.
    for x in range(0, SIZE, 3):
        gx = x + rng.below(2)
        y = rng.below(SIZE)
        for _ in range(8 + rng.below(8)):
            canvas.set(gx, y, (70, 52, 30))
            y += 1
    jitter(canvas, rng, 0.06)
    return canvas


def log_top(rng):
    light, dark = (182, 146, 92), (150, 114, 68)
    canvas = Canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            dx, dy = x - 7.5, y - 7.5
            edge = max(abs(dx), abs(dy))
            if edge > 6.5:
                canvas.set(x, y, shade(BARK, 0.9 + rng.uniform() * 0.2))
                continue
            # Rounded-square growth rings.
            r = 0.55 * edge + 0.45 * math.hypot(dx, dy)
            canvas.set(x, y, dark if int(r / 1.6) % 2 else light)
    jitter(canvas, rng, 0.04)
    return canvas


def leaves(rng):
    canvas = tinted(rng, (58, 128, 40), 4, 0.10, 0.12)
    speckle(canvas, rng, (40, 98, 28), 0.12)
    speckle(canvas, rng, (92, 160, 60), 0.06)
    for y in range(SIZE):
        for x in range(SIZE):
            if rng.chance(0.2):
                canvas.set(x, y, CLEAR)
    return canvas


def planks(base):
    def paint(rng):
        canvas = Canvas(fill=base)
        for plank in range(4):
            tone = 0.92 + rng.uniform() * 0.16
            seam = rng.below(SIZE)
            for y in range(plank * 4, plank * 4 + 4):
                for x in range(SIZE):
                    if y % 4 == 3:
                        canvas.set(x, y, shade(base, 0.62))
                    elif x == seam:
                        canvas.set(x, y, shade(base, 0.72))
                    else:
                        canvas.set(x, y, shade(base, tone))
            # Grain streaks along the plank.
            for _ in range(3):
                x, y = rng.below(SIZE), plank * 4 + rng.below(3)
                for k in range(2 + rng.below(4)):
                    if (x + k) % SIZE != seam:
                        canvas.set(x + k, y, shade(base, tone * 0.86))
        jitter(canvas, rng, 0.03)
        return canvas

    return paint


def flower(_rng):
    canvas = Canvas()
    stem, leaf = (58, 122, 36), (74, 146, 46)
    for y in range(8, SIZE):
        canvas.set(7, y, stem)
    for x, y in [(6, 11), (5, 10), (8, 13), (9, 12), (10, 11)]:
        canvas.set(x, y, leaf)
    petal, edge, heart = (210, 42, 40), (160, 24, 28), (246, 206, 66)
    for x, y in [(6, 4), (7, 4), (8, 4), (6, 5), (8, 5), (6, 6), (7, 6), (8, 6)]:
        canvas.set(x, y, petal)
    for x, y in [(7, 2), (7, 3), (5, 5), (4, 5), (9, 5), (10, 5), (7, 7)]:
        canvas.set(x, y, edge if x in (4, 10) or y in (2, 7) else petal)
    for x, y in [(5, 3), (9, 3), (5, 7), (9, 7)]:
        canvas.set(x, y, edge)
    canvas.set(7, 5, heart)
    return canvas


def tall_grass(rng):
    canvas = Canvas()
    for blade in range(11):
        x = 1 + (blade * 13) // 10 + rng.below(2)
        height = 5 + rng.below(10)
        lean = rng.below(3) - 1
        c = shade(GRASS, 0.75 + rng.uniform() * 0.4)
        fx = float(x)
        for k in range(height):
            # Darker at the root, lighter towards the tip.
            canvas.set(int(round(fx)), SIZE - 1 - k, shade(c, 0.8 + 0.3 * k / height))
            if k > height // 3:
                fx += lean * 0.3
    return canvas


# --- Built blocks -----------------------------------------------------------------


def cobble(rng):
    cells = voronoi(rng, 10, 3.5)
    tones = [100 + rng.below(50) for _ in range(10)]
    mortar = (70, 70, 72)
    canvas = Canvas()
    for (x, y), (cell, d1, d2) in cells.items():
        if d2 - d1 < 0.9:
            canvas.set(x, y, mortar)
        else:
            t = tones[cell]
            canvas.set(x, y, (t, t, t + 2))
    # Light top edges and dark bottom edges give the stones some relief.
    base = canvas.copy()
    for y in range(SIZE):
        for x in range(SIZE):
            if base.get(x, y) == rgba(mortar):
                continue
            if base.get(x, y - 1) == rgba(mortar):
                canvas.set(x, y, shade(base.get(x, y), 1.18))
            elif base.get(x, y + 1) == rgba(mortar):
                canvas.set(x, y, shade(base.get(x, y), 0.8))
    jitter(canvas, rng, 0.05)
    return canvas


def cobblestone(rng):
    return cobble(rng)


def mossy_cobblestone(rng):
    canvas = cobble(Rng(seed_of("block/cobblestone")))
    moss = value_noise(rng, 4)
    for y in range(SIZE):
        for x in range(SIZE):
            if moss(x, y) + rng.uniform() * 0.25 > 0.68:
                canvas.set(x, y, shade((78, 122, 48), 0.85 + rng.uniform() * 0.3))
    return canvas


def bricks(rng):
    mortar = (182, 172, 162)
    canvas = Canvas(fill=mortar)
    for row in range(4):
        offset = 0 if row % 2 == 0 else 4
        for brick in range(2):
            x0 = offset + brick * 8
            tone = shade((152, 68, 52), 0.9 + rng.uniform() * 0.2)
            canvas.rect(x0, row * 4, x0 + 7, row * 4 + 3, tone)
            # Shadow along each brick's lower edge.
            canvas.rect(x0, row * 4 + 2, x0 + 7, row * 4 + 3, shade(tone, 0.82))
    jitter(canvas, rng, 0.05)
    return canvas


def ashlar(rng):
    """Dressed stone blocks in two offset courses."""
    face = (178, 170, 156)
    joint = (108, 102, 94)
    canvas = Canvas(fill=face)
    for course, offset in [(0, 0), (1, 8)]:
        y0 = course * 8
        tone = 0.95 + rng.uniform() * 0.1
        for y in range(y0, y0 + 8):
            for x in range(SIZE):
                lx = (x - offset) % SIZE
                ly = y - y0
                if ly == 7 or lx == 15:
                    canvas.set(x, y, joint)
                elif ly == 0 or lx == 0:
                    canvas.set(x, y, shade(face, 1.12 * tone))
                elif ly == 6 or lx == 14:
                    canvas.set(x, y, shade(face, 0.86 * tone))
                else:
                    canvas.set(x, y, shade(face, tone))
    jitter(canvas, rng, 0.035)
    speckle(canvas, rng, (150, 142, 130), 0.04)
    return canvas


def glass(rng):
    canvas = Canvas()
    frame = (206, 228, 236)
    for i in range(SIZE):
        for x, y in [(i, 0), (i, SIZE - 1), (0, i), (SIZE - 1, i)]:
            canvas.set(x, y, shade(frame, 0.92 + rng.uniform() * 0.1))
    # A glint, so a pane still reads as glass against the sky.
    for x, y in [(3, 5), (4, 4), (5, 3), (4, 6), (5, 5), (6, 4), (11, 12), (12, 11)]:
        canvas.set(x, y, (238, 248, 252))
    return canvas


def smooth_stone_top(rng):
    canvas = tinted(rng, (172, 172, 174), 4, 0.03, 0.025)
    for i in range(SIZE):
        for x, y in [(i, 0), (i, SIZE - 1), (0, i), (SIZE - 1, i)]:
            canvas.set(x, y, (122, 122, 124))
    return canvas


def smooth_stone_side(rng):
    """Painted at 16 x 8 and doubled vertically: a half-height face squeezes the
    whole texture into half a block, so each pair of rows shows as one texel."""
    half = tinted(rng, (164, 164, 166), 4, 0.03, 0.025)
    for x in range(SIZE):
        half.set(x, 0, (196, 196, 198))
        half.set(x, 7, (112, 112, 114))
    canvas = Canvas()
    for y in range(SIZE):
        for x in range(SIZE):
            canvas.set(x, y, half.get(x, y // 2))
    return canvas


def wool(base):
    def paint(rng):
        canvas = Canvas(fill=base)
        # A faint knit: alternating diagonal stitches.
        canvas.map(lambda x, y, c: shade(c, 1.04 if (x + 2 * y) % 4 < 2 else 0.96))
        jitter(canvas, rng, 0.04)
        speckle(canvas, rng, shade(base, 0.85), 0.06)
        return canvas

    return paint


# --- Registry -------------------------------------------------------------------------

# Texture name (the path under textures/ without ".png") -> painter.
BLOCK_TEXTURES = {
    "block/acacia_planks": planks((170, 92, 50)),
    "block/ashlar": ashlar,
    "block/bedrock": bedrock,
    "block/bricks": bricks,
    "block/cobblestone": cobblestone,
    "block/dirt": dirt,
    "block/flower": flower,
    "block/glass": glass,
    "block/grass_side": grass_side,
    "block/grass_top": grass_top,
    "block/gravel": gravel,
    "block/leaves": leaves,
    "block/log": log,
    "block/log_top": log_top,
    "block/mossy_cobblestone": mossy_cobblestone,
    "block/oak_planks": planks((164, 130, 80)),
    "block/red_wool": wool((164, 44, 40)),
    "block/sand": sand,
    "block/snow": snow,
    "block/smooth_stone_side": smooth_stone_side,
    "block/smooth_stone_top": smooth_stone_top,
    "block/stone": stone,
    "block/tall_grass": tall_grass,
    "block/blue_wool": wool((54, 70, 164)),
    "block/white_wool": wool((232, 232, 230)),
}


def crosshair():
    """A white plus with 2-texel arms on a clear 16 x 16 background."""
    canvas = Canvas()
    white = (255, 255, 255)
    canvas.rect(7, 2, 9, 14, white)
    canvas.rect(2, 7, 14, 9, white)
    return canvas


def paint_block_texture(name):
    return BLOCK_TEXTURES[name](Rng(seed_of(name)))


def figure():
    """Another player as drawn in the world, three 16 x 16 squares side by side:
    the body (a blue tunic over a belt), the head's sides and back (hair over
    skin), and the face (eyes and mouth on skin under a fringe)."""
    canvas = Canvas(48, 16)
    tunic = (58, 92, 150)
    skin = (214, 168, 132)
    hair = (82, 56, 36)
    canvas.rect(0, 0, 16, 16, tunic)
    canvas.rect(0, 11, 16, 13, (70, 48, 30))  # belt
    canvas.rect(7, 11, 9, 13, (196, 170, 90))  # buckle
    canvas.rect(16, 0, 32, 16, skin)
    canvas.rect(16, 0, 32, 6, hair)
    canvas.rect(32, 0, 48, 16, skin)
    canvas.rect(32, 0, 48, 4, hair)
    for x0 in (35, 41):
        canvas.rect(x0, 7, x0 + 3, 9, (250, 250, 250))
        canvas.rect(x0 + 1, 7, x0 + 2, 9, (40, 60, 110))
    canvas.rect(38, 12, 42, 13, (150, 70, 60))  # mouth
    return canvas
