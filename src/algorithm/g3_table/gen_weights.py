#!/usr/bin/env python3
"""Writes g3_weights.cpp: every shipped network weight table. Most are
constructed analytically here (no training, no outside data); the tables
derived from prints by the training scripts of this directory are read from
derived/<name>.txt, which those scripts write. docs/algorithm-weights.md
gives the behaviour each table produces. Run from this directory:
    ./gen_weights.py > g3_weights.cpp
The output is deterministic; the tests re-run this script and compare."""
import os
import random

ONE = 65536          # a weight of 1.0 (the layers shift products by 16 bits)
DESCRIPTOR_SEED = 20261213


def zeros(n):
    return [0] * n


class Layout:
    """A weight array filled layer by layer in the layers' own word order."""

    def __init__(self):
        self.words = []

    def conv(self, cin, cout, taps, kernel=None, bias=None):
        """kernel(o, i) returns {tap: weight}; bias(o) the bias word."""
        for o in range(cout):
            for i in range(cin):
                k = [0] * taps
                for tap, value in (kernel(o, i) if kernel else {}).items():
                    k[tap] = value
                self.words += k
        self.words += [bias(o) if bias else 0 for o in range(cout)]

    def dense(self, n, m, weight=None, bias=None):
        for o in range(m):
            self.words += [weight(o, i) if weight else 0 for i in range(n)]
        self.words += [bias(o) if bias else 0 for o in range(m)]


CENTRE, BELOW = 4, 7          # 3x3 taps: centre, one row further out
CENTRE_5 = 12                 # 5x5 centre tap


def copy_path(shift):
    """Channel 0 to channel 0 through one tap; other paths zero."""
    tap = BELOW if shift else CENTRE
    return lambda o, i: {tap: ONE} if o == 0 and i == 0 else {}


def edge_chain(layers, shifted):
    """A chain of 3x3 layers (cin, cout) passing channel 0 through, moved one
    row outward in the layers listed in `shifted`."""
    t = Layout()
    for index, (cin, cout) in enumerate(layers):
        t.conv(cin, cout, 9, copy_path(index in shifted))
    return t.words


def boundary_5():
    # C 1-16 (padded), valid 16-32, valid 32-1: the known edge row is
    # reached two rows out, so each run copies the edge row outward.
    return edge_chain([(1, 16), (16, 32), (32, 1)], {0, 1})


def boundary_11to5():
    # Rows 11..15 are centred on rows 3..7 and reach rows 6..10: three
    # outward taps (layers 1-3) repeat the five rows nearest the edge.
    return edge_chain([(1, 4), (4, 8), (8, 12), (12, 16), (16, 12), (12, 8), (8, 1)],
                      {0, 1, 2})


def boundary_7to3():
    # Rows 7..9 are centred on rows 2..4 and reach rows 4..6.
    return edge_chain([(1, 4), (4, 8), (8, 12), (12, 16), (16, 1)], {0, 1})


def enhancement_identity():
    t = Layout()
    for cin, cout in [(1, 4), (4, 8), (8, 1)]:
        t.conv(cin, cout, 25, lambda o, i: {CENTRE_5: ONE} if o == 0 and i == 0 else {})
    return t.words


