#!/usr/bin/env python3
"""Writes id_orient_tables.h: the angle and square-root byte tables and the
directional-repair weights of the detection library.

  ATAN128X8_IDisfp[k]  round(atan(k / 128) in degrees x 16 / 3), k = 0..128
  IDSqrt8[A]           round(sqrt(A)), A = 0..255
  IDSqrt10/12/14/16[g] round(sqrt) of the lowest value of bucket g: A >> 4,
                       >> 5, >> 6, >> 7 minus 16, 32, 64, 128; the last
                       IDSqrt16 entry (256) is capped at 255
  MUL_TBL_2E16[k]      sqrt(2^k) in 16.16 fixed point; entry 1 is 92686
                       (not 92682), which the root's correction step absorbs
  IDBO_WGT[d][p]       weights of the eight neighbours p of a repaired pixel
                       for direction d (d x 22.5 degrees)
  idFilter[o]          line filter along orientation o (o x 1.5 degrees): a
                       centre weight and up to 18 taps (dy, dx, w), each tap
                       standing for the pixel pair (x + dx, y + dy) and
                       (x - dx, y - dy); see line_filter() for the recipe

No value lies exactly halfway, so rounding half up is rounding to nearest.
Run from this directory: ./gen_id_tables.py > id_orient_tables.h"""
import math


def rnd(x):
    return int(math.floor(x + 0.5))


def emit(name, ctype, values, per_line=16):
    print(f"inline constexpr {ctype} {name}[{len(values)}] = {{")
    for i in range(0, len(values), per_line):
        print("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    print("};")
    print()


atan = [rnd(math.degrees(math.atan(k / 128)) * 16 / 3) for k in range(129)]
sqrt8 = [rnd(math.sqrt(a)) for a in range(256)]
sqrt10 = [rnd(math.sqrt((g + 16) * 16)) for g in range(48)]
sqrt12 = [rnd(math.sqrt((g + 32) * 32)) for g in range(96)]
sqrt14 = [rnd(math.sqrt((g + 64) * 64)) for g in range(192)]
sqrt16 = [min(255, rnd(math.sqrt((g + 128) * 128))) for g in range(384)]
assert sum(1 for g in range(384) if rnd(math.sqrt((g + 128) * 128)) > 255) == 1
mul = [65536, 92686, 131072, 185364, 262144]
# Direction d, then neighbour position: (x-1,y-1), (x,y-1), (x+1,y-1), (x-1,y),
# (x+1,y), (x-1,y+1), (x,y+1), (x+1,y+1). Each direction weighs the two
# neighbours along it (16 each), or the four around it (8 each) between the
# eight principal directions.
bo_wgt = [
    [0, 0, 0, 16, 16, 0, 0, 0],
    [8, 0, 0, 8, 8, 0, 0, 8],
    [16, 0, 0, 0, 0, 0, 0, 16],
    [8, 8, 0, 0, 0, 0, 8, 8],
    [0, 16, 0, 0, 0, 0, 16, 0],
    [0, 8, 8, 0, 0, 8, 8, 0],
    [0, 0, 16, 0, 0, 16, 0, 0],
    [0, 0, 8, 8, 8, 8, 0, 0],
]


# idFilter. Entries 0 and 30 are fixed values. Entries 1..29 are built: the
# segment 11 pixels long and 1 wide through the centre pixel at angle o x 1.5
# degrees (x right, y down) is clipped against each pixel square of offsets
# -6..6; a pixel's weight is its covered area in units of 1/10201 of a pixel,
# rounded to nearest. The taps are the pixels of weight above 0 with dy < 0,
# or dy = 0 and dx < 0 (each stands for itself and its mirror); the centre
# takes the rest of 11 x 10201 = 112211, so the weights always sum to it.
# Entries 31..59 are entries 60 - o with dx and dy exchanged, 60 is 0
# exchanged, and 61..119 are entries 120 - o with dx negated.
FILTER_SUM = 112211
FILTER_TAPS = 18


