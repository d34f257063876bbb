#!/usr/bin/env python3
"""Draws the package's two bitmaps: the 24x24 16-colour palette button
(TVesk.bmp) and the 100x100 24-bit picture of the about box (VeskAbout.bmp).

Both are a padlock. Run from anywhere; the files are written next to this
script. The output is deterministic, so re-running it leaves git clean."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The standard 16-colour palette, in its usual index order.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def file_header(size, offset):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, offset)


def info_header(w, h, bits, image_size, colours):
    # BITMAPINFOHEADER, 40 bytes, uncompressed, 96 dpi (3780 px/m).
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, image_size,
                       3780, 3780, colours, 0)


def write_4bit(path, rows):
    """rows: top-to-bottom lists of palette indices."""
    h, w = len(rows), len(rows[0])
    stride = ((w * 4 + 31) // 32) * 4
    body = bytearray()
    for row in reversed(rows):  # BMP stores the bottom row first
        line = bytearray()
        for x in range(0, w, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < w else 0
            line.append((hi << 4) | lo)
        line.extend(b"\0" * (stride - len(line)))
        body += line
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in VGA16)
    offset = 14 + 40 + len(palette)
    data = (file_header(offset + len(body), offset)
            + info_header(w, h, 4, len(body), 16) + palette + body)
    with open(path, "wb") as f:
        f.write(data)


def write_24bit(path, pixels):
    """pixels: top-to-bottom rows of (r, g, b)."""
    h, w = len(pixels), len(pixels[0])
    stride = ((w * 24 + 31) // 32) * 4
    body = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line.extend(b"\0" * (stride - len(line)))
        body += line
    offset = 14 + 40
    data = (file_header(offset + len(body), offset)
            + info_header(w, h, 24, len(body), 0) + body)
    with open(path, "wb") as f:
        f.write(data)


def palette_button():
    """24x24: steel shackle, gold body, black keyhole, silver background
    (the bottom-left pixel, which the palette treats as transparent)."""
    SILVER, GREY, BLACK, YELLOW, OLIVE = 7, 8, 0, 11, 3
    g = [[SILVER] * 24 for _ in range(24)]
    # Shackle: a rounded arch, two pixels thick.
    for y in range(2, 12):
        for x in range(6, 18):
            dx, dy = x - 11.5, y - 8.0
            if y < 8:
                r = (dx * dx + dy * dy) ** 0.5
                if 4.0 <= r <= 6.2:
                    g[y][x] = GREY
            elif x in (6, 7, 16, 17):
                g[y][x] = GREY
    # Body with a dark outline.
    for y in range(11, 22):
        for x in range(4, 20):
            edge = y in (11, 21) or x in (4, 19)
            g[y][x] = OLIVE if edge else YELLOW
    # Keyhole: a round head and a slot.
    for y, xs in ((14, (11, 12)), (15, (10, 11, 12, 13)), (16, (10, 11, 12, 13)),
                  (17, (11, 12)), (18, (11, 12)), (19, (11, 12))):
        for x in xs:
            g[y][x] = BLACK
    return g


def about_picture():
    """100x100 padlock, drawn with 4x4 supersampling for smooth edges on a
    white background (the transparent colour of the about box's image)."""
    W = H = 100
    S = 4
    WHITE = (255, 255, 255)

    def sample(px, py):
        # Shackle: a half ring above, with two straight legs into the body.
        cx, cy = 50.0, 40.0
        dx, dy = px - cx, py - cy
        r = (dx * dx + dy * dy) ** 0.5
        body_top, body_bottom, body_left, body_right = 44.0, 92.0, 18.0, 82.0
        in_body = body_left <= px <= body_right and body_top <= py <= body_bottom
        if in_body:
            # Rounded corners of the body.
            for ccx, ccy in ((body_left + 6, body_top + 6), (body_right - 6, body_top + 6),
                             (body_left + 6, body_bottom - 6), (body_right - 6, body_bottom - 6)):
                if (abs(px - ccx) > 0 and abs(py - ccy) > 0 and
                        ((px < body_left + 6) == (ccx < 50)) and ((py < body_top + 6) == (ccy < 68)) and
                        (px < body_left + 6 or px > body_right - 6) and
                        (py < body_top + 6 or py > body_bottom - 6)):
                    if (px - ccx) ** 2 + (py - ccy) ** 2 > 36:
                        in_body = False
        if in_body:
            # Keyhole: circle plus a tapering slot.
            kx, ky = 50.0, 62.0
            if (px - kx) ** 2 + (py - ky) ** 2 <= 6.5 ** 2:
                return (40, 30, 10)
            if 62.0 <= py <= 80.0 and abs(px - kx) <= 2.5 + (py - 62.0) * 0.12:
                return (40, 30, 10)
            # Gold, lit from the top left.
            t = ((px - body_left) / (body_right - body_left) * 0.4
                 + (py - body_top) / (body_bottom - body_top) * 0.6)
            shade = 1.0 - 0.35 * t
            if px < body_left + 3 or py < body_top + 3:
                shade = 1.08
            return (min(255, int(235 * shade)), min(255, int(180 * shade)), int(40 * shade))
        steel = (120, 128, 140)
        if py <= cy and 22.0 <= r <= 31.0:
            hl = 1.0 + 0.25 * max(0.0, -dx / 31.0)
            return tuple(min(255, int(c * hl)) for c in steel)
        if cy < py < body_top + 1 and (19.0 <= px <= 28.0 or 72.0 <= px <= 81.0):
            return steel
        return WHITE

    pixels = []
    for y in range(H):
        row = []
        for x in range(W):
            acc = [0, 0, 0]
            for sy in range(S):
                for sx in range(S):
                    c = sample(x + (sx + 0.5) / S, y + (sy + 0.5) / S)
                    for i in range(3):
                        acc[i] += c[i]
            row.append(tuple(a // (S * S) for a in acc))
        pixels.append(row)
    return pixels


if __name__ == "__main__":
    write_4bit(os.path.join(HERE, "TVesk.bmp"), palette_button())
    write_24bit(os.path.join(HERE, "VeskAbout.bmp"), about_picture())
