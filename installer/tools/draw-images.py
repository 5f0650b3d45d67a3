#!/usr/bin/env python3
"""Draws the page set's images into installer/img/ (run after changing a picture; the results are committed)."""
import math
import os
import sys

from PIL import Image, ImageDraw

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "img")
SS = 4  # supersampling factor for smooth edges

# Palette shared by the window background and the pictures.
BAND_TOP = (23, 118, 186)
BAND_BOTTOM = (18, 98, 160)
PAGE_TOP = (236, 244, 250)
PAGE_BOTTOM = (255, 255, 255)
ACCENT = (26, 128, 196)
ACCENT_DARK = (16, 86, 140)
GREEN = (46, 160, 67)
GREY = (150, 160, 170)
WHITE = (255, 255, 255)


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def canvas(w, h, fill=(0, 0, 0, 0)):
    """A supersampled RGBA canvas and its drawing context."""
    im = Image.new("RGBA", (w * SS, h * SS), fill)
    return im, ImageDraw.Draw(im)


def shrink(im, w, h):
    return im.resize((w, h), Image.LANCZOS)


def s(*v):
    """Scales coordinates to the supersampled canvas."""
    return [x * SS for x in v]


def save(im, name):
    path = os.path.join(OUT, name)
    im.save(path, optimize=True)
    print(path, im.size, im.mode)


def title_glyph(kind):
    """26 x 26 window button: a light glyph on transparent ground."""
    im, d = canvas(26, 26, (255, 255, 255, 0))
    d.ellipse(s(1, 1, 25, 25), fill=(255, 255, 255, 56))
    width = int(2.2 * SS)
    if kind == "close":
        d.line(s(8, 8, 18, 18), fill=WHITE + (255,), width=width)
        d.line(s(18, 8, 8, 18), fill=WHITE + (255,), width=width)
    else:
        d.line(s(7.5, 16, 18.5, 16), fill=WHITE + (255,), width=width)
    return shrink(im, 26, 26)


def main():
    os.makedirs(OUT, exist_ok=True)
    save(title_glyph("close"), "main_title_close_Focus.png")
    save(title_glyph("minimize"), "main_title_minimize_Focus.png")


if __name__ == "__main__":
    sys.exit(main())
