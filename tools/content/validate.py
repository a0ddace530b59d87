"""Checks a generated content folder the way the game will read it.

The game treats a missing texture variable or texture file as fatal at start-up
and silently drops blocks with bad models, so every such mistake is caught here,
before it ships: definitions, model syntax, parent resolution, texture files,
the crosshair, the font and the sound.
"""

import json
import math
import os
import struct

from pixels import decode_png

NAMESPACE = "vellmora"
FACE_NAMES = ("up", "down", "north", "east", "south", "west")
FLAG_NAMES = ("solid", "transparent", "connect", "unbreakable")


class ContentError(Exception):
    pass


def _no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    dupes = sorted({k for k in keys if keys.count(k) > 1})
    if dupes:
        raise ContentError(f"duplicate keys {dupes}")
    return dict(pairs)


def parse_json(text, where):
    try:
        return json.loads(text, object_pairs_hook=_no_duplicates)
    except (ValueError, ContentError) as e:
        raise ContentError(f"{where}: {e}") from None


# --- Models ----------------------------------------------------------------------------


def _is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _check_vec3(v, where):
    if not (isinstance(v, list) and len(v) == 3 and all(_is_number(c) for c in v)):
        raise ContentError(f"{where}: expected an array of exactly 3 numbers, got {v!r}")


def check_model_syntax(model, where):
    """Raises ContentError for anything the model loader would reject (or that we never
    mean to write, such as an empty texture name or an unknown rotation axis)."""
    if not isinstance(model, dict):
        raise ContentError(f"{where}: a model must be a JSON object")
    parent = model.get("parent")
    if parent is not None and not isinstance(parent, str):
        raise ContentError(f"{where}: parent must be a string")
    textures = model.get("textures")
    if textures is not None:
        if not isinstance(textures, dict) or not all(isinstance(v, str) and v for v in textures.values()):
            raise ContentError(f"{where}: textures must map names to non-empty strings")
    elements = model.get("elements")
    if elements is None:
        return
    if not isinstance(elements, list):
        raise ContentError(f"{where}: elements must be an array")
    for i, element in enumerate(elements):
        at = f"{where}: element {i}"
        if not isinstance(element, dict):
            raise ContentError(f"{at}: must be an object")
        for key in ("from", "to"):
            if key not in element:
                raise ContentError(f"{at}: missing {key!r}")
            _check_vec3(element[key], f"{at}.{key}")
        if not isinstance(element.get("shade", True), bool):
            raise ContentError(f"{at}: shade must be a boolean")
        rotation = element.get("rotation")
        if rotation is not None:
            if not isinstance(rotation, dict) or not {"origin", "axis", "angle"} <= set(rotation):
                raise ContentError(f"{at}: rotation needs origin, axis and angle")
            _check_vec3(rotation["origin"], f"{at}.rotation.origin")
            if rotation["axis"] not in ("x", "y", "z"):
                raise ContentError(f"{at}: rotation axis must be x, y or z")
            if not _is_number(rotation["angle"]):
                raise ContentError(f"{at}: rotation angle must be a number")
        faces = element.get("faces", {})
        if not isinstance(faces, dict):
            raise ContentError(f"{at}: faces must be an object")
        for name, face in faces.items():
            if name not in FACE_NAMES:
                raise ContentError(f"{at}: unknown face {name!r}")
            if not isinstance(face, dict) or not isinstance(face.get("texture"), str):
                raise ContentError(f"{at}.{name}: needs a texture string")
            if not isinstance(face.get("cullable", False), bool):
                raise ContentError(f"{at}.{name}: cullable must be a boolean")


def resolve(model, load_parent):
    """Folds the parent chain into a copy of `model`, as the game does: a child's own
    texture entries survive only through "#var" references its parent makes, and
    the elements are the last model's in the chain. `load_parent(path)` returns
    the parent model. Raises ContentError for a variable the child lacks."""
    model = dict(model)
    seen = set()
    while model.get("parent") is not None:
        name = model["parent"]
        if name in seen:
            raise ContentError(f"parent chain loops at {name!r}")
        seen.add(name)
        parent = load_parent(name)
        model["parent"] = parent.get("parent")
        mine, theirs = model.get("textures"), parent.get("textures")
        if mine is not None and theirs is not None:
            merged = {}
            for key, value in theirs.items():
                if value.startswith("#"):
                    if value[1:] not in mine:
                        raise ContentError(f"parent {name!r} refers to {value!r}, which the child does not define")
                    merged[key] = mine[value[1:]]
                else:
                    merged[key] = value
            model["textures"] = merged
        elif mine is None:
            model["textures"] = theirs
        model["elements"] = parent.get("elements")
    return model


def face_textures(model):
    """Every texture name the resolved model's faces use, as (element index, face, name)."""
    textures = model.get("textures")
    out = []
    for i, element in enumerate(model.get("elements") or []):
        for face, spec in element.get("faces", {}).items():
            ref = spec["texture"]
            if ref.startswith("#") and textures is not None:
                if ref[1:] not in textures:
                    raise ContentError(f"face {face} uses {ref!r}, which no model in the chain defines")
                ref = textures[ref[1:]]
            out.append((i, face, ref))
    return out


