#!/usr/bin/env python3
"""Answers shots.py and mix.py questions line by line, so that a shell script
pays Python's start-up once instead of on every question.

Each request is one line, the command line of either tool with the tool's name
first and its arguments quoted as by the shell, for example
    shots changed /tmp/a.ppm /tmp/b.ppm --hud
    mix peak /tmp/mix.wav 0 end
Each answer is the one line the tool would print, or "error: ..." if the request
failed. Requests are read until end of input.
"""

import contextlib
import io
import shlex
import sys

import mix
import shots

TOOLS = {"shots": shots.main, "mix": mix.main}


def answer(line):
    words = shlex.split(line)
    if not words or words[0] not in TOOLS:
        return f"error: unknown request {line!r}"
    out = io.StringIO()
    try:
        with contextlib.redirect_stdout(out):
            TOOLS[words[0]](words[1:])
    except SystemExit as stop:  # the tools report bad input by exiting with a message
        return f"error: {stop.code}"
    except Exception as e:  # a broken request must not end the server; the script fails on it
        return f"error: {type(e).__name__}: {e}"
    text = out.getvalue().strip()
    return text if "\n" not in text else f"error: more than one line from {line!r}"


def main():
    for line in sys.stdin:
        print(answer(line.strip()), flush=True)


if __name__ == "__main__":
    main()
