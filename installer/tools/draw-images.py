#!/usr/bin/python3
"""Draws the page set's images into installer/img/ with Debian's python3-pil (run after changing a picture; the results are committed)."""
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


def vertical_gradient(w, h, top, bottom):
    im = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(im)
    for y in range(h):
        d.line([(0, y), (w, y)], fill=lerp(top, bottom, y / max(1, h - 1)))
    return im


def mark(d, cx, cy, r, ring, fill):
    """The suite's mark: a ring with a small phone inside."""
    d.ellipse(s(cx - r, cy - r, cx + r, cy + r), fill=ring)
    r2 = r * 0.78
    d.ellipse(s(cx - r2, cy - r2, cx + r2, cy + r2), fill=fill)
    pw, ph = r * 0.62, r * 1.0
    d.rounded_rectangle(s(cx - pw / 2, cy - ph / 2, cx + pw / 2, cy + ph / 2),
                        radius=r * 0.14 * SS, fill=ring)
    d.rectangle(s(cx - pw / 2 + r * 0.1, cy - ph / 2 + r * 0.16, cx + pw / 2 - r * 0.1, cy + ph / 2 - r * 0.22),
                fill=fill)


def background():
    """600 x 400 window background: a blue title band of 33 pixels over a light page area."""
    im = vertical_gradient(600, 400, PAGE_TOP, PAGE_BOTTOM).convert("RGBA")
    band = vertical_gradient(600, 33, BAND_TOP, BAND_BOTTOM).convert("RGBA")
    im.paste(band, (0, 0))
    deco, d = canvas(600, 400)
    # Soft circles in the lower corners; kept pale so that text stays readable over them.
    d.ellipse(s(-120, 300, 130, 550), fill=ACCENT + (18,))
    d.ellipse(s(480, 250, 720, 490), fill=ACCENT + (14,))
    d.ellipse(s(520, 330, 640, 450), fill=GREEN + (16,))
    mark(d, 18, 16.5, 10, WHITE + (255,), BAND_TOP + (255,))
    im.alpha_composite(shrink(deco, 600, 400))
    return im.convert("RGB")


def phone(d, x, y, w, h, body, screen):
    d.rounded_rectangle(s(x, y, x + w, y + h), radius=int(w * 0.16 * SS), fill=body)
    m = w * 0.09
    d.rounded_rectangle(s(x + m, y + h * 0.11, x + w - m, y + h * 0.84), radius=int(w * 0.04 * SS), fill=screen)
    cx = x + w / 2
    d.ellipse(s(cx - w * 0.07, y + h * 0.875, cx + w * 0.07, y + h * 0.875 + w * 0.14), fill=screen)
    d.rounded_rectangle(s(cx - w * 0.14, y + h * 0.05, cx + w * 0.14, y + h * 0.05 + w * 0.05),
                        radius=int(w * 0.02 * SS) or 1, fill=screen)


def loading_frames():
    """176 x 212 animation: a phone whose screen shows a turning ring of dots."""
    matte = PAGE_TOP
    frames = []
    n = 12
    for f in range(n):
        im, d = canvas(176, 212, matte + (255,))
        phone(d, 38, 6, 100, 200, ACCENT + (255,), WHITE + (255,))
        cx, cy = 88, 106
        for k in range(n):
            a = 2 * math.pi * k / n - math.pi / 2
            age = (f - k) % n  # 0 = the newest dot
            t = 1 - age / n
            col = lerp(PAGE_TOP, ACCENT, 0.15 + 0.85 * t)
            r = 3 + 3.2 * t
            px, py = cx + 30 * math.cos(a), cy + 30 * math.sin(a)
            d.ellipse(s(px - r, py - r, px + r, py + r), fill=col + (255,))
        frame = shrink(im, 176, 212).convert("RGB")
        frames.append(frame)
    # One shared palette; the matte colour becomes the transparent index.
    pal_src = Image.new("RGB", (176, 212 * n))
    for i, fr in enumerate(frames):
        pal_src.paste(fr, (0, 212 * i))
    pal = pal_src.quantize(colors=255, method=Image.MEDIANCUT, dither=Image.NONE)
    out = [fr.quantize(palette=pal, dither=Image.NONE) for fr in frames]
    tindex = out[0].getpixel((0, 0))
    return out, tindex


