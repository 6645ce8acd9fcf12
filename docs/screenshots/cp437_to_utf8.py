#!/usr/bin/env python3
"""Turns a BBS door's output into what xterm can show: CP437 glyph bytes become
UTF-8, the up and down arrows 0x18 and 0x19 become their glyphs, and ANSI-music
cues (ESC [ | ... SO) are dropped, since xterm would print the music string.
Everything else (escape sequences, sixel data) passes through unchanged.
Reads standard input, writes standard output, unbuffered."""
import os
import sys

GLYPH = {b: bytes([b]).decode("cp437").encode("utf-8") for b in range(0x80, 0x100)}
GLYPH[0x18] = "\u2191".encode("utf-8")
GLYPH[0x19] = "\u2193".encode("utf-8")


def main():
    state = 0  # 0 text, 1 after ESC, 2 after ESC [, 3 inside a music cue
    while True:
        data = os.read(0, 65536)
        if not data:
            return
        out = bytearray()
        for b in data:
            if state == 3:
                if b == 0x0E:
                    state = 0
                continue
            if state == 1:
                if b == 0x5B:
                    state = 2
                    continue
                out += b"\x1b"
                state = 0
            elif state == 2:
                if b == 0x7C:
                    state = 3
                    continue
                out += b"\x1b["
                state = 0
            if b == 0x1B:
                state = 1
                continue
            g = GLYPH.get(b)
            if g is None:
                out.append(b)
            else:
                out += g
        os.write(1, bytes(out))


if __name__ == "__main__":
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        sys.exit(0)
