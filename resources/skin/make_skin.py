#!/usr/bin/env python3
"""Draws the launcher's default skin: pure Python 3 (zlib and struct only), deterministic output.

Writes, next to this script:
  -1.png            the 800 x 600 window background, RGBA with real per-pixel alpha
  50.png .. 61.png  first-language pictures of the Full-check (50-52), Start (53-55) and Pause
                    buttons (56-58 pause, 59-61 resume; each disabled, up, over)
  150.png .. 161.png  the same for the second language
  layout/*.png      the pictures stored with the window layout (buttons and progress bars)
  orvandel.ico      the program icon

Run it again after changing a drawing: `python3 resources/skin/make_skin.py`.

Nothing drawn here is pure white (255, 255, 255): the foreground window uses white as its colour
key, so every colour channel is kept at or below 250.
"""
import math
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MAXC = 250.0  # highest colour value anywhere: white is the foreground window's colour key

# ---------------------------------------------------------------------------------------------
# PNG writing


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, color_type, rows, palette=None, trns=None):
    """rows: list of bytes objects, already in the colour type's sample layout (8-bit)."""
    raw = b"".join(b"\x00" + r for r in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0))
    if palette is not None:
        out += _chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        out += _chunk(b"tRNS", trns)
    out += _chunk(b"IDAT", zlib.compress(raw, 9))
    out += _chunk(b"IEND", b"")
    return out


def write(path, data):
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------------------------------------
# A small float RGBA canvas (straight alpha) with source-over compositing


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


