#!/usr/bin/env python3
"""Tests of the content checks and the file writers.

The validator is what keeps a broken model or texture from shipping (the game
treats those as fatal at start-up), so these tests feed it broken content and
expect it to object.
"""

import copy
import json
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import blocks  # noqa: E402
from pixels import Canvas, decode_png, encode_png  # noqa: E402
from validate import ContentError, check_blocks, check_model_syntax, face_textures, parse_json, resolve  # noqa: E402

CUBE = blocks.PARENT_MODELS["block/cube"]


class ResolveTest(unittest.TestCase):
    def test_parent_chains(self):
        cases = [
            # (name, child, parents, expected textures, expected element count)
            (
                "child variable survives only through the parent's reference",
                {"parent": "p", "textures": {"all": "a"}},
                {"p": {"textures": {"side": "#all", "top": "b"}}},
                {"side": "a", "top": "b"},
                None,
            ),
            (
                "parent without a map keeps the child's",
                {"parent": "p", "textures": {"x": "a"}},
                {"p": {}},
                {"x": "a"},
                None,
            ),
            (
                "child without a map takes the parent's unchanged",
                {"parent": "p"},
                {"p": {"textures": {"up": "#all"}}},
                {"up": "#all"},
                None,
            ),
            (
                "a substituted value is not looked up again",
                {"parent": "p", "textures": {"a": "#b", "b": "x"}},
                {"p": {"textures": {"up": "#a"}}},
                {"up": "#b"},
                None,
            ),
            (
                "three levels: stone through cube_all to cube",
                {"parent": "block/cube_all", "textures": {"all": "block/stone"}},
                blocks.PARENT_MODELS,
                {d: "block/stone" for d in blocks.DIRECTIONS},
                1,
            ),
            (
                "the child's own elements give way to the last parent's",
                {"parent": "p", "elements": [CUBE["elements"][0]] * 3},
                {"p": {"parent": "q", "elements": []}, "q": {"elements": [CUBE["elements"][0]]}},
                None,
                1,
            ),
        ]
        for name, child, parents, textures, count in cases:
            with self.subTest(name):
                before = copy.deepcopy(child)
                out = resolve(child, lambda p: parents[p])
                self.assertIsNone(out.get("parent"))
                self.assertEqual(out.get("textures"), textures)
                if count is not None:
                    self.assertEqual(len(out.get("elements") or []), count)
                self.assertEqual(child, before, "resolve must not change its input")

    def test_rejects_what_start_up_would_die_on(self):
        cases = [
            ("variable the child lacks", {"parent": "p", "textures": {"x": "a"}}, {"p": {"textures": {"up": "#all"}}}),
            ("child map empty", {"parent": "p", "textures": {}}, {"p": {"textures": {"up": "#all"}}}),
            ("parent loop", {"parent": "p"}, {"p": {"parent": "q"}, "q": {"parent": "p"}}),
        ]
        for name, child, parents in cases:
            with self.subTest(name), self.assertRaises(ContentError):
                resolve(child, lambda p: parents[p])


class FaceTexturesTest(unittest.TestCase):
    def element(self, texture):
        return {"from": [0, 0, 0], "to": [16, 16, 16], "faces": {"up": {"texture": texture}}}

    def test_texture_names(self):
        cases = [
            ("variable", {"all": "block/a"}, "#all", "block/a"),
            ("direct name ignores the map", {"all": "block/a"}, "block/b", "block/b"),
            ("no map: used literally", None, "#all", "#all"),
        ]
        for name, textures, ref, expected in cases:
            with self.subTest(name):
                model = {"elements": [self.element(ref)]}
                if textures is not None:
                    model["textures"] = textures
                self.assertEqual(face_textures(model), [(0, "up", expected)])

    def test_missing_variable(self):
        with self.assertRaises(ContentError):
            face_textures({"textures": {"side": "x"}, "elements": [self.element("#top")]})


class ModelSyntaxTest(unittest.TestCase):
    def test_shipped_parents_are_valid(self):
        for path, model in blocks.PARENT_MODELS.items():
            with self.subTest(path):
                check_model_syntax(model, path)

    def test_rejects(self):
        good = {"from": [0, 0, 0], "to": [16, 16, 16], "faces": {"up": {"texture": "#a", "cullable": True}}}
        cases = [
            ("two numbers in from", {"from": [0, 0]}),
            ("string in to", {"to": [0, "16", 0]}),
            ("missing to", {"to": None}),
            ("face name top", {"faces": {"top": {"texture": "#a"}}}),
            ("face without texture", {"faces": {"up": {"cullable": True}}}),
            ("cullable not a boolean", {"faces": {"up": {"texture": "#a", "cullable": 1}}}),
            ("rotation without angle", {"rotation": {"origin": [8, 8, 8], "axis": "y"}}),
            ("rotation axis X", {"rotation": {"origin": [8, 8, 8], "axis": "X", "angle": 45}}),
            ("shade not a boolean", {"shade": "no"}),
        ]
        check_model_syntax({"elements": [good]}, "good")
        for name, change in cases:
            with self.subTest(name), self.assertRaises(ContentError):
                element = {**good, **change}
                element = {k: v for k, v in element.items() if v is not None}
                check_model_syntax({"elements": [element]}, name)

    def test_duplicate_keys(self):
        with self.assertRaises(ContentError):
            parse_json('{"faces": {"up": {"texture": "a"}, "up": {"texture": "b"}}}', "dup")