def _is_full_cube(element):
    return element["from"] == [0, 0, 0] and element["to"] == [16, 16, 16] and "rotation" not in element


# --- Files -------------------------------------------------------------------------------


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def check_texture(data, where):
    """Returns the decoded rows; raises unless 16 x 16 RGBA with alpha 0 or 255."""
    try:
        width, height, rows = decode_png(data)
    except ValueError as e:
        raise ContentError(f"{where}: {e}") from None
    if (width, height) != (16, 16):
        raise ContentError(f"{where}: is {width} x {height}, block textures must be 16 x 16")
    if any(p[3] not in (0, 255) for row in rows for p in row):
        raise ContentError(f"{where}: alpha other than 0 or 255 (the shader discards those texels)")
    return rows


MAX_TITLE_BYTES = 48


def check_display_name(value, where):
    """A definition's "name", as the game accepts it: otherwise the game would
    quietly show the file name instead."""
    if not isinstance(value, str):
        raise ContentError(f"{where}: 'name' must be a string, got {value!r}")
    size = len(value.encode("utf-8"))
    if not 1 <= size <= MAX_TITLE_BYTES:
        raise ContentError(f"{where}: 'name' must be 1 to {MAX_TITLE_BYTES} bytes of UTF-8, not {size}")
    if not value.strip(" "):
        raise ContentError(f"{where}: 'name' is blank")
    if any(ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F for c in value):
        raise ContentError(f"{where}: 'name' holds a control character: {value!r}")


def check_blocks(root, required):
    """Validates every block of the content folder; returns [(id, name)] in id order."""
    block_dir = os.path.join(root, "data", NAMESPACE, "block")
    assets = os.path.join(root, "assets", NAMESPACE)
    names = sorted(
        (f[: -len(".json")] for f in os.listdir(block_dir) if f.endswith(".json")),
        key=lambda n: n.encode("utf-8"),
    )
    missing = [n for n in required if n not in names]
    if missing:
        raise ContentError(f"blocks the terrain generator needs are missing: {missing}")
    if len(names) < 2:
        raise ContentError("the player starts with id 3 selected: at least two block files are needed")

    def load_model(path):
        file = os.path.join(assets, "models", path + ".json")
        if not os.path.isfile(file):
            raise ContentError(f"model {path!r} not found ({file})")
        model = parse_json(_read(file).decode("utf-8"), file)
        check_model_syntax(model, file)
        return model

    unbreakable = set()
    for name in names:
        where = f"block {name!r}"
        definition = parse_json(_read(os.path.join(block_dir, name + ".json")).decode("utf-8"), where)
        if not isinstance(definition, dict):
            raise ContentError(f"{where}: definition should be an object")
        for key, value in definition.items():
            if key == "name":
                check_display_name(value, where)
            elif key not in FLAG_NAMES or not isinstance(value, bool):
                raise ContentError(f"{where}: {key!r}: {value!r} is not a known boolean flag")
        transparent = definition.get("transparent", False)
        if definition.get("unbreakable", False):
            unbreakable.add(name)

        try:
            model = resolve(load_model("block/" + name), load_model)
            used = face_textures(model)
        except ContentError as e:
            raise ContentError(f"{where}: {e}") from None
        if not used:
            raise ContentError(f"{where}: its model draws nothing")
        for element in model.get("elements") or []:
            if _is_full_cube(element) and not all(f.get("cullable") for f in element.get("faces", {}).values()):
                raise ContentError(f"{where}: a full cube needs every face cullable, or hidden faces are drawn")
        for i, face, texture in used:
            file = os.path.join(assets, "textures", texture + ".png")
            if not os.path.isfile(file):
                raise ContentError(f"{where}: element {i} face {face}: texture file {file} is missing")
            rows = check_texture(_read(file), file)
            # An opaque block hides its neighbours' faces: a hole would show the void.
            if not transparent and any(p[3] == 0 for row in rows for p in row):
                raise ContentError(f"{where}: opaque block uses {texture!r}, which has holes")
    # The game's numbering: unbreakable blocks first, each group in name order.
    ordered = [n for n in names if n in unbreakable] + [n for n in names if n not in unbreakable]
    # The wheel starts at id 3 and never goes below it: a breakable block at id 2
    # could never be chosen, a second unbreakable one would be held at start.
    if len(unbreakable) != 1:
        raise ContentError(
            f"exactly one unbreakable block is needed (id 2, below the wheel), found {sorted(unbreakable)}"
        )
    return [(2 + i, n) for i, n in enumerate(ordered)]


def load_png(file):
    """Width, height and rows of a PNG, or a ContentError naming the file."""
    try:
        return decode_png(_read(file))
    except (OSError, ValueError) as e:
        raise ContentError(f"{file}: {e}") from None


