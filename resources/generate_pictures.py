#!/usr/bin/env python3
"""Draws the setup program's pictures: the Orbivane logo (bitmap 130) and the
four 16x16 images of icon group 107.

The pictures are computed, not drawn by hand, so the build makes them from
this script alone (Python 3 standard library only) and they come out the same
byte for byte every time.  Outputs, written into the directory given as the
only argument:

  orbivane_logo.bmp   99x57, 24 bits per pixel, uncompressed, 40-byte header
  icon_24bpp.ico_image, icon_8bpp.ico_image, icon_4bpp.ico_image,
  icon_32bpp.ico_image
                      RT_ICON images (header, palette, colour and mask bits)
  icon_group.grp      the RT_GROUP_ICON directory naming icons 3, 2, 1, 4

The resource script refers to these files by name.
"""

import math
import os
import struct
import sys

# ---------------------------------------------------------------- drawing ---

# A tiny 5x7 font for the word under the logo: rows of 5 bits, top row first.
FONT = {
    "O": [0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E],
    "R": [0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11],
    "B": [0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E],
    "I": [0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E],
    "V": [0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04],
    "A": [0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11],
    "N": [0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11],
    "E": [0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F],
}


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def vane_scene(width, height, cx, cy, radius, tilt, samples):
    """The emblem: a hub, four curved vanes and a tilted orbit with a moon.

    Returns rows of (r, g, b, coverage) with coverage in 0..1, computed by
    supersampling each pixel samples x samples times."""
    hub = (255, 176, 48)
    vane = (236, 244, 255)
    orbit = (96, 200, 255)
    moon = (255, 96, 64)
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples - cx
                    py = y + (sy + 0.5) / samples - cy
                    colour = None
                    # Orbit: a thin tilted ellipse ring.
                    ox, oy = px, py / tilt
                    d = math.hypot(ox, oy)
                    if abs(d - radius) < 0.09 * radius + 0.35:
                        colour = orbit
                    # Moon on the orbit, lower right.
                    mx = radius * math.cos(0.6)
                    my = radius * math.sin(0.6) * tilt
                    if math.hypot(px - mx, py - my) < radius * 0.2 + 0.4:
                        colour = moon
                    # Vanes: four blades whose edges curve with the angle.
                    r = math.hypot(px, py)
                    if 0.22 * radius < r < 0.78 * radius:
                        a = math.atan2(py, px) - 0.9 * r / radius
                        if math.cos(4 * a) > 0.55:
                            colour = vane
                    if r < 0.24 * radius:
                        colour = hub
                    if colour is not None:
                        acc = [acc[i] + colour[i] for i in range(3)]
                        cover += 1
            n = samples * samples
            if cover:
                row.append((acc[0] / cover, acc[1] / cover, acc[2] / cover, cover / n))
            else:
                row.append((0, 0, 0, 0.0))
        rows.append(row)
    return rows


def logo_pixels():
    """99x57 logo, top row first, as (r, g, b) integers."""
    width, height = 99, 57
    top = (10, 22, 54)
    bottom = (2, 6, 20)
    scene = vane_scene(width, 44, 49.5, 22.0, 30.0, 0.42, 4)
    pixels = []
    for y in range(height):
        base = mix(top, bottom, y / (height - 1))
        row = []
        for x in range(width):
            # A few fixed stars in the background.
            h = (x * 73856093) ^ (y * 19349663)
            bg = base
            if h % 97 == 0:
                bg = mix(base, (200, 210, 255), 0.7)
            if y < 44:
                r, g, b, c = scene[y][x]
                px = mix(bg, (r, g, b), c)
            else:
                px = bg
            row.append(px)
        pixels.append(row)
    # The word, centred under the emblem.
    text = "ORBIVANE"
    glyph_w, gap = 5, 2
    text_w = len(text) * glyph_w + (len(text) - 1) * gap
    x0 = (width - text_w) // 2
    y0 = 47
    for i, ch in enumerate(text):
        for gy, bits in enumerate(FONT[ch]):
            for gx in range(glyph_w):
                if bits & (0x10 >> gx):
                    pixels[y0 + gy][x0 + i * (glyph_w + gap) + gx] = (230, 238, 255)
    return [[tuple(int(round(v)) for v in p) for p in row] for row in pixels]


