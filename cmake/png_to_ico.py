#!/usr/bin/env python3
"""Wraps one PNG image into an icon file (Windows Vista and later read PNG inside icons).

Usage: png_to_ico.py IN.png OUT.ico
"""
import struct
import sys


def main(src, dst):
    png = open(src, 'rb').read()
    if png[:8] != b'\x89PNG\r\n\x1a\n' or png[12:16] != b'IHDR':
        sys.exit(f'{src}: not a PNG image')
    width, height = struct.unpack('>II', png[16:24])
    # One image: 256 pixels and more are written as 0; 32 bits per pixel; data at offset 22.
    header = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', width if width < 256 else 0, height if height < 256 else 0,
                        0, 0, 1, 32, len(png), 6 + 16)
    data = header + entry + png
    try:
        if open(dst, 'rb').read() == data:
            return
    except OSError:
        pass
    open(dst, 'wb').write(data)


if __name__ == '__main__':
    main(*sys.argv[1:])
