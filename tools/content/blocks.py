"""The block types: their definition flags, display names and models.

The game gives unbreakable blocks the first ids, from 2, and the rest follow in
the byte order of their definition files' names. The player starts holding id 3
and the wheel never goes below it: so the content has exactly one unbreakable
block (bedrock, id 2, which nothing may hold) and the first name after it is a
block worth placing.
"""

DIRECTIONS = ["up", "down", "north", "east", "south", "west"]
SIDES = ["north", "east", "south", "west"]

DEFAULT_FLAGS = {"solid": True, "transparent": False, "connect": True, "unbreakable": False}

# --- Shared parent models (models/block/<name>.json) ------------------------------


def _faces(textures, cullable):
    """Face map from direction -> texture reference; `cullable` is a set of directions."""
    return {d: {"texture": textures[d], "cullable": d in cullable} for d in DIRECTIONS if d in textures}


PARENT_MODELS = {
    # The one full cube; every face can be hidden by an opaque neighbour.
    "block/cube": {
        "elements": [
            {
                "from": [0, 0, 0],
                "to": [16, 16, 16],
                "faces": _faces({d: "#" + d for d in DIRECTIONS}, set(DIRECTIONS)),
            }
        ]
    },
    "block/cube_all": {
        "parent": "block/cube",
        "textures": {d: "#all" for d in DIRECTIONS},
    },
    "block/cube_column": {
        "parent": "block/cube",
        "textures": {"up": "#end", "down": "#end", **{d: "#side" for d in SIDES}},
    },
    "block/cube_bottom_top": {
        "parent": "block/cube",
        "textures": {"up": "#top", "down": "#bottom", **{d: "#side" for d in SIDES}},
    },
    # The top of a lower half slab is mid-block, so nothing can ever cover it.
    "block/slab": {
        "elements": [
            {
                "from": [0, 0, 0],
                "to": [16, 8, 16],
                "faces": _faces(
                    {"up": "#top", "down": "#bottom", **{d: "#side" for d in SIDES}},
                    {"down", *SIDES},
                ),
            }
        ]
    },
    # Two crossed planes through the block's centre, seen from both sides. Each
    # plane is stretched to 20.36 units so that, turned 45 degrees, it reaches
    # 0.8 units from the block's corners.
    "block/cross": {
        "elements": [
            {
                "from": [-2.18, 0, 8],
                "to": [18.18, 16, 8],
                "rotation": {"origin": [8, 8, 8], "axis": "y", "angle": 45},
                "shade": False,
                "faces": _faces({"north": "#cross", "south": "#cross"}, set()),
            },
            {
                "from": [8, 0, -2.18],
                "to": [8, 16, 18.18],
                "rotation": {"origin": [8, 8, 8], "axis": "y", "angle": 45},
                "shade": False,
                "faces": _faces({"east": "#cross", "west": "#cross"}, set()),
            },
        ]
    },
}


def cube_all(texture):
    return {"parent": "block/cube_all", "textures": {"all": texture}}


def cube_column(end, side):
    return {"parent": "block/cube_column", "textures": {"end": end, "side": side}}


def cube_bottom_top(bottom, top, side):
    return {"parent": "block/cube_bottom_top", "textures": {"bottom": bottom, "top": top, "side": side}}


def slab(bottom, top, side):
    return {"parent": "block/slab", "textures": {"bottom": bottom, "top": top, "side": side}}


def cross(texture):
    return {"parent": "block/cross", "textures": {"cross": texture}}


# --- Block types --------------------------------------------------------------------

PLANT = {"solid": False, "transparent": True}

# name -> (flags that differ from DEFAULT_FLAGS, model). Every definition file
# still spells out all four flags, so a file reads on its own.
BLOCKS = {
    "acacia_planks": ({}, cube_all("block/acacia_planks")),
    "ashlar": ({}, cube_all("block/ashlar")),
    "bedrock": ({"unbreakable": True}, cube_all("block/bedrock")),
    "blue_wool": ({}, cube_all("block/blue_wool")),
    "bricks": ({}, cube_all("block/bricks")),
    "cobblestone": ({}, cube_all("block/cobblestone")),
    "dirt": ({}, cube_all("block/dirt")),
    "flower": (PLANT, cross("block/flower")),
    # Panes side by side hide the faces between them.
    "glass": ({"transparent": True, "connect": True}, cube_all("block/glass")),
    "grass": ({}, cube_bottom_top("block/dirt", "block/grass_top", "block/grass_side")),
    "gravel": ({}, cube_all("block/gravel")),
    # Inner faces stay, so the holes show more foliage instead of the sky.
    "leaves": ({"transparent": True, "connect": False}, cube_all("block/leaves")),
    "log": ({}, cube_column("block/log_top", "block/log")),
    "mossy_cobblestone": ({}, cube_all("block/mossy_cobblestone")),
    "oak_planks": ({}, cube_all("block/oak_planks")),
    "red_wool": ({}, cube_all("block/red_wool")),
    "sand": ({}, cube_all("block/sand")),
    "snow": ({}, cube_all("block/snow")),
    "stone": ({}, cube_all("block/stone")),
    # A half block must not hide its neighbours' faces; and two slabs stacked
    # leave a gap, so their touching faces must both stay.
    "stone_slab": (
        {"transparent": True, "connect": False},
        slab("block/smooth_stone_top", "block/smooth_stone_top", "block/smooth_stone_side"),
    ),
    "tall_grass": (PLANT, cross("block/tall_grass")),
    "white_wool": ({}, cube_all("block/white_wool")),
}

# name -> the name players see, where the file name would not say it well. The
# others show their file name with spaces and a capital ("Mossy cobblestone").
DISPLAY_NAMES = {
    "log": "Oak log",
}

# Names the terrain generator looks up.
REQUIRED_BLOCKS = ["stone", "dirt", "sand", "log", "leaves", "grass", "bedrock"]


def flags_of(name):
    overrides, _ = BLOCKS[name]
    unknown = set(overrides) - set(DEFAULT_FLAGS)
    if unknown:
        raise ValueError(f"{name}: unknown flags {sorted(unknown)}")
    return {**DEFAULT_FLAGS, **overrides}


def definition_of(name):
    """The definition file's content: all four flags, and the display name if any."""
    definition = flags_of(name)
    if name in DISPLAY_NAMES:
        definition["name"] = DISPLAY_NAMES[name]
    return definition


def block_ids():
    """Block name -> id, as the game assigns them: from 2, the unbreakable blocks
    first, each group in file-name byte order."""
    names = sorted(BLOCKS, key=lambda n: (not flags_of(n)["unbreakable"], (n + ".json").encode("utf-8")))
    return {name: 2 + i for i, name in enumerate(names)}