def derived(name, size):
    """A table written by a training script: derived/<name>.txt, words
    separated by blanks, lines starting with '#' ignored."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'derived', name + '.txt')
    with open(path) as f:
        words = [int(v) for line in f if not line.startswith('#') for v in line.split()]
    assert len(words) == size, (path, len(words), size)
    return words


def block_qty_zi616():
    # Four percentages; output 2 = 4096 puts 100 % on class 2.
    w = zeros(2388)
    w[2384 + 2] = 4096 * 256
    return w


# Gradient energy above which the contrast classifier calls a 16 x 16 block
# textured: the sum over the 6 x 6 interior pooled cells and four gradient
# channels (see block_qty_contrast).
CONTRAST_THRESHOLD = 1500


def block_qty_contrast():
    """Four-class block quality as a contrast detector (no training).

    Layer 1 (1 -> 4): rectified +dx, -dx, +dy, -dy, central differences of
    weight 65,536 (tap 5 - tap 3, tap 7 - tap 1). Layer 2 (4 -> 8): channels
    0..3 passed on by their centre taps alone, so no value from the zero
    padding reaches an interior cell. Dense (512 -> 4): output 2 sums the four
    channels over the interior 6 x 6 of the 8 x 8 pooled cells with weight
    4 x 65,536 and bias -4 x 256 x threshold, so o2 = 4 x (energy - threshold);
    the cells next to the padding have weight 0. Output 3 is 0 (background);
    outputs 0 and 1 are -8192. A flat block is class 3; a block 64 or more
    above the threshold is class 2 with a share of 73 % or more."""
    t = Layout()
    first = [{5: ONE, 3: -ONE}, {3: ONE, 5: -ONE}, {7: ONE, 1: -ONE}, {1: ONE, 7: -ONE}]
    t.conv(1, 4, 9, lambda o, i: first[o])
    t.conv(4, 8, 9, lambda o, i: {CENTRE: ONE} if o == i else {})

    def weight(o, i):
        cell, channel = divmod(i, 8)
        y, x = divmod(cell, 8)
        interior = 1 <= x <= 6 and 1 <= y <= 6
        return 4 * ONE if o == 2 and channel < 4 and interior else 0

    t.dense(512, 4, weight, lambda o: [-8192 * 256, -8192 * 256, -4 * 256 * CONTRAST_THRESHOLD, 0][o])
    return t.words


def block_qty_do713():
    # Three scores (1, 0, 0): always the first class.
    w = zeros(297)
    w[282 + 12] = 256
    return w


def finger_block_not_finger():
    # Scores (0, 1,048,576): "not a finger block" for any margin below that.
    w = zeros(292)
    w[282 + 8 + 1] = 1 << 28
    return w


# Texture level of the VDM coverage network: the largest gradient energy of a
# 4 x 4 pixel cell (see vdm_coverage) above which the cell counts as covered.
VDM_TEXTURE_THRESHOLD = 96
VDM_GRID_WIDTH, VDM_GRID_HEIGHT = 30, 6        # 120 x 25 after two floor poolings
VDM_COUNTED_COLUMNS = VDM_GRID_WIDTH - 1       # the last column sees the padding


def vdm_coverage():
    """One-output coverage network of 120 x 25 VDM maps (no training).

    Layer 1 (1 -> 4): rectified forward differences +dx, -dx, +dy, -dy
    (taps right - centre and below - centre, weight 65,536), so a pixel's
    gradient energy E = |dx| + |dy| in input units (samples x 255 >> 6).
    Pooling. Layer 2 (4 -> 8), centre taps only: channel 0 = ReLU(E - T),
    channel 1 = ReLU(E - T - 1); after the second pooling their difference is
    1 where the cell's largest E is above T, else 0. Dense (1,440 -> 1): +w on
    channel 0 and -w on channel 1 of every counted cell, w = 256 k, so the
    output is (k x textured cells) >> 8. Forward differences read the zero
    padding only in the last pixel column, so all cells but the last column
    count (29 x 6 = 174); k = 1,472 makes 174 cells give 1,000 and one cell 5."""
    t = Layout()
    first = [{5: ONE, 4: -ONE}, {4: ONE, 5: -ONE}, {7: ONE, 4: -ONE}, {4: ONE, 7: -ONE}]
    t.conv(1, 4, 9, lambda o, i: first[o])
    threshold = VDM_TEXTURE_THRESHOLD
    t.conv(4, 8, 9, lambda o, i: {CENTRE: ONE} if o < 2 else {},
           lambda o: [-threshold * 256, -(threshold + 1) * 256][o] if o < 2 else 0)
    counted = VDM_COUNTED_COLUMNS * VDM_GRID_HEIGHT
    k = -(-1000 * 256 // counted)

    def weight(o, i):
        cell, channel = divmod(i, 8)
        x = cell % VDM_GRID_WIDTH
        if x >= VDM_COUNTED_COLUMNS or channel > 1:
            return 0
        return 256 * k if channel == 0 else -256 * k

    t.dense(VDM_GRID_WIDTH * VDM_GRID_HEIGHT * 8, 1, weight)
    return t.words


# Texture measure F0 minus roughness F1 above which the finger-block texture
# detector calls a block a finger block (see finger_block_texture).
FINGER_TEXTURE_THRESHOLD = 16


def finger_block_texture():
    """Two-class finger-block detector on a 16 x 16 input (no training).

    The detector's caller hands the network the first 256 values of a
    32 x 32 block: along a row the values are neighbouring pixels, and the
    rows above and below an input value are the pixels one image row apart.
    Layer 1 (1 -> 2, valid 3x3): channel 0 = ReLU(dx + dy), the horizontal
    central difference plus the vertical difference (one blind ridge
    direction, about 30 degrees from the rows, instead of the rows themselves
    being blind); channel 1 = ReLU(left - 2 centre + right), the horizontal
    second difference. Ridges change smoothly along a row, so their second
    difference stays below their first; noise has a second difference about
    1.2 to 1.4 times its first. Layer 2 (2 -> 2) passes both channels on by
    their centre taps. After the 2x2 pooling, layers 3 and 4 (2 -> 4, 4 -> 4)
    sum each channel over 3 x 3 cells with weight 1/8 (channels 2 and 3 are
    0), and the last pooling keeps the largest of the four sums: F0
    (texture) and F1 (roughness). Dense (4 -> 2, input-major words): score 0
    = F0 - threshold, score 1 = F1. With margin 0 a block is a finger block
    when F0 - F1 exceeds the threshold: flat blocks (F0 = 0) and noise
    (F1 > F0) are not."""
    t = Layout()
    first = [{5: ONE, 3: -ONE, 7: ONE, 1: -ONE}, {3: ONE, CENTRE: -2 * ONE, 5: ONE}]
    t.conv(1, 2, 9, lambda o, i: first[o])
    t.conv(2, 2, 9, lambda o, i: {CENTRE: ONE} if o == i else {})
    eighth = {tap: ONE // 8 for tap in range(9)}
    t.conv(2, 4, 9, lambda o, i: eighth if o == i else {})
    t.conv(4, 4, 9, lambda o, i: eighth if o == i and o < 2 else {})
    # The dense layer reads weight i x 2 + o for input i and score o.
    t.words += [ONE if i == o and i < 2 else 0 for i in range(4) for o in range(2)]
    t.words += [-256 * FINGER_TEXTURE_THRESHOLD, 0]
    return t.words


SOBEL_X = [-1, 0, 1, -2, 0, 2, -1, 0, 1]
SOBEL_Y = [-1, -2, -1, 0, 0, 0, 1, 2, 1]


def descriptor():
    t = Layout()
    # Layer 1 (patch plane only): +Gx, -Gx, +Gy, -Gy, Sobel / 4 (0..255).
    bank = [SOBEL_X, [-v for v in SOBEL_X], SOBEL_Y, [-v for v in SOBEL_Y]]
    t.conv(2, 4, 9, lambda o, i: {k: v * ONE // 4 for k, v in enumerate(bank[o]) if v}
           if i == 0 else {})
    # Layer 2: 16 combinations of the four rectified gradients.
    def combo(o, i):
        if o < 4:                      # the gradients themselves
            return {CENTRE: ONE} if i == o else {}
        if o < 8:                      # diagonals: (+-Gx) + (+-Gy)
            d = o - 4
            return {CENTRE: ONE // 2} if i in (d // 2, 2 + d % 2) else {}
        if o < 12:                     # 3x3 neighbourhood means
            return {k: ONE // 9 for k in range(9)} if i == o - 8 else {}
        if o == 12:                    # |Gx|
            return {CENTRE: ONE // 2} if i in (0, 1) else {}
        if o == 13:                    # |Gy|
            return {CENTRE: ONE // 2} if i in (2, 3) else {}
        if o == 14:                    # all four
            return {CENTRE: ONE // 4}
        return {k: ONE // 36 for k in range(9)}   # neighbourhood of all four
    t.conv(4, 16, 9, combo)
    # Binarize: bit k compares two cells of one combination plane (values of
    # like scale), x[a] >= x[b]; flatten interleaves, so cell p of plane c is
    # value 16 p + c. Cell pairs are drawn from the seed among the cells that
    # see no zero surround: the first row and column take the patch border's
    # gradients, and the neighbourhood planes also read the last ones.
    rng = random.Random(DESCRIPTOR_SEED)
    inner = [4 * r + col for r in range(1, 4) for col in range(1, 4)]
    centre = [5, 6, 9, 10]
    neighbourhood = {8, 9, 10, 11, 15}
    pairs = []
    channel = 0
    while len(pairs) < 128:
        c = channel % 16
        channel += 1
        cells = centre if c in neighbourhood else inner
        used = sum(1 for a, _ in pairs if a % 16 == c)
        if used == len(cells) * (len(cells) - 1) // 2:
            continue
        while True:
            p, q = rng.sample(cells, 2)
            a, b = 16 * p + c, 16 * q + c
            if (a, b) not in pairs and (b, a) not in pairs:
                pairs.append((a, b))
                break
    t.dense(256, 128, lambda o, i: 1 if i == pairs[o][0] else (-1 if i == pairs[o][1] else 0))
    return t.words


TABLES = [
    # Derived from prints by train_block_quality.py.
    ("VGG_WEIGHT_BLOCK_QTY_ZI528", 4563, lambda: derived("VGG_WEIGHT_BLOCK_QTY_ZI528", 4563)),
    ("VGG_WEIGHT_BLOCK_QTY_ZI616", 2388, block_qty_zi616),
    ("VGG_WEIGHT_BLOCK_QTY_ZI528_ZI616", 2388, block_qty_zi616),
    ("VGG_WEIGHT_DO713_QTY", 297, block_qty_do713),
    ("IDVGG_WEIGHT_BLOCK_QTY_ZI528_ZI616", 2388, block_qty_contrast),
    ("VGG_WEIGHT", 292, finger_block_texture),
    ("VGG_WEIGHT_RU613_VDM", 292, finger_block_not_finger),
    ("VGG_WEIGHT_ZI528_PREDICT_BOUNDARY", 5089, boundary_5),
    ("VGG_WEIGHT_DA617_PREDICT_BOUNDARY_11to5", 5641, boundary_11to5),
    ("VGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3", 3101, boundary_7to3),
    # The image-detection library's own border table (same network).
    ("IDVGG_WEIGHT_ZI528_PREDICT_BOUNDARY_7to3", 3101, boundary_7to3),
    ("Sep14_w2n_4031_W2N_table", 1113, enhancement_identity),
    ("Jun01_w2n_1995_W2N_table", 1113, enhancement_identity),
    ("Mar15_w2n_5028_W2N_table", 1113, enhancement_identity),
    ("Mar22_srz_e200_SRZ_table", 1113, enhancement_identity),
    ("Jul16_h2l_2499_H2L_table", 1113, enhancement_identity),
    ("Sep14_h2l_1912_H2l_table", 1113, enhancement_identity),
    ("Feb04_w2n_2000_W2N_table", 1113, enhancement_identity),
    ("VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR", 33564, descriptor),
    ("WGT_IMAGE_MATCH_PREDICT", 7454, lambda: zeros(7454)),
    ("VGG_WEIGHT_ZI528_PREDICT", 7382, lambda: zeros(7382)),
    ("WGT_VDM_528", 1777, vdm_coverage),
]


def main():
    print("// Generated by gen_weights.py; do not edit. The construction of each")
    print("// table and the behaviour it gives are in docs/algorithm-weights.md.")
    print('#include "g3_table/g3_weights.h"')
    print()
    print("extern \"C\" {")
    for name, size, make in TABLES:
        words = make()
        assert len(words) == size, (name, len(words), size)
        print()
        print(f"const int32_t {name}[{size}] = {{")
        for i in range(0, size, 16):
            print("    " + ", ".join(str(v) for v in words[i:i + 16]) + ",")
        print("};")
        print(f"static_assert(sizeof({name}) == {size} * sizeof(int32_t));")
    print()
    print("}  // extern \"C\"")
    print()
    print("int32_t g3_table_words(const int32_t* table) {")
    print("  struct Known {")
    print("    const int32_t* table;")
    print("    int32_t words;")
    print("  };")
    print("  static constexpr Known kKnown[] = {")
    for name, size, _ in TABLES:
        print(f"      {{{name}, {size}}},")
    print("  };")
    print("  for (const Known& k : kKnown)")
    print("    if (k.table == table) return k.words;")
    print("  return 0;")
    print("}")


if __name__ == "__main__":
    main()
