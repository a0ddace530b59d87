#!/usr/bin/env python3
"""Questions about the sound mix that OpenAL's wave output writes while the game runs.

The file grows in real time and its header sizes are only filled in when the
device closes, so the sample data is taken to run from the data chunk to the end
of the file. Positions are in sample frames from the start of the data.
Usage: mix.py COMMAND FILE ARGS...; each command prints one line.

  rate FILE               sample frames per second
  frames FILE             complete sample frames written so far
  peak FILE FROM TO       largest sample magnitude (0 ... 1) in frames [FROM, TO);
                          TO may be "end"
  onset FILE FROM LEVEL   first frame at or after FROM whose magnitude exceeds
                          LEVEL, or "none"
"""

import array
import struct
import sys

PCM, FLOAT, EXTENSIBLE = 1, 3, 0xFFFE


class Mix:
    def __init__(self, path):
        self.path = path
        with open(path, "rb") as f:
            head = f.read(4096)
        if head[:4] != b"RIFF" or head[8:12] != b"WAVE":
            sys.exit(f"{path}: not a WAV file")
        pos, fmt = 12, None
        while True:
            if pos + 8 > len(head):
                sys.exit(f"{path}: no data chunk in the header")
            tag, size = head[pos:pos + 4], struct.unpack_from("<I", head, pos + 4)[0]
            if tag == b"fmt ":
                fmt = head[pos + 8:pos + 8 + size]
            elif tag == b"data":
                self.data_start = pos + 8
                break
            pos += 8 + size + (size & 1)
        if fmt is None:
            sys.exit(f"{path}: no format chunk")
        code, self.channels, self.rate = struct.unpack_from("<HHI", fmt, 0)
        bits = struct.unpack_from("<H", fmt, 14)[0]
        if code == EXTENSIBLE:
            code = struct.unpack_from("<H", fmt, 24)[0]  # first field of the sub-format GUID
        if (code, bits) == (PCM, 16):
            self.typecode, self.scale = "h", 32768.0
        elif (code, bits) == (FLOAT, 32):
            self.typecode, self.scale = "f", 1.0
        else:
            sys.exit(f"{path}: unsupported sample format {code} with {bits} bits")
        self.frame_bytes = self.channels * bits // 8

    def frames(self):
        with open(self.path, "rb") as f:
            f.seek(0, 2)
            return (f.tell() - self.data_start) // self.frame_bytes

    def samples(self, first, last):
        """Magnitudes of the frames [first, last), one per frame (loudest channel)."""
        first, last = max(first, 0), min(last, self.frames())
        if last <= first:
            return []
        with open(self.path, "rb") as f:
            f.seek(self.data_start + first * self.frame_bytes)
            values = array.array(self.typecode, f.read((last - first) * self.frame_bytes))
        if sys.byteorder != "little":
            values.byteswap()
        c = self.channels
        return [max(abs(values[i + k]) for k in range(c)) / self.scale for i in range(0, len(values), c)]


def frame_arg(mix, text):
    return mix.frames() if text == "end" else int(text)


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    cmd, mix, args = argv[0], Mix(argv[1]), argv[2:]
    if cmd == "rate":
        print(mix.rate)
    elif cmd == "frames":
        print(mix.frames())
    elif cmd == "peak":
        values = mix.samples(frame_arg(mix, args[0]), frame_arg(mix, args[1]))
        print(f"{max(values, default=0.0):.5f}")
    elif cmd == "onset":
        first, level = int(args[0]), float(args[1])
        values = mix.samples(first, mix.frames())
        print(next((first + i for i, v in enumerate(values) if v > level), "none"))
    else:
        sys.exit(f"unknown command {cmd}")


if __name__ == "__main__":
    main(sys.argv[1:])