def icon_pixels():
    """16x16 emblem as (r, g, b, alpha), top row first."""
    scene = vane_scene(16, 16, 8.0, 8.0, 7.0, 0.55, 4)
    out = []
    for row in scene:
        out.append([(int(round(r)), int(round(g)), int(round(b)), c) for r, g, b, c in row])
    return out


# ------------------------------------------------------------ file formats ---


def bitmap_info_header(width, height, bpp, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, 0, image_size, 0, 0, colours, 0)


def rows_bottom_up_24(pixels):
    out = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def write_logo(path):
    pixels = logo_pixels()
    data = rows_bottom_up_24(pixels)
    assert len(data) == 17100
    info = bitmap_info_header(99, 57, 24, len(data), 0)
    file_header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(file_header + info + data)


# The 16 standard colours, the palette of 4-bit icons.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def palette_256():
    """A 6x6x6 colour cube followed by a grey ramp (256 entries)."""
    pal = []
    for r in range(6):
        for g in range(6):
            for b in range(6):
                pal.append((r * 51, g * 51, b * 51))
    for i in range(256 - len(pal)):
        v = int(round(8 + i * 238 / 39))
        pal.append((v, v, v))
    return pal


def nearest(pal, colour):
    best, best_d = 0, None
    for i, p in enumerate(pal):
        d = sum((p[k] - colour[k]) ** 2 for k in range(3))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def and_mask(pixels):
    """1 bit per pixel, rows padded to 32 bits, bottom-up; 1 = transparent."""
    out = bytearray()
    for row in reversed(pixels):
        bits = 0
        for x, p in enumerate(row):
            if p[3] < 0.5:
                bits |= 1 << (31 - x)
        out += struct.pack(">I", bits)
    return bytes(out)


def icon_image(pixels, bpp):
    """One RT_ICON resource: header with doubled height, palette, XOR, AND."""
    size = 16
    xor = bytearray()
    palette = b""
    colours = 0
    if bpp == 4:
        pal = VGA16
    elif bpp == 8:
        pal = palette_256()
    else:
        pal = None
    if pal is not None:
        colours = len(pal)
        palette = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    for row in reversed(pixels):
        line = bytearray()
        if bpp == 4:
            idx = [nearest(pal, p[:3]) if p[3] >= 0.5 else 0 for p in row]
            for i in range(0, size, 2):
                line.append((idx[i] << 4) | idx[i + 1])
        elif bpp == 8:
            for p in row:
                line.append(nearest(pal, p[:3]) if p[3] >= 0.5 else 0)
        elif bpp == 24:
            for r, g, b, a in row:
                if a < 0.5:
                    r = g = b = 0
                line += bytes((b, g, r))
        else:
            for r, g, b, a in row:
                alpha = int(round(a * 255))
                # Colour values premultiplied is not what icons use: straight alpha.
                line += bytes((b, g, r, alpha))
        while len(line) % 4:
            line.append(0)
        xor += line
    mask = and_mask(pixels)
    # The header's height counts the colour and the mask bitmaps together.
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + palette + bytes(xor) + mask, colours


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate_pictures.py OUTPUT_DIRECTORY")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_logo(os.path.join(out, "orbivane_logo.bmp"))

    pixels = icon_pixels()
    # Group order and icon identifiers: 4 bpp is icon 3, 8 bpp icon 2,
    # 24 bpp icon 1 and 32 bpp icon 4.
    images = [(4, 3), (8, 2), (24, 1), (32, 4)]
    entries = b""
    for bpp, ident in images:
        data, colours = icon_image(pixels, bpp)
        with open(os.path.join(out, "icon_%dbpp.ico_image" % bpp), "wb") as f:
            f.write(data)
        colour_count = colours if colours < 256 else 0
        entries += struct.pack("<BBBBHHIH", 16, 16, colour_count, 0, 1, bpp, len(data), ident)
    with open(os.path.join(out, "icon_group.grp"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries)


if __name__ == "__main__":
    main()