def check_crosshair(root):
    file = os.path.join(root, "assets", NAMESPACE, "textures", "crosshair.png")
    width, height, rows = load_png(file)
    ink = [(x, y) for y, row in enumerate(rows) for x, p in enumerate(row) if p[3]]
    if not ink or any(rows[y][x][:3] != (255, 255, 255) for x, y in ink):
        raise ContentError(f"{file}: the crosshair should be white ink on a clear background")
    if rows[0][0][3] or rows[height - 1][width - 1][3]:
        raise ContentError(f"{file}: the corners should be clear")


def check_figure(root):
    """The other players' figure: body, head sides and face, 16 x 16 each, all opaque."""
    file = os.path.join(root, "assets", NAMESPACE, "textures", "figure.png")
    width, height, rows = load_png(file)
    if (width, height) != (48, 16):
        raise ContentError(f"{file}: is {width} x {height}, the figure is 48 x 16")
    if any(p[3] != 255 for row in rows for p in row):
        raise ContentError(f"{file}: the figure should be opaque everywhere")


def check_icon(root):
    file = os.path.join(root, "assets", NAMESPACE, "icon.png")
    width, height, rows = load_png(file)
    if (width, height) != (64, 64):
        raise ContentError(f"{file}: {width} x {height}, the window icon is 64 x 64")
    if rows[0][0][3] or rows[height - 1][width - 1][3] or not rows[height // 2][width // 2][3]:
        raise ContentError(f"{file}: the corners should be clear and the middle opaque")


def check_ico(data, sizes):
    """An .ico whose directory lists one 32-bit PNG image per size, each inside the file."""
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if (reserved, kind, count) != (0, 1, len(sizes)):
        raise ContentError(f"icon file: header {reserved, kind, count}")
    for i, size in enumerate(sizes):
        w, h, _, _, planes, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i : 22 + 16 * i])
        image = data[offset : offset + length]
        if (w or 256, h or 256) != (size, size) or bits != 32 or len(image) != length:
            raise ContentError(f"icon file: entry {i} is not a whole {size} x {size} image")
        width, height, _ = decode_png(image)
        if (width, height) != (size, size):
            raise ContentError(f"icon file: entry {i} holds a {width} x {height} image")


def check_font(root, family):
    from fontTools.ttLib import TTFont

    file = os.path.join(root, "assets", NAMESPACE, "fonts", family + ".ttf")
    font = TTFont(file)
    # stb_truetype (behind Dear ImGui) needs these tables.
    for table in ("cmap", "head", "hhea", "hmtx", "loca", "glyf", "maxp", "name", "OS/2", "post"):
        if table not in font:
            raise ContentError(f"{file}: no {table!r} table")
    cmap = font.getBestCmap()
    missing = [chr(c) for c in range(0x20, 0x7F) if c not in cmap]
    if missing:
        raise ContentError(f"{file}: no glyph for {''.join(missing)!r}")
    if font["name"].getDebugName(1) != family:
        raise ContentError(f"{file}: family name is {font['name'].getDebugName(1)!r}")
    glyf = font["glyf"]
    blank = [chr(c) for c in range(0x21, 0x7F) if glyf[cmap[c]].numberOfContours <= 0]
    if blank:
        raise ContentError(f"{file}: printable characters without ink: {''.join(blank)!r}")


def ogg_info(data):
    """(channels, sample rate, duration in seconds) of an Ogg Vorbis file."""
    pos = 0
    last_granule = 0
    ident = None
    while pos < len(data):
        if data[pos : pos + 4] != b"OggS":
            raise ContentError("broken Ogg page")
        granule = struct.unpack("<q", data[pos + 6 : pos + 14])[0]
        segments = data[pos + 26]
        lacing = data[pos + 27 : pos + 27 + segments]
        body = pos + 27 + segments
        if ident is None:
            ident = data[body : body + 30]
        if granule >= 0:
            last_granule = granule
        pos = body + sum(lacing)
    if ident is None or ident[1:7] != b"vorbis" or ident[0] != 1:
        raise ContentError("not a Vorbis stream")
    channels = ident[11]
    rate = struct.unpack("<I", ident[12:16])[0]
    return channels, rate, last_granule / rate


def check_sound(root):
    file = os.path.join(root, "assets", NAMESPACE, "sounds", "block.ogg")
    channels, rate, seconds = ogg_info(_read(file))
    if channels != 1:
        raise ContentError(f"{file}: {channels} channels; a positioned sound must be mono")
    if rate not in (44100, 48000):
        raise ContentError(f"{file}: sample rate {rate}")
    if not 0.1 <= seconds <= 0.3 or math.isnan(seconds):
        raise ContentError(f"{file}: lasts {seconds:.3f} s, meant to be 0.1 to 0.3 s")


def check_all(root, required, family):
    """Validates the whole content folder under `root` (the "resources" folder)."""
    ids = check_blocks(root, required)
    check_crosshair(root)
    check_figure(root)
    check_icon(root)
    check_font(root, family)
    check_sound(root)
    return ids