def clip(poly, a, b, c):
    """The part of a convex polygon with a x + b y <= c (Sutherland-Hodgman)."""
    out = []
    for i, p in enumerate(poly):
        q = poly[(i + 1) % len(poly)]
        fp = a * p[0] + b * p[1] - c
        fq = a * q[0] + b * q[1] - c
        if fp <= 0:
            out.append(p)
        if (fp < 0 < fq) or (fq < 0 < fp):
            t = fp / (fp - fq)
            out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
    return out


def polygon_area(poly):
    s = 0.0
    for i, p in enumerate(poly):
        q = poly[(i + 1) % len(poly)]
        s += p[0] * q[1] - q[0] * p[1]
    return abs(s) / 2


def line_filter(o):
    t = math.radians(o * 1.5)
    ux, uy = math.cos(t), math.sin(t)
    sides = ((ux, uy, 5.5), (-ux, -uy, 5.5), (-uy, ux, 0.5), (uy, -ux, 0.5))
    taps = []
    for dy in range(-6, 1):
        for dx in range(-6, 7):
            if dy == 0 and dx >= 0:
                continue
            square = [(dx - .5, dy - .5), (dx + .5, dy - .5), (dx + .5, dy + .5), (dx - .5, dy + .5)]
            for a, b, c in sides:
                square = clip(square, a, b, c) if square else square
            w = rnd(polygon_area(square) * 10201) if square else 0
            if w > 0:
                taps.append((dy, dx, w))
    return FILTER_SUM - 2 * sum(w for _, _, w in taps), taps


filters = [None] * 120
filters[0] = (10201, [(0, -k, 10201) for k in range(5, 0, -1)])
filters[30] = (9343, [(-4, -4, 3106), (-4, -3, 2550), (-3, -4, 2550), (-3, -3, 9242), (-3, -2, 2550),
                      (-2, -3, 2550), (-2, -2, 9343), (-2, -1, 2550), (-1, -2, 2550), (-1, -1, 9343),
                      (-1, 0, 2550), (0, -1, 2550)])
for o in range(1, 30):
    filters[o] = line_filter(o)
for o in range(31, 61):
    c, taps = filters[60 - o]
    filters[o] = (c, [(dx, dy, w) for dy, dx, w in taps])
for o in range(61, 120):
    c, taps = filters[120 - o]
    filters[o] = (c, [(dy, -dx, w) for dy, dx, w in taps])
for c, taps in filters:
    assert c + 2 * sum(w for _, _, w in taps) == FILTER_SUM and len(taps) <= FILTER_TAPS
    assert all(abs(dy) <= 6 and abs(dx) <= 6 for dy, dx, _ in taps)


def pad(values):
    return "{" + ", ".join(str(v) for v in values + [0] * (FILTER_TAPS - len(values))) + "}"


print("// Generated by gen_id_tables.py; see there for each table's formula.")
print("#pragma once")
print()
print("#include <cstdint>")
print()
emit("ATAN128X8_IDisfp", "uint8_t", atan)
emit("IDSqrt8", "uint8_t", sqrt8)
emit("IDSqrt10", "uint8_t", sqrt10)
emit("IDSqrt12", "uint8_t", sqrt12)
emit("IDSqrt14", "uint8_t", sqrt14)
emit("IDSqrt16", "uint8_t", sqrt16)
emit("MUL_TBL_2E16", "int32_t", mul)
print("inline constexpr uint8_t IDBO_WGT[8][8] = {")
for row in bo_wgt:
    print("    {" + ", ".join(str(v) for v in row) + "},")
print("};")
print()
print("struct IDOrientFilter {")
print("  int32_t centre;")
print("  int32_t n;")
print("  int32_t dy[%d], dx[%d], w[%d];" % (FILTER_TAPS, FILTER_TAPS, FILTER_TAPS))
print("};")
print()
print("inline constexpr IDOrientFilter idFilter[120] = {")
for o, (c, taps) in enumerate(filters):
    print("    // %d" % o)
    print("    {%d, %d," % (c, len(taps)))
    print("     " + pad([t[0] for t in taps]) + ",")
    print("     " + pad([t[1] for t in taps]) + ",")
    print("     " + pad([t[2] for t in taps]) + "},")
print("};")
