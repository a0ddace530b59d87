#!/usr/bin/env python3
"""Regenerates the game's content set under resources/.

    python3 tools/content/generate.py           # rewrite resources/
    python3 tools/content/generate.py --check   # regenerate into a temp folder and
                                                # compare with resources/, byte by byte

The output is deterministic: fixed seeds, no timestamps, a fixed Ogg serial.
Everything is validated (models resolved, textures checked, font and sound
inspected) before resources/ is touched.
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
RESOURCES = os.path.join(REPO, "resources")
SYSTEM_PYTHON = "/usr/bin/python3"

try:
    import fontTools  # noqa: F401
except ImportError:
    # A user-installed Python may shadow the one that has python3-fonttools.
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, os.path.abspath(__file__), *sys.argv[1:]])
    sys.exit("generate.py: fontTools is missing (Debian package python3-fonttools)")

sys.path.insert(0, HERE)
sys.dont_write_bytecode = True

import blocks  # noqa: E402
import font  # noqa: E402
import icon  # noqa: E402
import sound  # noqa: E402
import textures  # noqa: E402
import validate  # noqa: E402

NS = "vellmora"


def to_json(value, indent=0):
    """JSON with one key per line but short arrays of numbers on one line."""
    pad = "  " * indent
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [f'{pad}  "{k}": {to_json(v, indent + 1)}' for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, list):
        if all(not isinstance(v, (dict, list)) for v in value):
            return "[" + ", ".join(to_json(v) for v in value) + "]"
        items = [pad + "  " + to_json(v, indent + 1) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, float)):
        return repr(value)
    if isinstance(value, str):
        return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'
    raise TypeError(f"cannot write {value!r} as JSON")


def json_file(value):
    return (to_json(value) + "\n").encode("utf-8")


def content_files():
    """Relative path under resources/ -> file bytes, for the whole content set."""
    files = {}
    for name in blocks.BLOCKS:
        _, model = blocks.BLOCKS[name]
        files[f"data/{NS}/block/{name}.json"] = json_file(blocks.definition_of(name))
        files[f"assets/{NS}/models/block/{name}.json"] = json_file(model)
    for path, model in blocks.PARENT_MODELS.items():
        key = f"assets/{NS}/models/{path}.json"
        if key in files:
            raise ValueError(f"parent model {path} collides with a block's own model")
        files[key] = json_file(model)
    for name in textures.BLOCK_TEXTURES:
        files[f"assets/{NS}/textures/{name}.png"] = textures.paint_block_texture(name).png_bytes()
    files[f"assets/{NS}/textures/crosshair.png"] = textures.crosshair().png_bytes()
    files[f"assets/{NS}/textures/figure.png"] = textures.figure().png_bytes()
    files[f"assets/{NS}/icon.png"] = icon.window_icon()
    files[f"assets/{NS}/fonts/{font.FAMILY}.ttf"] = font.build_font()
    files[f"assets/{NS}/sounds/block.ogg"] = sound.build_sound()
    return files


# Generated files outside resources/, by path from the repository's root: the
# executable's icon, which the Windows build compiles into vellmora.exe.
def build_files():
    return {"tools/windows/vellmora.ico": icon.ico_file()}


def write_tree(root, files):
    for rel, data in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def read_tree(root):
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, root).replace(os.sep, "/")] = f.read()
    return out


def remove_empty_folders(root):
    for folder, subfolders, names in os.walk(root, topdown=False):
        if folder != root and not names and not os.listdir(folder):
            os.rmdir(folder)


def differences(expected, actual):
    lines = []
    for rel in sorted(set(expected) | set(actual)):
        if rel not in actual:
            lines.append(f"missing: {rel}")
        elif rel not in expected:
            lines.append(f"not generated: {rel}")
        elif expected[rel] != actual[rel]:
            lines.append(f"differs: {rel}")
    return lines


def build_and_validate(tmp):
    """Generates into tmp, validates it there, and returns the files."""
    files = content_files()
    # Twice in one process: any state leaking between runs would show here.
    if content_files() != files:
        raise validate.ContentError("two generations in a row differ")
    write_tree(tmp, files)
    ids = validate.check_all(tmp, blocks.REQUIRED_BLOCKS, font.FAMILY)
    validate.check_ico(build_files()["tools/windows/vellmora.ico"], icon.ICO_SIZES)
    if ids != sorted((i, n) for n, i in blocks.block_ids().items()):
        raise validate.ContentError("block id order differs from blocks.block_ids()")
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare a fresh build with resources/")
    parser.add_argument("--resources", default=RESOURCES, help="the content folder (default: resources/)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        try:
            files = build_and_validate(tmp)
        except validate.ContentError as e:
            print(f"generate.py: invalid content: {e}", file=sys.stderr)
            return 1

    if args.check:
        diff = differences(files, read_tree(args.resources) if os.path.isdir(args.resources) else {})
        for rel, data in build_files().items():
            path = os.path.join(REPO, rel)
            if not os.path.isfile(path) or open(path, "rb").read() != data:
                diff.append(f"differs or missing: {rel}")
        for line in diff:
            print(line)
        if diff:
            print(f"generate.py: {len(diff)} file(s) out of date; run tools/content/generate.py", file=sys.stderr)
            return 1
        print(f"generate.py: {len(files)} files match")
        return 0

    # resources/ holds nothing but generated files: a file no longer generated goes.
    stale = set(read_tree(args.resources)) - set(files) if os.path.isdir(args.resources) else set()
    for rel in sorted(stale):
        os.remove(os.path.join(args.resources, rel))
    remove_empty_folders(args.resources)
    write_tree(args.resources, files)
    write_tree(REPO, build_files())
    ids = blocks.block_ids()
    print(f"generate.py: wrote {len(files)} files to {args.resources}")
    print("block ids: " + ", ".join(f"{i} {n}" for n, i in sorted(ids.items(), key=lambda kv: kv[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
