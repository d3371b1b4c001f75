#!/usr/bin/env python3
"""Draws Vizor's button strips and icon.

Usage: scripts/draw_art.py [RESDIR [ICONDIR]]

RESDIR (default ui/res) gets the button strips and the 32 x 32 window icon as
XPM files, which the program compiles in, each also drawn at two and three
times its size (NAME_2x.xpm, NAME_3x.xpm) for screens of more pixels per inch:
the same shapes at the finer grid, round edges round and diagonals smooth. ICONDIR (default data/icons/hicolor)
gets the desktop icon, the same picture, in the layout of the hicolor theme:
NxN/apps/ICON_NAME.png at every size the desktop asks for and
scalable/apps/ICON_NAME.svg, ICON_NAME being the AppStream component id.

Every pixel is computed from the shapes below, so the pictures can be redrawn
after a tweak without a paint program. Standard library only.
"""

import math
import os
import struct
import sys
import zlib

ICON_NAME = "io.github.vizor.vizor"  # the desktop icon's name: the component id

W, H = 22, 17          # one button image
FRAMES = 4             # up, disabled, clicked, down

# The lens of the button glass: 11 px across, x 2..12, y 1..11.
LENS_CX, LENS_CY, LENS_R = 7, 6, 5.5
SPOT = {(5, 4), (6, 4), (5, 5)}

# Up-state palette.
NAVY = (22, 30, 72)
GLASS_DARK = (70, 86, 114)
GLASS_LIGHT = (158, 174, 198)
SPOT_BLUE = (168, 206, 240)
GLINT = (250, 252, 255)
PLUS_RED = (179, 119, 119)
MINUS_BLUE = (123, 160, 176)
MINUS_EDGE = (72, 104, 122)
INK = (15, 15, 25)

# Disabled palette: the same shapes, washed out towards the light.
PALE_OUTLINE = (160, 168, 188)
PALE_GLASS_DARK = (200, 206, 216)
PALE_GLASS_LIGHT = (226, 230, 237)
PALE_SPOT = (242, 245, 250)
PALE_PLUS = (222, 196, 196)
PALE_MINUS = (200, 214, 222)
PALE_MINUS_EDGE = (172, 190, 202)
PALE_INK = (176, 188, 206)


def lerp(a, b, t):
    return tuple(round(p + (q - p) * t) for p, q in zip(a, b))


def in_lens(x, y):
    return (x - LENS_CX) ** 2 + (y - LENS_CY) ** 2 <= LENS_R ** 2


def lens_outline(x, y):
    # A lens pixel with a 4-neighbour outside: a thin, 8-connected ring.
    return in_lens(x, y) and not all(
        in_lens(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))


def in_handle(x, y):
    # Three diagonals wide, from just off the lens's lower right to (16, 15);
    # the side diagonals stop one short, which rounds the tip.
    d, s = x - y, x + y
    if d == 1:
        return 21 <= s <= 31
    if d in (0, 2):
        return 22 <= s <= 30
    return False


def draw_glass(img, pal, glint):
    """The magnifying glass; pal = (outline, dark, light, spot)."""
    outline, dark, light, spot = pal
    for y in range(H):
        for x in range(W):
            if lens_outline(x, y) or (in_handle(x, y) and not in_lens(x, y)):
                img[y][x] = outline
            elif in_lens(x, y):
                if (x, y) in SPOT:
                    img[y][x] = GLINT if glint else spot
                else:
                    # Shade along the upper-left to lower-right diagonal;
                    # the interior spans |dx| + |dy| <= 6, four tones.
                    t = ((x - LENS_CX) + (y - LENS_CY) + 6) / 12
                    img[y][x] = lerp(dark, light, round(t * 3) / 3)


def draw_plus(img, colour):
    for y in range(2, 10):
        for x in range(13, 19):
            if 15 <= x <= 16 or 5 <= y <= 6:
                img[y][x] = colour


def draw_minus(img, fill, edge):
    for y in range(4, 8):
        for x in range(13, 20):
            border = x in (13, 19) or y in (4, 7)
            img[y][x] = edge if border else fill


# "1:1": two ones with a flag at the top left of a 2-px stem, and a colon.
ONE_ROWS = [".###",
            "####",
            "..##"]