class PngTest(unittest.TestCase):
    def test_round_trip(self):
        canvas = Canvas(3, 2)
        canvas.set(0, 0, (1, 2, 3, 255))
        canvas.set(2, 1, (250, 128, 7, 255))
        width, height, rows = decode_png(canvas.png_bytes())
        self.assertEqual((width, height), (3, 2))
        self.assertEqual(rows, canvas.px)

    def test_partial_alpha_refused(self):
        with self.assertRaises(ValueError):
            encode_png(1, 1, [[(9, 9, 9, 128)]])


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else json.dumps(data).encode())


def opaque_png():
    return Canvas(fill=(100, 100, 100)).png_bytes()


def holed_png():
    canvas = Canvas(fill=(100, 100, 100))
    canvas.set(3, 3, (0, 0, 0, 0))
    return canvas.png_bytes()


class BlockFolderTest(unittest.TestCase):
    """A two-block content folder (alpha, the unbreakable one, and beta), broken one
    way at a time."""

    def build(self, root, *, flags=None, alpha_flags=None, model=None, texture=None, cube=None):
        ns = "vellmora"
        for name in ("alpha", "beta"):
            if name == "alpha":
                definition = alpha_flags if alpha_flags is not None else {"unbreakable": True}
            else:
                definition = flags if flags is not None else {}
            write(root, f"data/{ns}/block/{name}.json", definition)
            own = {"parent": "block/cube_all", "textures": {"all": f"block/{name}"}}
            write(root, f"assets/{ns}/models/block/{name}.json", model if (model and name == "beta") else own)
            write(root, f"assets/{ns}/textures/block/{name}.png", texture if (texture and name == "beta") else opaque_png())
        write(root, f"assets/{ns}/models/block/cube.json", cube or CUBE)
        write(root, f"assets/{ns}/models/block/cube_all.json", blocks.PARENT_MODELS["block/cube_all"])

    def test_valid_folder(self):
        with tempfile.TemporaryDirectory() as root:
            self.build(root)
            self.assertEqual(check_blocks(root, ["alpha"]), [(2, "alpha"), (3, "beta")])

    def test_broken_folders(self):
        leaky = copy.deepcopy(CUBE)
        leaky["elements"][0]["faces"]["up"]["cullable"] = False
        cases = [
            ("missing texture variable", {"model": {"parent": "block/cube_all", "textures": {"side": "block/beta"}}}),
            ("missing parent", {"model": {"parent": "block/nowhere", "textures": {"all": "block/beta"}}}),
            ("missing texture file", {"model": {"parent": "block/cube_all", "textures": {"all": "block/gamma"}}}),
            ("model draws nothing", {"model": {"textures": {"all": "block/beta"}}}),
            ("holes in an opaque block", {"texture": holed_png()}),
            ("texture not 16 x 16", {"texture": Canvas(8, 8, (1, 1, 1)).png_bytes()}),
            ("non-boolean flag", {"flags": {"solid": 1}}),
            ("unknown flag", {"flags": {"transparant": True}}),
            ("full cube face not cullable", {"cube": leaky}),
            ("no unbreakable block: the block at id 2 is out of the wheel's reach", {"alpha_flags": {}}),
            ("a second unbreakable block would be held at start", {"flags": {"unbreakable": True}}),
            ("display name not a string", {"flags": {"name": 7}}),
            ("display name empty", {"flags": {"name": ""}}),
            ("display name blank", {"flags": {"name": "   "}}),
            ("display name too long", {"flags": {"name": "é" * 25}}),
            ("display name with a line break", {"flags": {"name": "Two\nlines"}}),
            ("display name with a C1 control", {"flags": {"name": "Odd\u0085"}}),
        ]
        for name, broken in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                self.build(root, **broken)
                with self.assertRaises(ContentError):
                    check_blocks(root, ["alpha"])

    def test_unbreakable_block_takes_id_two_wherever_it_sorts(self):
        with tempfile.TemporaryDirectory() as root:
            self.build(root, alpha_flags={}, flags={"unbreakable": True})
            self.assertEqual(check_blocks(root, ["alpha"]), [(2, "beta"), (3, "alpha")])

    def test_display_names_the_game_shows(self):
        for name in ("Oak log", "é" * 24, "Сосна", "松"):
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                self.build(root, flags={"name": name})
                check_blocks(root, ["alpha"])

    def test_holes_allowed_in_transparent_blocks(self):
        with tempfile.TemporaryDirectory() as root:
            self.build(root, flags={"transparent": True}, texture=holed_png())
            check_blocks(root, ["alpha"])

    def test_required_block_missing(self):
        with tempfile.TemporaryDirectory() as root:
            self.build(root)
            with self.assertRaises(ContentError):
                check_blocks(root, ["alpha", "stone"])


class BlockTableTest(unittest.TestCase):
    def test_bedrock_sits_below_the_wheel_and_a_building_block_is_held_at_start(self):
        by_id = {i: n for n, i in blocks.block_ids().items()}
        self.assertEqual(by_id[2], "bedrock")
        held = blocks.flags_of(by_id[3])
        self.assertTrue(held["solid"])
        self.assertFalse(held["unbreakable"])
        self.assertFalse(held["transparent"])

    def test_readme_id_table_is_current(self):
        """The README's id table is written by hand; it must follow the block list."""
        import re

        with open(os.path.join(HERE, "README.md"), encoding="utf-8") as f:
            text = f.read()
        listed = {}
        for row in re.findall(r"^\|.*\|$", text, re.MULTILINE):
            cells = [c.strip() for c in row.strip("|").split("|")]
            for id_cell, name_cell in zip(cells[0::2], cells[1::2]):
                if id_cell.isdigit():
                    listed[int(id_cell)] = name_cell.split(" ")[0]
        self.assertEqual(listed, {i: n for n, i in blocks.block_ids().items()})


if __name__ == "__main__":
    unittest.main()
