"""The block sound: a short, dull "thock" for breaking and placing blocks.

Synthesised as a low knock whose pitch drops quickly, under a burst of
low-passed noise, then encoded with oggenc. oggenc is given a fixed stream serial
number, so the same samples always give the same file.
"""

import math
import os
import shutil
import subprocess
import tempfile
import wave

from pixels import Rng

RATE = 44100
DURATION = 0.16  # seconds
OGG_SERIAL = 20240101
OGG_QUALITY = 4


def synthesise():
    """Returns the mono samples as floats in [-1, 1]."""
    rng = Rng(0xB10C)
    n = int(RATE * DURATION)
    # One-pole low-pass around 1.1 kHz turns white noise into a wooden thud.
    alpha = 1.0 - math.exp(-2.0 * math.pi * 1100.0 / RATE)
    low = 0.0
    phase = 0.0
    out = []
    for i in range(n):
        t = i / RATE
        white = rng.uniform() * 2.0 - 1.0
        low += alpha * (white - low)
        # The knock starts near 300 Hz and settles at 150 Hz within a few ms.
        freq = 150.0 * (1.0 + 1.0 * math.exp(-t / 0.010))
        phase += 2.0 * math.pi * freq / RATE
        knock = math.sin(phase) * math.exp(-t / 0.032)
        thud = low * math.exp(-t / 0.020) * 2.2
        click = white * math.exp(-t / 0.0015) * 0.25
        s = 0.65 * knock + thud + click
        # A short attack and release keep the edges from clicking.
        s *= min(1.0, t / 0.0012) * min(1.0, (DURATION - t) / 0.02)
        out.append(s)
    peak = max(abs(s) for s in out)
    return [s * 0.85 / peak for s in out]


def write_wav(path, samples):
    frames = bytearray()
    for s in samples:
        v = max(-32767, min(32767, int(round(s * 32767))))
        frames += v.to_bytes(2, "little", signed=True)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


def build_sound():
    """Returns the bytes of block.ogg."""
    if shutil.which("oggenc") is None:
        raise RuntimeError("oggenc not found: install vorbis-tools")
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "block.wav")
        ogg = os.path.join(tmp, "block.ogg")
        write_wav(wav, synthesise())
        subprocess.run(
            ["oggenc", "-Q", "-s", str(OGG_SERIAL), "-q", str(OGG_QUALITY), "-o", ogg, wav],
            check=True,
        )
        with open(ogg, "rb") as f:
            return f.read()