def draw_one_to_one(img, colour):
    def one(x0):
        for y in range(3, 13):
            row = ONE_ROWS[min(y - 3, 2)]
            for i, c in enumerate(row):
                if c == "#":
                    img[y][x0 + i] = colour

    one(3)
    one(14)
    for y0 in (6, 11):
        for y in (y0, y0 + 1):
            for x in (9, 10):
                img[y][x] = colour


def blank():
    # None marks the background until the strip is checked and filled.
    return [[None] * W for _ in range(H)]


def glass_strip(extra):
    """Strip for zoom in / zoom out; extra(img, disabled) draws the sign."""
    up = blank()
    draw_glass(up, (NAVY, GLASS_DARK, GLASS_LIGHT, SPOT_BLUE), glint=False)
    extra(up, False)
    off = blank()
    draw_glass(off, (PALE_OUTLINE, PALE_GLASS_DARK, PALE_GLASS_LIGHT, PALE_SPOT), glint=False)
    extra(off, True)
    hit = blank()
    draw_glass(hit, (NAVY, GLASS_DARK, GLASS_LIGHT, SPOT_BLUE), glint=True)
    extra(hit, False)
    return [up, off, hit, up]


def one_to_one_strip():
    up = blank()
    draw_one_to_one(up, INK)
    off = blank()
    draw_one_to_one(off, PALE_INK)
    # Nothing on this button glints: the clicked image is the up image.
    return [up, off, up, up]


def join(frames):
    return [sum((f[y] for f in frames), []) for y in range(len(frames[0]))]


# ------------------------------------------------- the buttons at 2x and 3x
#
# The same design on a grid SCALE times finer. A shape is a test of a point in
# the 1x picture's pixel-centre coordinates (pixel x of the 1x picture is the
# point x), so a pixel of the finer grid is inside where its centre is: the
# straight edges fall where the 1x edges fall, and the lens, the glint, the
# handle and the flags of the ones are drawn at the finer grid's own pixels.