class Canvas:
    def __init__(self, w, h, fill=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def over(self, x, y, color, alpha):
        """Composites colour (r, g, b in 0..255) with coverage alpha (0..1) over pixel (x, y)."""
        if alpha <= 0.0 or x < 0 or y < 0 or x >= self.w or y >= self.h:
            return
        p = self.px[y * self.w + x]
        da = p[3]
        oa = alpha + da * (1.0 - alpha)
        if oa <= 0.0:
            return
        for i in range(3):
            p[i] = (color[i] * alpha + p[i] * da * (1.0 - alpha)) / oa
        p[3] = oa

    def shade(self, x0, y0, x1, y1, fn):
        """For every pixel of the box, fn(x + 0.5, y + 0.5) -> (colour, alpha) or None."""
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                r = fn(x + 0.5, y + 0.5)
                if r is not None:
                    self.over(x, y, r[0], r[1])

    def blit(self, other, ox, oy):
        for y in range(other.h):
            for x in range(other.w):
                p = other.px[y * other.w + x]
                self.over(ox + x, oy + y, p[:3], p[3])

    def rgba_rows(self):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                a = int(round(clamp(p[3]) * 255))
                if a == 0:
                    row += b"\x00\x00\x00\x00"
                    continue
                row += bytes(int(round(clamp(c, 0, MAXC))) for c in p[:3]) + bytes([a])
            rows.append(bytes(row))
        return rows

    def rgb_rows(self, matte=(0, 0, 0)):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                a = clamp(p[3])
                row += bytes(int(round(clamp(p[i] * a + matte[i] * (1 - a), 0, MAXC)))
                             for i in range(3))
            rows.append(bytes(row))
        return rows

    def png_rgba(self):
        return png_bytes(self.w, self.h, 6, self.rgba_rows())

    def png_rgb(self, matte=(0, 0, 0)):
        return png_bytes(self.w, self.h, 2, self.rgb_rows(matte))


def rounded_box_sdf(px, py, x0, y0, x1, y1, r):
    """Signed distance from (px, py) to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - r


def coverage(d):
    """Anti-aliased coverage of a shape at signed distance d."""
    return clamp(0.5 - d)


# ---------------------------------------------------------------------------------------------
# A 5 x 7 pixel font, drawn scaled with exact box coverage

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    ".": ["00000", "00000", "00000", "00000", "00000", "00000", "00100"],
    " ": ["00000"] * 7,
}


def text_width(s, scale, spacing=1):
    return (len(s) * (5 + spacing) - spacing) * scale


def draw_text(cv, s, x, y, scale, color, alpha=1.0, spacing=1):
    """Draws s with its top-left at (x, y) (floats allowed), each font pixel scale x scale."""
    cx = x
    for ch in s:
        glyph = FONT[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit != "1":
                    continue
                fx0, fy0 = cx + gx * scale, y + gy * scale
                fx1, fy1 = fx0 + scale, fy0 + scale
                for py in range(int(math.floor(fy0)), int(math.ceil(fy1))):
                    for px in range(int(math.floor(fx0)), int(math.ceil(fx1))):
                        cov = (max(0.0, min(px + 1, fx1) - max(px, fx0)) *
                               max(0.0, min(py + 1, fy1) - max(py, fy0)))
                        cv.over(px, py, color, cov * alpha)
        cx += (5 + spacing) * scale


def draw_text_centered(cv, s, cx, y, scale, color, alpha=1.0, spacing=1):
    draw_text(cv, s, cx - text_width(s, scale, spacing) / 2.0, y, scale, color, alpha, spacing)


# ---------------------------------------------------------------------------------------------
# Palette of the skin

INK = (18, 22, 34)          # deepest background
PANEL_TOP = (44, 52, 78)
PANEL_BOTTOM = (20, 24, 38)
GOLD = (226, 176, 84)
GOLD_DARK = (150, 104, 40)
TEAL = (64, 190, 196)
TEAL_DARK = (24, 100, 112)
SILVER = (212, 212, 212)

W, H = 800, 600
# The panel: everything the player sees of the window; the rest of the 800 x 600 is transparent.
PX0, PY0, PX1, PY1, PR = 24, 70, 776, 488, 22


# ---------------------------------------------------------------------------------------------
# The window background (image -1)


def background():
    cv = Canvas(W, H)

    # Soft drop shadow: a blurred rounded box a little below the panel.
    def shadow(x, y):
        d = rounded_box_sdf(x, y, PX0 + 2, PY0 + 8, PX1 - 2, PY1 + 10, PR + 6)
        a = 0.55 * (1.0 - smoothstep(-10.0, 18.0, d))
        return ((0, 0, 0), a) if a > 0.002 else None

    cv.shade(0, 0, W, H, shadow)

    # The panel body: a vertical gradient with a faint diagonal sheen, an anti-aliased edge.
    def body(x, y):
        d = rounded_box_sdf(x, y, PX0, PY0, PX1, PY1, PR)
        cov = coverage(d)
        if cov <= 0.0:
            return None
        t = (y - PY0) / float(PY1 - PY0)
        c = mix(PANEL_TOP, PANEL_BOTTOM, smoothstep(0.0, 1.0, t))
        sheen = 0.06 * math.exp(-((x - y * 0.6 - 180) / 160.0) ** 2)
        c = mix(c, (120, 140, 190), sheen)
        return (c, cov)

    cv.shade(PX0 - 1, PY0 - 1, PX1 + 1, PY1 + 1, body)

    # Header band with a gold rule under it.
    def header(x, y):
        d = rounded_box_sdf(x, y, PX0, PY0, PX1, PY1, PR)
        if d > -0.5 or y > 150:
            return None
        t = (y - PY0) / 80.0
        return (mix((70, 58, 40), (36, 34, 44), t), 0.55 * coverage(d + 1.0))

    cv.shade(PX0, PY0, PX1, 151, header)
    cv.shade(PX0 + 16, 150, PX1 - 16, 152,
             lambda x, y: (GOLD_DARK, 0.9 * (1.0 - abs(x - W / 2.0) / (W / 2.0 - 16))))

    # Rim light: a thin lighter edge just inside the outline.
    def rim(x, y):
        d = rounded_box_sdf(x, y, PX0, PY0, PX1, PY1, PR)
        a = clamp(1.0 - abs(d + 1.5) / 1.2) * (0.55 - 0.35 * smoothstep(PY0, PY1, y))
        return ((150, 160, 190), a) if a > 0.0 else None

    cv.shade(PX0 - 1, PY0 - 1, PX1 + 1, PY1 + 1, rim)

    # Title and subtitle.
    draw_text_centered(cv, "ORVANDEL", W / 2.0 + 2, 94, 6, (0, 0, 0), 0.6, spacing=2)
    draw_text_centered(cv, "ORVANDEL", W / 2.0, 92, 6, GOLD, 1.0, spacing=2)
    draw_text_centered(cv, "GAME LAUNCHER", W / 2.0, 160, 2, (150, 156, 180), 0.9)

    # The wells behind the two progress bars and the status area.
    def well(x, y):
        d = rounded_box_sdf(x, y, 156, 312, 760, 402, 10)
        cov = coverage(d)
        return ((10, 12, 20), 0.45 * cov) if cov > 0 else None

    cv.shade(150, 306, 766, 408, well)

    # A gold frame around the Start button's place.
    def start_frame(x, y):
        d = rounded_box_sdf(x, y, 332, 400, 549, 452, 12)
        a = clamp(1.0 - abs(d) / 1.1) * 0.8
        return (GOLD_DARK, a) if a > 0 else None

    cv.shade(326, 394, 556, 458, start_frame)

    draw_text_centered(cv, "A WORLD BEYOND THE TIDE", W / 2.0, 466, 1, (110, 116, 140), 0.9)
    return cv


# ---------------------------------------------------------------------------------------------
# Buttons stored with the layout


def circle_icon(w, h, glyph, caption, hot):
    """A round emblem with a glyph and a caption under it (the link buttons)."""
    cv = Canvas(w, h)
    cx, cy, r = w / 2.0, 22.0, 19.0
    ring = GOLD if hot else GOLD_DARK
    face_top = (70, 82, 120) if hot else (52, 60, 90)
    face_bottom = (34, 40, 62) if hot else (26, 30, 48)

    def face(x, y):
        d = math.hypot(x - cx, y - cy) - r
        cov = coverage(d)
        if cov <= 0:
            return None
        return (mix(face_top, face_bottom, clamp((y - cy + r) / (2 * r))), cov)

    cv.shade(0, 0, w, 44, face)

    def edge(x, y):
        d = math.hypot(x - cx, y - cy) - r
        a = clamp(1.5 - abs(d + 1.0))
        return (ring, a) if a > 0 else None

    cv.shade(0, 0, w, 44, edge)
    glyph(cv, cx, cy, GOLD if hot else (200, 190, 160))
    draw_text_centered(cv, caption, cx, 50, 1, GOLD if hot else (190, 190, 196))
    return cv


def glyph_globe(cv, cx, cy, color):
    r = 11.0

    def fn(x, y):
        dx, dy = x - cx, y - cy
        dist = math.hypot(dx, dy)
        a = clamp(1.0 - abs(dist - r) / 0.9)                       # outline
        a = max(a, clamp(1.0 - abs(dx) / 0.8) * (dist < r))        # meridian
        a = max(a, clamp(1.0 - abs(dy) / 0.8) * (dist < r))        # equator
        ex = math.hypot(dx / 0.45, dy)                              # inner meridian ellipse
        a = max(a, clamp(1.0 - abs(ex - r) / 1.6) * (dist < r))
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 14), int(cy - 14), int(cx + 15), int(cy + 15), fn)


def glyph_bubbles(cv, cx, cy, color):
    def fn(x, y):
        a = 0.0
        d1 = rounded_box_sdf(x, y, cx - 12, cy - 9, cx + 4, cy + 3, 4)
        a = max(a, coverage(d1))
        d2 = rounded_box_sdf(x, y, cx - 3, cy - 2, cx + 12, cy + 9, 4)
        a = max(a, coverage(d2) * 0.75)
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 14), int(cy - 12), int(cx + 14), int(cy + 12), fn)


def glyph_people(cv, cx, cy, color):
    def fn(x, y):
        a = coverage(math.hypot(x - cx, y - (cy - 5)) - 5)
        a = max(a, coverage(math.hypot((x - cx) / 1.4, y - (cy + 8)) - 6) * (y < cy + 8))
        a = max(a, 0.6 * coverage(math.hypot(x - (cx - 9), y - (cy - 3)) - 3.5))
        a = max(a, 0.6 * coverage(math.hypot(x - (cx + 9), y - (cy - 3)) - 3.5))
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 15), int(cy - 12), int(cx + 15), int(cy + 12), fn)


def glyph_chat(cv, cx, cy, color):
    def fn(x, y):
        d = rounded_box_sdf(x, y, cx - 12, cy - 9, cx + 12, cy + 6, 6)
        a = coverage(d)
        # the tail
        if cy + 4 <= y <= cy + 11 and cx - 8 <= x <= cx - 8 + (cy + 11 - y):
            a = 1.0
        # three dots cut out
        for k in (-6, 0, 6):
            if math.hypot(x - (cx + k), y - (cy - 1.5)) < 2.0:
                a = 0.25
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 14), int(cy - 11), int(cx + 14), int(cy + 13), fn)


def glyph_gear(cv, cx, cy, color):
    def fn(x, y):
        dx, dy = x - cx, y - cy
        ang = math.atan2(dy, dx)
        rr = 9.0 + 2.5 * (math.cos(ang * 8) > 0)
        dist = math.hypot(dx, dy)
        a = coverage(dist - rr) * (1.0 - coverage(dist - 4.0))
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 13), int(cy - 13), int(cx + 13), int(cy + 13), fn)


def title_button(w, h, glyph_fn, hot, matte=None):
    """Small rounded window-title button (close, minimise)."""
    cv = Canvas(w, h)
    base = (120, 48, 44) if hot else (54, 58, 80)
    if glyph_fn is glyph_dash:
        base = (64, 84, 120) if hot else (54, 58, 80)

    def face(x, y):
        d = rounded_box_sdf(x, y, 1, 1, w - 1, h - 1, 6)
        cov = coverage(d)
        if cov <= 0:
            return None
        c = mix(mix(base, (0, 0, 0), 0.0), mix(base, (0, 0, 0), 0.45), y / float(h))
        return (c, cov)

    cv.shade(0, 0, w, h, face)

    def rim(x, y):
        d = rounded_box_sdf(x, y, 1, 1, w - 1, h - 1, 6)
        a = clamp(1.0 - abs(d + 0.8) / 0.9) * 0.8
        return ((GOLD if hot else (120, 124, 150)), a) if a > 0 else None

    cv.shade(0, 0, w, h, rim)
    glyph_fn(cv, w / 2.0, h / 2.0, (240, 232, 214) if hot else (196, 196, 206))
    return cv


def glyph_cross(cv, cx, cy, color):
    def fn(x, y):
        u, v = (x - cx), (y - cy)
        d1 = abs(u - v) / math.sqrt(2)
        d2 = abs(u + v) / math.sqrt(2)
        inside = max(abs(u), abs(v)) <= 6.0
        a = clamp(1.6 - min(d1, d2)) * inside
        return (color, a) if a > 0 else None

    cv.shade(int(cx - 8), int(cy - 8), int(cx + 9), int(cy + 9), fn)


def glyph_dash(cv, cx, cy, color):
    cv.shade(int(cx - 7), int(cy + 2), int(cx + 7), int(cy + 5), lambda x, y: (color, 1.0))


def keyed_rgb(cv, key):
    """RGB rows where pixels of low coverage become the key colour (one transparent colour)."""
    rows = []
    for y in range(cv.h):
        row = bytearray()
        for x in range(cv.w):
            p = cv.px[y * cv.w + x]
            if p[3] < 0.5:
                row += bytes(key)
            else:
                c = bytes(int(round(clamp(v, 0, MAXC))) for v in p[:3])
                if tuple(c) == tuple(key):  # never let a drawn pixel match the key
                    c = bytes([c[0], c[1], c[2] - 1 if c[2] > 0 else 1])
                row += c
        rows.append(bytes(row))
    return rows


# ---------------------------------------------------------------------------------------------
# Progress bars


def bar_background(w, h, tick):
    cv = Canvas(w, h, (12.0, 14.0, 22.0, 1.0))

    def groove(x, y):
        t = y / float(h - 1)
        c = mix((8, 9, 14), (30, 34, 48), t)
        return (c, 1.0)

    cv.shade(0, 0, w, h, groove)
    for x in range(12, w, 24):  # faint tick marks
        cv.shade(x, h - 5, x + 1, h - 2, lambda px, py: (tick, 0.35))
    return cv


def bar_fill(w, h, light, dark):
    cv = Canvas(w, h)

    def fn(x, y):
        t = y / float(h - 1)
        c = mix(light, dark, smoothstep(0.0, 1.0, t))
        stripe = 0.10 * (((x + y) // 8) % 2)
        c = mix(c, (0, 0, 0), stripe)
        return (c, 1.0)

    cv.shade(0, 0, w, h, fn)
    return cv


def bar_decoration(w, h, tint):
    """A glass frame: rounded dark corners, a light rim and a soft highlight on the upper half."""
    cv = Canvas(w, h)

    def fn(x, y):
        d = rounded_box_sdf(x, y, 0, 0, w, h, 8)
        if d > -0.5:  # outside the rounded shape: corners painted in the panel's colour
            return ((22, 26, 40), 1.0)
        rim = clamp(1.0 - abs(d + 1.0) / 1.0) * 0.7
        hl = 0.22 * (1.0 - smoothstep(2.0, h / 2.0, y)) * clamp(-d / 3.0)
        a = max(rim, hl)
        c = mix((180, 190, 214), tint, 0.3) if rim >= hl else (236, 240, 246)
        return (c, a) if a > 0 else None

    cv.shade(0, 0, w, h, fn)
    return cv


def bar_peak(size, color):
    cv = Canvas(size, size)
    c = size / 2.0

    def fn(x, y):
        d = math.hypot((x - c) * 1.6, y - c)
        a = clamp(1.0 - d / (size / 2.0)) ** 0.8
        return (mix(color, (246, 246, 240), clamp(1.0 - d / 5.0)), a) if a > 0 else None

    cv.shade(0, 0, size, size, fn)
    return cv


# ---------------------------------------------------------------------------------------------
# Language flags (palette pictures, no transparency)


def flag_png(w, h, cells, colors):
    """cells(x, y) -> palette index."""
    rows = [bytes(cells(x, y) for x in range(w)) for y in range(h)]
    return png_bytes(w, h, 3, rows, palette=colors)


def flag_first(x, y):
    # A blue field with a red cross fimbriated in white-ish (index 2 is light grey, not white).
    if 8 <= x <= 10 or 5 <= y <= 6:
        return 1
    if 7 <= x <= 11 or 4 <= y <= 7:
        return 2
    return 0


def flag_second(x, y):
    # Green and red halves with a gold disc on the seam.
    if (x - 7) ** 2 + (y - 5.5) ** 2 <= 9:
        return 2
    return 0 if x < 7 else 1


# ---------------------------------------------------------------------------------------------
# Language pictures of the Full-check and Start buttons (the image pack)


def emblem_button(caption, state, glyph):
    """63 x 74: a round emblem with glyph(cv, cx, cy, r, ink) over a caption.

    state: 'disabled', 'up', 'over'."""
    w, h = 63, 74
    cv = Canvas(w, h)
    cx, cy, r = w / 2.0, 27.0, 24.0
    if state == "disabled":
        face, ring, ink, text = (44, 46, 56), (84, 86, 96), (110, 112, 120), (110, 112, 122)
    elif state == "over":
        face, ring, ink, text = (40, 96, 104), TEAL, (240, 236, 220), (236, 226, 200)
    else:
        face, ring, ink, text = (30, 70, 80), TEAL_DARK, (200, 220, 220), (190, 196, 204)

    def disc(x, y):
        d = math.hypot(x - cx, y - cy) - r
        cov = coverage(d)
        if cov <= 0:
            return None
        return (mix(face, mix(face, (0, 0, 0), 0.5), clamp((y - cy + r) / (2 * r))), cov)

    cv.shade(0, 0, w, 54, disc)
    cv.shade(0, 0, w, 54, lambda x, y: (ring, clamp(1.6 - abs(math.hypot(x - cx, y - cy) - r + 1.2)))
             if abs(math.hypot(x - cx, y - cy) - r + 1.2) < 1.6 else None)
    glyph(cv, cx, cy, w, ink)
    draw_text_centered(cv, caption, cx, 61, 1, text)
    return cv


def glyph_arrows(cv, cx, cy, w, ink):
    """Two arcs chasing each other: check everything again."""
    def arrows(x, y):
        dx, dy = x - cx, y - cy
        dist = math.hypot(dx, dy)
        ang = math.degrees(math.atan2(dy, dx)) % 360
        a = 0.0
        if (20 < ang < 160) or (200 < ang < 340):
            a = clamp(1.8 - abs(dist - 12.0))
        return (ink, a) if a > 0 else None

    cv.shade(0, 0, w, 54, arrows)
    # arrow heads at the arc ends (20 and 200 degrees)
    for ang in (20.0, 200.0):
        ex = cx + 12.0 * math.cos(math.radians(ang))
        ey = cy + 12.0 * math.sin(math.radians(ang))
        tx, ty = -math.sin(math.radians(ang)), math.cos(math.radians(ang))  # tangent

        def head(x, y, ex=ex, ey=ey, tx=tx, ty=ty):
            u = (x - ex) * tx + (y - ey) * ty        # along the tangent (backwards)
            v = (x - ex) * ty - (y - ey) * tx        # across
            if -5.0 <= u <= 1.0 and abs(v) <= (u + 5.0) * 0.9:
                return (ink, 1.0)
            return None

        cv.shade(int(ex - 8), int(ey - 8), int(ex + 9), int(ey + 9), head)


def glyph_pause(cv, cx, cy, w, ink):
    """Two upright bars: hold the downloads."""
    def bars(x, y):
        a = 0.0
        for bx in (cx - 5.5, cx + 5.5):
            a = max(a, coverage(rounded_box_sdf(x, y, bx - 3.0, cy - 10.0, bx + 3.0, cy + 10.0, 1.2)))
        return (ink, a) if a > 0 else None

    cv.shade(0, 0, w, 54, bars)


def glyph_play(cv, cx, cy, w, ink):
    """A triangle pointing right: go on."""
    # Its centre of mass sits on the disc's centre, so it looks centred.
    x0, x1, half = cx - 6.0, cx + 12.0, 11.0
    slope = half / (x1 - x0)
    n = math.hypot(1.0, slope)

    def tri(x, y):
        d = max((abs(y - cy) - slope * (x1 - x)) / n, x0 - x)  # negative inside
        a = coverage(d)
        return (ink, a) if a > 0 else None

    cv.shade(0, 0, w, 54, tri)


def check_button(caption, state):
    return emblem_button(caption, state, glyph_arrows)


def start_face(caption, state, frame=0, frames=60):
    """201 x 40: the Start button at one animation frame. state: 'disabled', 'up', 'over'."""
    w, h = 201, 40
    cv = Canvas(w, h)
    if state == "disabled":
        top, bottom, ink = (60, 60, 66), (36, 36, 42), (120, 120, 126)
    elif state == "over":
        top, bottom, ink = (246, 200, 110), (176, 120, 44), (40, 24, 8)
    else:
        top, bottom, ink = (222, 170, 80), (140, 92, 30), (36, 22, 8)
    phase = frame / float(frames)
    # a soft glow pulse and a diagonal shine sweeping across once per cycle
    pulse = 0.5 - 0.5 * math.cos(2 * math.pi * phase) if state != "disabled" else 0.0
    shine_x = -60 + phase * (w + 120)

    def face(x, y):
        d = rounded_box_sdf(x, y, 1, 1, w - 1, h - 1, 10)
        cov = coverage(d)
        if cov <= 0:
            return None
        c = mix(top, bottom, smoothstep(0.0, 1.0, y / float(h)))
        if state != "disabled":
            c = mix(c, (250, 226, 160), 0.12 * pulse)
            s = math.exp(-(((x - y * 0.5) - shine_x) / 14.0) ** 2)
            c = mix(c, (250, 240, 210), 0.45 * s)
        hl = 0.18 * (1.0 - smoothstep(0.0, h * 0.5, y))
        c = mix(c, (250, 246, 236), hl)
        rim = clamp(1.0 - abs(d + 1.0))
        c = mix(c, (90, 60, 20) if state != "disabled" else (30, 30, 34), 0.6 * rim)
        return (c, cov)

    cv.shade(0, 0, w, h, face)
    draw_text_centered(cv, caption, w / 2.0 + 1, 10 + 1, 3, (250, 236, 200), 0.25, spacing=2)
    draw_text_centered(cv, caption, w / 2.0, 10, 3, ink, 1.0, spacing=2)
    return cv


def xor_strip(frames):
    """The frame strip: frame 0 whole, every later block the colour XOR with the frame before it.

    Every block carries the alpha of frame 0 (the button reads alpha from the top block only)."""
    first = frames[0].rgba_rows()
    w, h = frames[0].w, frames[0].h
    rows = list(first)
    prev = first
    for fr in frames[1:]:
        cur = fr.rgba_rows()
        for y in range(h):
            row = bytearray(w * 4)
            for x in range(w):
                for c in range(3):
                    row[x * 4 + c] = cur[y][x * 4 + c] ^ prev[y][x * 4 + c]
                row[x * 4 + 3] = first[y][x * 4 + 3]
            rows.append(bytes(row))
        # the decoded frame i is frame 0 XOR ... so its colour equals cur where alpha > 0;
        # where frame 0 has alpha 0 the colours are zero in every frame (rgba_rows writes zeros)
        prev = cur
    return png_bytes(w, h * len(frames), 6, rows)


# ---------------------------------------------------------------------------------------------
# The icon: 256 (PNG) plus 48, 32 and 16 (32-bit DIB) images


def icon_canvas(size):
    cv = Canvas(size, size)
    s = size / 256.0

    def fn(x, y):
        # a shield: rounded top box merged with a pointed bottom
        u, v = x / s, y / s
        d = rounded_box_sdf(u, v, 36, 20, 220, 150, 36)
        if v > 110:
            half = 92.0 * clamp((236.0 - v) / 126.0) ** 0.8
            d2 = abs(u - 128.0) - half
            d = min(d, max(d2, v - 236.0, 110.0 - v))
        cov = coverage(d * s)
        if cov <= 0:
            return None
        t = v / 256.0
        c = mix((70, 82, 124), (20, 24, 40), t)
        rim = clamp(1.0 - abs(d + 8.0) / 5.0)
        c = mix(c, GOLD, rim)
        return (c, cov)

    cv.shade(0, 0, size, size, fn)
    # the initial, scaled with the icon
    scale = max(1.0, 14.0 * s)
    draw_text_centered(cv, "O", size / 2.0, size * 0.28, scale, GOLD)
    return cv


def dib_entry(cv):
    """BITMAPINFOHEADER + bottom-up BGRA rows + AND mask (all zero: alpha decides)."""
    w, h = cv.w, cv.h
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = cv.rgba_rows()
    xor = b""
    for y in range(h - 1, -1, -1):
        r = rows[y]
        xor += b"".join(bytes([r[i + 2], r[i + 1], r[i], r[i + 3]]) for i in range(0, len(r), 4))
    mask_stride = ((w + 31) // 32) * 4
    return header + xor + b"\x00" * (mask_stride * h)


def icon_file():
    images = [(256, icon_canvas(256).png_rgba())]
    for size in (48, 32, 16):
        images.append((size, dib_entry(icon_canvas(size))))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


# ---------------------------------------------------------------------------------------------


def main():
    only = set(sys.argv[1:])

    def want(name):
        return not only or name in only

    if want("background"):
        write("-1.png", background().png_rgba())

    if want("buttons"):
        links = {
            "WebsiteBtn": (54, glyph_globe, "SITE"),
            "ForumBtn": (47, glyph_bubbles, "FORUM"),
            "FbBtn": (66, glyph_people, "SOCIAL"),
            "LbBtn": (60, glyph_chat, "CHAT"),
        }
        for name, (w, glyph, caption) in links.items():
            write("layout/%s.png" % name, circle_icon(w, 64, glyph, caption, False).png_rgba())
            write("layout/%s_over.png" % name, circle_icon(w, 64, glyph, caption, True).png_rgba())
        write("layout/CpBtn_up.png", circle_icon(61, 64, glyph_gear, "PANEL", False).png_rgba())
        write("layout/CpBtn_over.png", circle_icon(61, 64, glyph_gear, "PANEL", True).png_rgba())

        write("layout/CloseBtn.png", title_button(38, 24, glyph_cross, False).png_rgba())
        write("layout/CloseBtn_over.png", title_button(38, 24, glyph_cross, True).png_rgba())
        key = (250, 0, 250)
        for suffix, hot in (("", False), ("_over", True)):
            cv = title_button(38, 24, glyph_dash, hot)
            write("layout/MinBtn%s.png" % suffix,
                  png_bytes(38, 24, 2, keyed_rgb(cv, key), trns=struct.pack(">HHH", *key)))

        flag_colors = [(30, 50, 130), (200, 30, 40), (236, 236, 236)]
        write("layout/engBtn.png", flag_png(19, 12, flag_first, flag_colors))
        write("layout/secondlangBtn.png",
              flag_png(19, 12, flag_second, [(20, 120, 50), (210, 30, 30), (240, 200, 40)]))

    if want("bars"):
        for name, light, dark in (("file_progress", TEAL, TEAL_DARK),
                                  ("total_progress", GOLD, GOLD_DARK)):
            write("layout/%s_background.png" % name, bar_background(495, 23, light).png_rgb())
            write("layout/%s_bar.png" % name, bar_fill(495, 23, light, dark).png_rgb())
            write("layout/%s_decoration.png" % name, bar_decoration(495, 23, light).png_rgba())
            write("layout/%s_peak.png" % name, bar_peak(23, light).png_rgba())

    if want("language"):
        for base, check, start in ((0, "CHECK", "PLAY"), (100, "VERIFICAR", "JOGAR")):
            write("%d.png" % (base + 50), check_button(check, "disabled").png_rgba())
            write("%d.png" % (base + 51), check_button(check, "up").png_rgba())
            write("%d.png" % (base + 52), check_button(check, "over").png_rgba())
            write("%d.png" % (base + 53), start_face(start, "disabled").png_rgba())
            write("%d.png" % (base + 54),
                  xor_strip([start_face(start, "up", i) for i in range(60)]))
            write("%d.png" % (base + 55),
                  xor_strip([start_face(start, "over", i) for i in range(60)]))
        # The pause button's two faces, each disabled, up and over: pause, then resume.
        for base, pause, resume in ((0, "PAUSE", "RESUME"), (100, "PAUSAR", "RETOMAR")):
            for first, caption, glyph in ((56, pause, glyph_pause), (59, resume, glyph_play)):
                for i, state in enumerate(("disabled", "up", "over")):
                    write("%d.png" % (base + first + i),
                          emblem_button(caption, state, glyph).png_rgba())

    if want("icon"):
        write("orvandel.ico", icon_file())


if __name__ == "__main__":
    main()