def offer_picture():
    """80 x 98 new-version picture: a phone with a green arrow badge."""
    im, d = canvas(80, 98)
    phone(d, 8, 2, 52, 92, ACCENT + (255,), WHITE + (255,))
    d.rectangle(s(16, 26, 52, 30), fill=ACCENT + (90,))
    d.rectangle(s(16, 36, 46, 40), fill=ACCENT + (70,))
    d.rectangle(s(16, 46, 50, 50), fill=ACCENT + (70,))
    cx, cy, r = 58, 70, 19
    d.ellipse(s(cx - r, cy - r, cx + r, cy + r), fill=WHITE + (255,))
    r -= 2.5
    d.ellipse(s(cx - r, cy - r, cx + r, cy + r), fill=GREEN + (255,))
    d.polygon(s(cx, cy - 11, cx + 9, cy - 1, cx + 3.5, cy - 1, cx + 3.5, cy + 10, cx - 3.5, cy + 10, cx - 3.5, cy - 1,
                cx - 9, cy - 1), fill=WHITE + (255,))
    return shrink(im, 80, 98)


def logo_picture():
    """114 x 192 logo of the settings and error pages: a phone showing the suite's mark."""
    im, d = canvas(114, 192)
    phone(d, 7, 2, 100, 188, ACCENT_DARK + (255,), (244, 249, 253, 255))
    mark(d, 57, 90, 30, ACCENT + (255,), (244, 249, 253, 255))
    d.rounded_rectangle(s(27, 134, 87, 140), radius=3 * SS, fill=ACCENT + (120,))
    d.rounded_rectangle(s(37, 146, 77, 151), radius=2 * SS, fill=ACCENT + (80,))
    return shrink(im, 114, 192)


def radio(checked):
    im, d = canvas(14, 14)
    d.ellipse(s(0.5, 0.5, 13.5, 13.5), fill=(120, 130, 140, 255))
    d.ellipse(s(1.7, 1.7, 12.3, 12.3), fill=WHITE + (255,))
    if checked:
        d.ellipse(s(4, 4, 10, 10), fill=ACCENT + (255,))
    return shrink(im, 14, 14)


def arrow():
    """100 x 100 banner arrow: a chevron in a translucent circle."""
    im, d = canvas(100, 100)
    d.ellipse(s(10, 10, 90, 90), fill=(0, 0, 0, 70))
    d.line(s(58, 30, 38, 50), fill=WHITE + (255,), width=8 * SS)
    d.line(s(38, 50, 58, 70), fill=WHITE + (255,), width=8 * SS)
    d.ellipse(s(34, 46, 42, 54), fill=WHITE + (255,))
    return shrink(im, 100, 100)


def main():
    os.makedirs(OUT, exist_ok=True)
    save(title_glyph("close"), "main_title_close_Focus.png")
    save(title_glyph("minimize"), "main_title_minimize_Focus.png")
    save(background(), "start_background.png")
    save(offer_picture(), "main.png")
    save(logo_picture(), "main_logo.png")
    save(radio(True), "radiobutton_CheckedEnable.png")
    save(radio(False), "radiobutton_UnCheckedEnable.png")
    save(arrow(), "arrow.png")
    frames, tindex = loading_frames()
    path = os.path.join(OUT, "ic_loading_01.gif")
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=80, loop=0,
                   transparency=tindex, disposal=2, optimize=False)
    print(path, frames[0].size, len(frames), "frames")


if __name__ == "__main__":
    sys.exit(main())