def centres(scale):
    """Per pixel of the finer grid, its centre in 1x coordinates."""
    return [(x, y, (x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5)
            for y in range(H * scale) for x in range(W * scale)]


def blank_at(scale):
    return [[None] * (W * scale) for _ in range(H * scale)]


def draw_glass_at(img, scale, pal, glint):
    outline, dark, light, spot = pal
    # A 1x pixel is in the lens when its centre is within 5.5 of the lens
    # centre, so the lens reaches 6 there; a finer pixel is in where its own
    # centre is within 6 less half its width. The outline is one 1x pixel wide.
    r = 6 - 0.5 / scale
    tones = 3 * scale
    half = 1.5 / math.sqrt(2) + 0.25 * (1 - 1 / scale)
    for x, y, px, py in centres(scale):
        d = math.hypot(px - LENS_CX, py - LENS_CY)
        if d <= r:
            if d > r - 1:
                img[y][x] = outline
            elif math.hypot(px - 5.35, py - 4.35) <= 0.85:
                img[y][x] = GLINT if glint else spot
            else:
                t = ((px - LENS_CX) + (py - LENS_CY) + 6) / 12
                img[y][x] = lerp(dark, light, min(1, max(0, round(t * tones) / tones)))
        elif seg_dist(px, py, (LENS_CX, LENS_CY), (16, 15)) <= half:
            img[y][x] = outline


def draw_plus_at(img, scale, colour):
    for x, y, px, py in centres(scale):
        if 12.5 <= px < 18.5 and 1.5 <= py < 9.5 and (14.5 <= px < 16.5 or 4.5 <= py < 6.5):
            img[y][x] = colour


def draw_minus_at(img, scale, fill, edge):
    for x, y, px, py in centres(scale):
        if 12.5 <= px < 19.5 and 3.5 <= py < 7.5:
            border = px < 13.5 or px >= 18.5 or py < 4.5 or py >= 6.5
            img[y][x] = edge if border else fill


def draw_one_to_one_at(img, scale, colour):
    for x, y, px, py in centres(scale):
        for x0 in (3, 14):
            cx, ry = px - x0, py - 3
            stem = 1.5 <= cx < 3.5 and -0.5 <= ry < 9.5
            # The flag: the 1x pixels left of the stem's top, cut along the
            # diagonal through their corners.
            flag = -0.5 <= cx < 1.5 and -0.5 <= ry < 1.5 and (cx + 0.5) + (ry + 0.5) > 1
            if stem or flag:
                img[y][x] = colour
        for y0 in (6, 11):
            if math.hypot(px - 9.5, py - (y0 + 0.5)) <= 1.0:
                img[y][x] = colour


def glass_strip_at(scale, extra):
    frames = []
    for pal, glint in (((NAVY, GLASS_DARK, GLASS_LIGHT, SPOT_BLUE), False),
                       ((PALE_OUTLINE, PALE_GLASS_DARK, PALE_GLASS_LIGHT, PALE_SPOT), False),
                       ((NAVY, GLASS_DARK, GLASS_LIGHT, SPOT_BLUE), True)):
        img = blank_at(scale)
        draw_glass_at(img, scale, pal, glint)
        extra(img, scale, pal[0] == PALE_OUTLINE)
        frames.append(img)
    return frames + [frames[0]]


def one_to_one_strip_at(scale):
    up = blank_at(scale)
    draw_one_to_one_at(up, scale, INK)
    off = blank_at(scale)
    draw_one_to_one_at(off, scale, PALE_INK)
    return [up, off, up, up]


# ---------------------------------------------------------------- the icon

# The picture is designed on the 32 x 32 grid of the window icon, in pixel-edge
# coordinates (pixel x covers x to x + 1): a lens over pixels 1..21 with a rim
# 3 px wide, a handle 6 px thick whose tip reaches pixel 30. Other sizes scale
# the design but round the lens and the widths to whole pixels, so that a small
# icon keeps crisp edges instead of being a blurred copy.
ICON = 32
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
LENS_LEFT = 1.0
LENS_D = 21.0
RIM = 3.0
HIGHLIGHT = 1.6                  # the band just inside the rim ...
HIGHLIGHT_ARC = (-172.0, -100.0)  # ... between these angles (degrees, y down)
HANDLE_R = 3.0                   # half the handle's thickness
HANDLE_EDGE = 1.0                # its lighter border
HANDLE_MARGIN = 1.0              # from the handle's tip to the corner

ICON_NAVY = (14, 24, 72)
ICON_RIM_LIT = (34, 52, 120)    # the rim catches a little light at upper left
ICON_GLASS_DARK = (22, 52, 130)
ICON_GLASS_LIGHT = (98, 148, 220)
ICON_HIGHLIGHT = (176, 208, 240)
ICON_HANDLE_EDGE = (70, 112, 196)


class IconGeometry:
    """The design at one size, in that size's pixels (edge coordinates)."""

    def __init__(self, size):
        s = size / ICON
        left = round(LENS_LEFT * s)
        self.r = round(LENS_D * s) / 2
        self.c = left + self.r                   # the lens centre, on the diagonal
        self.rim = max(1, round(RIM * s))
        self.highlight = max(1.0, HIGHLIGHT * s)
        self.handle_r = max(1.5, round(HANDLE_R * s))
        self.handle_core = self.handle_r - max(1, round(HANDLE_EDGE * s))
        # The handle runs from the lens centre, hidden under the lens, to a
        # round end that stops the margin short of the bottom-right corner.
        self.handle_end = size - round(HANDLE_MARGIN * s) - self.handle_r


def seg_dist(px, py, a, b):
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - ax - t * vx, py - ay - t * vy)


def icon_sample(g, px, py):
    """Colour at a point, or None outside the picture."""
    dx, dy = px - g.c, py - g.c
    d = math.hypot(dx, dy)
    if d <= g.r:
        # Diagonal position, -1 at upper left to +1 at lower right.
        u = (dx + dy) / (math.sqrt(2) * g.r)
        if d > g.r - g.rim:
            return lerp(ICON_RIM_LIT, ICON_NAVY, min(1.0, (u + 1) / 1.2))
        ang = math.degrees(math.atan2(dy, dx))
        if d > g.r - g.rim - g.highlight and HIGHLIGHT_ARC[0] <= ang <= HIGHLIGHT_ARC[1]:
            return ICON_HIGHLIGHT
        # The glass spans |u| < 0.71; shade it end to end.
        return lerp(ICON_GLASS_DARK, ICON_GLASS_LIGHT, min(1.0, max(0.0, (u + 0.75) / 1.5)))
    h = seg_dist(px, py, (g.c, g.c), (g.handle_end, g.handle_end))
    if h <= g.handle_core:
        return ICON_NAVY
    if h <= g.handle_r:
        return ICON_HANDLE_EDGE
    return None


def sample_icon(size, sub):
    """Per pixel, the colours of the sub x sub samples that fall on the picture."""
    g = IconGeometry(size)
    offs = [(i + 0.5) / sub for i in range(sub)]
    return [[[c for c in (icon_sample(g, x + ox, y + oy) for oy in offs for ox in offs) if c]
             for x in range(size)] for y in range(size)]


def mean(colours):
    n = len(colours)
    return tuple(sum(c[k] for c in colours) / n for k in range(3))


def draw_icon(size=ICON):
    """The window icon: size x size (32, or 64 and 96 for 2x and 3x) with a
    1-bit mask, for XPM."""
    sub = 4
    img = [[None] * size for _ in range(size)]
    for y, row in enumerate(sample_icon(size, sub)):
        for x, hits in enumerate(row):
            # The mask is 1 bit: a pixel is drawn when it is mostly covered,
            # and takes the mean of what covers it.
            if 2 * len(hits) >= sub * sub:
                # Snap to a coarse grid to keep the colour table small.
                img[y][x] = tuple(min(255, int(round(v / 4)) * 4) for v in mean(hits))
    return img


def draw_icon_rgba(size):
    """The desktop icon at one size: coverage becomes alpha, colours stay exact."""
    sub = 8 if size <= 64 else 4
    rows = []
    for row in sample_icon(size, sub):
        out = []
        for hits in row:
            if hits:
                alpha = round(255 * len(hits) / (sub * sub))
                out.append(tuple(round(v) for v in mean(hits)) + (alpha,))
            else:
                out.append((0, 0, 0, 0))
        rows.append(out)
    return rows


def icon_svg():
    """The same design as vector shapes on the 32-unit grid."""
    g = IconGeometry(ICON)

    def num(v):
        return ("%.3f" % v).rstrip("0").rstrip(".")

    def rgb(c):
        return "#%02x%02x%02x" % c

    # A point at diagonal position u (as in icon_sample) lies on this line:
    # the gradients run from u = -1 to u = +1.
    k = g.r / math.sqrt(2)
    ends = f'x1="{num(g.c - k)}" y1="{num(g.c - k)}" x2="{num(g.c + k)}" y2="{num(g.c + k)}"'
    mid = g.r - g.rim - g.highlight / 2
    a0, a1 = (math.radians(a) for a in HIGHLIGHT_ARC)
    arc = (f"M {num(g.c + mid * math.cos(a0))} {num(g.c + mid * math.sin(a0))} "
           f"A {num(mid)} {num(mid)} 0 0 1 {num(g.c + mid * math.cos(a1))} {num(g.c + mid * math.sin(a1))}")
    handle = f'x1="{num(g.c)}" y1="{num(g.c)}" x2="{num(g.handle_end)}" y2="{num(g.handle_end)}"'
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!-- Vizor's icon; written by scripts/draw_art.py, which draws the bitmaps too. -->
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <title>Vizor</title>
  <defs>
    <linearGradient id="rim" gradientUnits="userSpaceOnUse" {ends}>
      <stop offset="0" stop-color="{rgb(ICON_RIM_LIT)}"/>
      <stop offset="0.6" stop-color="{rgb(ICON_NAVY)}"/>
    </linearGradient>
    <linearGradient id="glass" gradientUnits="userSpaceOnUse" {ends}>
      <stop offset="0.125" stop-color="{rgb(ICON_GLASS_DARK)}"/>
      <stop offset="0.875" stop-color="{rgb(ICON_GLASS_LIGHT)}"/>
    </linearGradient>
  </defs>
  <line {handle} stroke="{rgb(ICON_HANDLE_EDGE)}" stroke-width="{num(2 * g.handle_r)}" stroke-linecap="round"/>
  <line {handle} stroke="{rgb(ICON_NAVY)}" stroke-width="{num(2 * g.handle_core)}" stroke-linecap="round"/>
  <circle cx="{num(g.c)}" cy="{num(g.c)}" r="{num(g.r)}" fill="url(#rim)"/>
  <circle cx="{num(g.c)}" cy="{num(g.c)}" r="{num(g.r - g.rim)}" fill="url(#glass)"/>
  <path d="{arc}" fill="none" stroke="{rgb(ICON_HIGHLIGHT)}" stroke-width="{num(g.highlight)}"/>
</svg>
"""


# ---------------------------------------------------------------- XPM output

# Printable characters that need no escaping inside a C string.
CHARS = (".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
         "+@$%&*=-;:>,<1/()[]_^~!{}|'`")


def to_xpm(name, rows, first=None):
    """rows: list of rows of (r, g, b) or None (transparent)."""
    colours = [first] if first is not None else []
    for row in rows:
        for c in row:
            if c not in colours:
                colours.append(c)
    cpp = 1
    while len(CHARS) ** cpp < len(colours):
        cpp += 1

    def code(i):
        s = ""
        for _ in range(cpp):
            s = CHARS[i % len(CHARS)] + s
            i //= len(CHARS)
        return s

    # A blank stands for "None"; the drawn colours take the other characters.
    solid = [c for c in colours if c is not None]
    codes = {c: code(i) for i, c in enumerate(solid)}
    codes[None] = " " * cpp
    lines = ["/* XPM */", f"static const char* {name}[] = {{",
             f'"{len(rows[0])} {len(rows)} {len(colours)} {cpp}",']
    for c in colours:
        value = "None" if c is None else "#%02X%02X%02X" % c
        lines.append(f'"{codes[c]} c {value}",')
    for i, row in enumerate(rows):
        tail = "," if i + 1 < len(rows) else ""
        lines.append('"' + "".join(codes[c] for c in row) + '"' + tail)
    lines.append("};")
    return "\n".join(lines) + "\n"


def to_png(rows):
    """rows: list of rows of (r, g, b, a); 8-bit RGBA, unfiltered."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + bytes(v for px in row for v in px) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def fill_strip(rows, bg, scale=1):
    """Checks a drawn strip and paints its background in the key colour."""
    assert len(rows) == H * scale and all(len(r) == W * FRAMES * scale for r in rows)
    # The key colour is read back from the bottom-left pixel, and wherever it
    # occurs the button face shows through, so no shape may use it.
    assert rows[-1][0] is None
    assert all(c != bg for r in rows for c in r)
    return [[bg if c is None else c for c in r] for r in rows]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "ui", "res")
    icons = (sys.argv[2] if len(sys.argv) > 2
             else os.path.join(here, "..", "data", "icons", "hicolor"))
    os.makedirs(out, exist_ok=True)

    bg_in = (116, 119, 125)
    bg_other = (116, 119, 124)

    def plus(img, off):
        draw_plus(img, PALE_PLUS if off else PLUS_RED)

    def minus(img, off):
        if off:
            draw_minus(img, PALE_MINUS, PALE_MINUS_EDGE)
        else:
            draw_minus(img, MINUS_BLUE, MINUS_EDGE)

    strips = {
        "zoom_in": (join(glass_strip(plus)), bg_in),
        "original_size": (join(one_to_one_strip()), bg_other),
        "zoom_out": (join(glass_strip(minus)), bg_other),
    }
    for name, (drawn, bg) in strips.items():
        rows = fill_strip(drawn, bg)
        with open(os.path.join(out, name + ".xpm"), "w") as f:
            f.write(to_xpm(name + "_xpm", rows, first=bg))

    with open(os.path.join(out, "vizor.xpm"), "w") as f:
        f.write(to_xpm("vizor_xpm", draw_icon(), first=None))

    def plus_at(img, scale, off):
        draw_plus_at(img, scale, PALE_PLUS if off else PLUS_RED)

    def minus_at(img, scale, off):
        if off:
            draw_minus_at(img, scale, PALE_MINUS, PALE_MINUS_EDGE)
        else:
            draw_minus_at(img, scale, MINUS_BLUE, MINUS_EDGE)

    for scale in (2, 3):
        strips = {
            "zoom_in": (join(glass_strip_at(scale, plus_at)), bg_in),
            "original_size": (join(one_to_one_strip_at(scale)), bg_other),
            "zoom_out": (join(glass_strip_at(scale, minus_at)), bg_other),
        }
        for name, (drawn, bg) in strips.items():
            rows = fill_strip(drawn, bg, scale)
            with open(os.path.join(out, f"{name}_{scale}x.xpm"), "w") as f:
                f.write(to_xpm(f"{name}_{scale}x_xpm", rows, first=bg))
        with open(os.path.join(out, f"vizor_{scale}x.xpm"), "w") as f:
            f.write(to_xpm(f"vizor_{scale}x_xpm", draw_icon(ICON * scale), first=None))

    for size in ICON_SIZES:
        folder = os.path.join(icons, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, ICON_NAME + ".png"), "wb") as f:
            f.write(to_png(draw_icon_rgba(size)))
    folder = os.path.join(icons, "scalable", "apps")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ICON_NAME + ".svg"), "w") as f:
        f.write(icon_svg())


if __name__ == "__main__":
    main()
