#!/usr/bin/env python3
"""Writes network_outputs.txt: the outputs every per-model network gives on a
seeded random weight table and seeded random inputs, computed here by a
reference of the layer rules (zero-padded 3x3 / 5x5 / 1x3 convolutions with the
bias << 8 accumulator and the rounded ReLU, the pooling modes, the flatten
orders, the dense-layer rounding, the percentage softmax) and of each network's
layer sequence, written from their definitions and sharing nothing with the
library under test.

Weights and inputs come from splitmix64 (network_outputs_test.cpp draws the
same numbers): for a row "name seed wlo whi ilo ihi cases", the generator seeded
with `seed` gives first every weight word of the network's table in its layout
order, uniform in wlo..whi, then the values of each case's input in turn,
uniform in ilo..ihi. Each line also carries index-weighted sums of the weights
and inputs (so that a disagreement of the two generators shows as such) and
the expected results, laid out per case as described with each network below.

The weight ranges are chosen so that no 32-bit accumulator of any layer wraps
(checked here, see `Acc`), except in the rows of WRAPPING: the rules say the
sums wrap in 32 bits, which a 64-bit sum would only show on overflow, so those
rows draw values large enough to wrap, and the reference shows that each of
their results differs from the one 64-bit sums in the named layers give.

A row of SENSITIVE must also tell apart the faults named with it: the
reference plants each in itself (see `Faults`) and requires that some case's
result changes, so that a network recording only a class still depends on
every layer in question.

Pure Python 3, no packages. Run from this directory:
  ./gen_network_outputs.py > network_outputs.txt"""
import collections
import math
import struct
import sys

M32 = 1 << 32


def wrap32(v):
    v &= M32 - 1
    return v - M32 if v >= 1 << 31 else v


class Overflow(Exception):
    pass


class Acc:
    """How a 32-bit accumulator that leaves the range is treated. By default
    it is reported (Overflow), so that the tables stay in the range where
    every sum is exact; in a wrapping row (`wrap`) it wraps as the rules say
    and is counted by layer. `wide` names the layers whose sums are kept in
    64 bits instead: the wrong arithmetic a wrapping row must tell apart."""
    wrap = False
    wide = frozenset()
    wrapped = collections.Counter()


def checked(v, what):
    """v as a 32-bit value: reported or wrapped as `Acc` says."""
    if -(1 << 31) <= v < 1 << 31:
        return v
    if not Acc.wrap:
        raise Overflow(what)
    Acc.wrapped[what] += 1
    return wrap32(v)


class Faults:
    """The one fault planted in the reference, by name, or None: 'ReLU' drops
    the ReLU between dense layers; 'residual N short' leaves the last plane
    out of the residual addition of N planes."""
    active = None


# ---- random numbers ---------------------------------------------------------

M64 = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & M64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & M64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        return z ^ (z >> 31)

    def uniform(self, lo, hi):
        return lo + self.next() % (hi - lo + 1)

    def values(self, n, lo, hi):
        return [self.uniform(lo, hi) for _ in range(n)]


def index_sum(values):
    s = 0
    for i, v in enumerate(values):
        s += (i + 1) * v
    return s & (M32 - 1)


# ---- planes and layers --------------------------------------------------------
# A tensor is (planes, w, h): a list of channel planes, each a flat row-major
# list of w * h ints.

TAPS3 = [(ky, kx) for ky in range(3) for kx in range(3)]
TAPS5 = [(ky, kx) for ky in range(5) for kx in range(5)]
TAPS_H = [(1, 0), (1, 1), (1, 2)]   # the window's centre row
TAPS_V = [(0, 1), (1, 1), (2, 1)]   # the window's centre column


class Weights:
    """The weight array and the cursor each layer advances."""

    def __init__(self, words):
        self.words = words
        self.at = 0

    def take(self, n):
        part = self.words[self.at:self.at + n]
        assert len(part) == n, 'weight table too short'
        self.at += n
        return part


def rounded_relu(acc):
    return 0 if acc <= 0 else wrap32(acc + 32768) >> 16


def conv(t, wt, cout, taps=TAPS3, window=3, stride=1, pad=1, act=rounded_relu, what='conv'):
    """Zero-padded convolution: `pad` zero values around every input plane,
    windows of window x window at every `stride`-th position from the padded
    corner, kernel words in tap order, out x in kernels then out biases."""
    planes, w, h = t
    cin = len(planes)
    k = len(taps)
    words = wt.take(cout * cin * k + cout)
    wp, hp = w + 2 * pad, h + 2 * pad
    padded = []
    for pl in planes:
        q = [0] * (wp * hp)
        for y in range(h):
            q[(y + pad) * wp + pad:(y + pad) * wp + pad + w] = pl[y * w:(y + 1) * w]
        padded.append(q)
    ys = list(range(0, hp - window + 1, stride))
    xs = list(range(0, wp - window + 1, stride))
    ow, oh = len(xs), len(ys)
    out = []
    for o in range(cout):
        start = words[cout * cin * k + o] << 8
        rows = [[start] * ow for _ in ys]
        for i in range(cin):
            kern = words[(o * cin + i) * k:(o * cin + i + 1) * k]
            q = padded[i]
            for (dy, dx), wv in zip(taps, kern):
                if wv == 0:
                    continue
                for r, y in enumerate(ys):
                    base = (y + dy) * wp + dx
                    src = q[base:base + stride * (ow - 1) + 1:stride]
                    rows[r] = [a + wv * v for a, v in zip(rows[r], src)]
        plane = []
        for row in rows:
            plane.extend(act(checked(a, what)) for a in row)
        out.append(plane)
    return out, ow, oh


def float32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def conv_scaled(t, wt, cout, scales):
    """The float-scaled 3x3 layer: start at the bias word itself; per input
    channel the 9-tap sum S (32-bit) becomes float(S) x scale in single
    precision, truncated toward zero, and is added; negatives become 0."""
    planes, w, h = t
    cin = len(planes)
    words = wt.take(cout * cin * 9 + cout)
    wp, hp = w + 2, h + 2
    padded = []
    for pl in planes:
        q = [0] * (wp * hp)
        for y in range(h):
            q[(y + 1) * wp + 1:(y + 1) * wp + 1 + w] = pl[y * w:(y + 1) * w]
        padded.append(q)
    out = []
    for o in range(cout):
        acc = [words[cout * cin * 9 + o]] * (w * h)
        scale = float32(scales[o])
        for i in range(cin):
            kern = words[(o * cin + i) * 9:(o * cin + i + 1) * 9]
            q = padded[i]
            s = []
            for y in range(h):
                row = [0] * w
                for (dy, dx), wv in zip(TAPS3, kern):
                    base = (y + dy) * wp + dx
                    row = [a + wv * v for a, v in zip(row, q[base:base + w])]
                s.extend(row)
            for p in range(w * h):
                v = checked(s[p], 'scaled conv')
                # float(v) x 1.0 is v itself while v has at most 24 significant bits.
                part = v if scale == 1.0 and abs(v) <= 1 << 24 else int(float32(float32(v) * scale))
                acc[p] = checked(acc[p] + part, 'scaled conv')
        out.append([max(a, 0) for a in acc])
    return out, w, h


def pool(t, ceiling, zero_partner=False):
    """2x2 max pooling: floor size drops an odd last row or column, ceiling
    size keeps it as a cell of its own (or, on padded planes, pairs it with
    the zero border)."""
    planes, w, h = t
    ow = (w + 1) // 2 if ceiling else w // 2
    oh = (h + 1) // 2 if ceiling else h // 2
    out = []
    for pl in planes:
        o = []
        for r in range(oh):
            for c in range(ow):
                cells = []
                for y in (2 * r, 2 * r + 1):
                    for x in (2 * c, 2 * c + 1):
                        if y < h and x < w:
                            cells.append(pl[y * w + x])
                        elif zero_partner:
                            cells.append(0)
                o.append(max(cells))
        out.append(o)
    return out, ow, oh


def flatten(t):
    """Channel-interleaved: value of channel c at pixel p goes to p x C + c."""
    planes, w, h = t
    return [planes[c][p] for p in range(w * h) for c in range(len(planes))]


def flatten_channels(t):
    """Channel after channel (the border-stripping flatten)."""
    return [v for pl in t[0] for v in pl]


def add(a, b):
    """Residual: the layer's input planes added to its output planes."""
    assert a[1:] == b[1:]
    planes = [[checked(x + y, 'residual') for x, y in zip(p, q)] for p, q in zip(a[0], b[0])]
    if Faults.active == f'residual {len(planes)} short':
        planes[-1] = a[0][-1]
    return planes, a[1], a[2]


def relu(v):
    if Faults.active == 'ReLU':
        return list(v)
    return [max(x, 0) for x in v]


def rectified_sum(bias, terms, what):
    """One output of a hand-written layer: bias << 8 plus the terms in a
    32-bit accumulator, then the rounded ReLU; a layer named in `Acc.wide`
    sums in 64 bits and rounds without wrapping instead."""
    v = (bias << 8) + sum(terms)
    if what in Acc.wide:
        assert -(1 << 63) <= v < 1 << 63
        return 0 if v <= 0 else wrap32((v + 32768) >> 16)
    return rounded_relu(checked(v, what))


def dense(x, wt, out, what='dense'):
    """out x in weights (output by output), then out biases; each term
    (x w + 128) >> 8 computed wide, its low 32 bits added to the bias; the sum
    shifted right by 8."""
    n = len(x)
    words = wt.take(out * n + out)
    largest = max(map(abs, x), default=0) * max(map(abs, words), default=0)
    assert largest < 1 << 62
    if largest < 1 << 38:
        # Every term fits 32 bits, so its low 32 bits are the term itself.
        return [checked(words[out * n + o] + sum([(a * b + 128) >> 8 for a, b in zip(x, words[o * n:(o + 1) * n])]),
                        what) >> 8 for o in range(out)]
    return [checked(words[out * n + o] + sum([wrap32((a * b + 128) >> 8) for a, b in zip(x, words[o * n:(o + 1) * n])]),
                    what) >> 8 for o in range(out)]


def dense_old(x, wt, out):
    """The older dense layer: weights input by input (in x out), then the out
    biases; 32-bit terms (x w + 128) >> 8, the sum shifted right by 8."""
    n = len(x)
    words = wt.take(n * out + out)
    y = []
    for o in range(out):
        s = words[n * out + o]
        for i in range(n):
            s += checked(checked(x[i] * words[i * out + o], 'old dense') + 128, 'old dense') >> 8
        y.append(checked(s, 'old dense') >> 8)
    return y


def dense_int8(x, wt, out):
    """Plain 32-bit sums of products onto the bias, no rounding, no shift."""
    n = len(x)
    words = wt.take(out * n + out)
    return [checked(words[out * n + o] + sum(a * b for a, b in zip(x, words[o * n:(o + 1) * n])), 'int8 dense')
            for o in range(out)]


def dense_binarize(x, wt, out):
    """Byte 1 when (bias << 8) plus the 64-bit sum of products is 0 or more."""
    n = len(x)
    words = wt.take(out * n + out)
    return [1 if wrap32(words[out * n + o] << 8) + sum(a * b for a, b in zip(x, words[o * n:(o + 1) * n])) >= 0
            else 0 for o in range(out)]


def two_class(o):
    return wrap32(o[1] - o[0])


# ---- softmax and sigmoid ----------------------------------------------------------

EXP_REM = [int(math.floor(1024 * math.exp(k / 256) + 0.5)) for k in range(256)]
EXP_INT = [int(math.floor(65536 * math.exp(k) + 0.5)) for k in range(16)]
SIGMOID = [int(math.floor(255 / (1 + math.exp(-k / 256)) + 0.5)) for k in range(1600)]
assert EXP_REM[:3] == [1024, 1028, 1032] and EXP_REM[255] == 2773
assert EXP_INT[1] == 178145 and EXP_INT[15] == 214238322522


def percentages(o):
    m = max(o)
    e = []
    for v in o:
        d = v - m
        if d < -4095:
            e.append(0)
        else:
            u = d + 4095
            e.append((EXP_REM[u % 256] * EXP_INT[u // 256] + (1 << 25)) >> 26)
    s = sum(e)
    return [100 * v // s for v in e]


# ---- networks ---------------------------------------------------------------------
# Each takes the weight array and one case's input values and returns that
# case's results. `words` is each table's size.

def plane(values, w, h, c=1):
    return [values[i * w * h:(i + 1) * w * h] for i in range(c)], w, h


def qty_16(wt, x):
    """Three-class block quality: [class]."""
    t = conv(plane(x, 16, 16), wt, 4)
    t = pool(t, False)
    t = conv(t, wt, 8)
    t = pool(t, False)
    h = relu(dense(flatten(t), wt, 32))
    o = dense(h, wt, 3)
    cls = 0
    if o[1] > o[0]:
        cls = 1
    if o[2] > max(o[0], o[1]):
        cls = 2
    return [cls]


def qty_zi616(wt, x):
    """Four percentages: [returned value, pct0..pct3]."""
    t = conv(plane(x, 16, 16), wt, 4)
    t = pool(t, True, zero_partner=True)
    t = conv(t, wt, 8)
    pct = percentages(dense(flatten(t), wt, 4))
    return [pct[3]] + pct


def qty_zi528(wt, x):
    t = conv(plane(x, 16, 16), wt, 8)
    t = pool(t, True, zero_partner=True)
    pct = percentages(dense(flatten(t), wt, 4))
    return [pct[3]] + pct


def qty_32(wt, x):
    """Four classes: [class]."""
    t = conv(plane(x, 32, 32), wt, 4)
    t = pool(t, True, zero_partner=True)
    f = flatten(t)
    h1 = dense(f, wt, 2)
    h2 = dense(f, wt, 3)
    if h1[0] > h1[1]:
        return [0]
    best = 0
    for k in (1, 2):
        if h2[k] > h2[best]:
            best = k
    return [1 + best]


def two_stage(wt, x, k):
    t = conv(plane(x, 16, 16), wt, 2, pad=0)
    t = conv(t, wt, 2, pad=0)
    t = pool(t, False)
    t = conv(t, wt, 4, pad=0)
    t = conv(t, wt, 4, pad=0)
    t = pool(t, False)
    return dense_old(flatten(t), wt, k)


def qty_three_scores(wt, x):
    """[0, s0, s1, s2]."""
    return [0] + two_stage(wt, x, 3)


def vgg_two_scores(wt, x):
    """[1 when s0 > s1 else 0, s0, s1]."""
    s = two_stage(wt, x, 2)
    return [1 if s[0] > s[1] else 0] + s


def residual_trunk(wt, t):
    """The small residual trunk after a first layer of 4 planes: three
    stride-2 layers of 8, 16 and 32 planes, the first two each followed by
    a same-size layer added to its input."""
    for cout in (8, 16):
        b = conv(t, wt, cout, stride=2)
        t = add(conv(b, wt, cout), b)
    return conv(t, wt, 32, stride=2)


def rn_finger_block(wt, x):
    """[s0 - s1]: the answer is 1 exactly for margins above it. The first
    layer is the library's own choice: the 3x3 layer with stride 4 (windows
    centred on every fourth row and column)."""
    x = [2 * v - 255 for v in x]
    p = residual_trunk(wt, conv(plane(x, 32, 32), wt, 4, stride=4))
    h = relu(dense(flatten(p), wt, 128))
    o = dense(h, wt, 2)
    return [o[0] - o[1]]


def edge_5(wt, x, w):
    """Strip of 6 rows: [the whole strip after the call]."""
    strip = list(x)
    t = conv(plane(strip[:5 * w], w, 5), wt, 16)
    t = conv(t, wt, 32, pad=0)
    t = conv(t, wt, 1, pad=0)
    for i, v in enumerate(t[0][0]):
        strip[5 * w + 2 + i] = min(v, 255)
    return strip


def edge_strip(wt, x, w, rows, out_rows, layers):
    """Strip of `rows` input rows with `out_rows` rows below them: `layers`
    lists each convolution's (out planes, padding); the last plane, cut at
    255, is written into the rows below, its columns centred."""
    margin = (rows - out_rows) // 2
    strip = list(x)
    t = plane(strip[:rows * w], w, rows)
    for cout, pad in layers:
        t = conv(t, wt, cout, pad=pad)
    assert (t[1], t[2]) == (w - 2 * margin, out_rows)
    for r in range(out_rows):
        for c in range(w - 2 * margin):
            strip[(rows + r) * w + margin + c] = min(t[0][0][r * (w - 2 * margin) + c], 255)
    return strip


def edge_11to5(wt, x, w):
    return edge_strip(wt, x, w, 11, 5, [(4, 1), (8, 0), (12, 1), (16, 0), (12, 1), (8, 0), (1, 1)])


def edge_11to5_v1(wt, x, w):
    return edge_strip(wt, x, w, 11, 5, [(4, 1), (8, 0), (12, 0), (16, 0), (1, 1)])


def edge_7to3(wt, x, w):
    return edge_strip(wt, x, w, 7, 3, [(4, 1), (8, 0), (12, 1), (16, 0), (1, 1)])


def edge_2(wt, x):
    """Image of 124 x 6: [the whole image after the call]."""
    w = 124
    img = list(x)
    r = [img[(2 + row) * w + 1 + col] for row in range(3) for col in range(122)]
    s = [img[4 * w + 2 + col] for col in range(120)]
    t = conv(plane(img[:5 * w], w, 5), wt, 16)
    t = conv(t, wt, 32, pad=0)
    t = (t[0] + [r], 122, 3)
    t = conv(t, wt, 64, pad=0)
    planes = t[0] + [s]
    k = wt.take(66)
    for p in range(120):
        img[5 * w + 2 + p] = min(rectified_sum(k[65], [planes[c][p] * k[c] for c in range(65)], '1x1 layer'), 255)
    return img


def super_resolution(wt, x, a, b):
    """[the a x b output plane]."""
    t = conv(plane(x, a, b), wt, 4, taps=TAPS5, window=5, pad=2)
    t = conv(t, wt, 8, taps=TAPS5, window=5, pad=2)
    t = conv(t, wt, 1, taps=TAPS5, window=5, pad=2)
    return t[0][0]


def descriptor_18(wt, x):
    """[128 bytes]."""
    t = conv(plane(x, 18, 18, 2), wt, 4)
    t = pool(t, False)
    t = conv(t, wt, 16)
    t = pool(t, False)
    return dense_binarize(flatten(t), wt, 128)


def descriptor_16(wt, x, c):
    t = conv(plane(x, 16, 16, c), wt, 4)
    t = pool(t, True, zero_partner=True)
    t = conv(t, wt, 16)
    t = pool(t, True, zero_partner=True)
    return dense_binarize(flatten(t), wt, 128)


def one_dimension(wt, x, a, b):
    """[128 bytes]."""
    def h(t, cout):
        return conv(t, wt, cout, taps=TAPS_H)

    def v(t, cout):
        return conv(t, wt, cout, taps=TAPS_V)

    t = h(plane(x, a, b, 2), 4)
    u = v(t, 4)
    first = u[0]
    t = h(u, 4)
    u = v(t, 4)
    t = pool((first + u[0], a, b), True)
    t = v(h(t, 8), 4)
    y = dense(relu(dense(flatten(t), wt, 64)), wt, 128)
    return [1 if o >= 0 else 0 for o in y]


def match_family(wt, x, w, h, c):
    """[score = output 1 - output 0]."""
    t = conv(plane(x, w, h, c), wt, 4)
    t = conv(t, wt, 4)
    t = pool(t, False)
    t = conv(t, wt, 8)
    t = conv(t, wt, 8)
    t = pool(t, False)
    o = dense(relu(dense(flatten(t), wt, 32)), wt, 2)
    return [two_class(o)]


def layer_list(layers, wt, x, w, h, c):
    """Runs a short-form layer list: C a-b, P (floor), P+ (ceiling), F, D n-m, R."""
    t = plane(x, w, h, c)
    v = None
    for item in layers.split():
        if item[0] == 'C':
            a, b = map(int, item[1:].split('-'))
            assert len(t[0]) == a
            t = conv(t, wt, b)
        elif item == 'P':
            t = pool(t, False)
        elif item == 'P+':
            t = pool(t, True)
        elif item[0] == 'F':
            v = flatten(t)
            assert len(v) == int(item[1:]), (item, len(v))
        elif item[0] == 'D':
            n, m = map(int, item[1:].split('-'))
            assert len(v) == n, (item, len(v))
            v = dense(v, wt, m)
        elif item == 'R':
            v = relu(v)
        else:
            raise ValueError(item)
    return v


def older(layers, w, h, c, result='two'):
    def run(wt, x):
        o = layer_list(layers, wt, x, w, h, c)
        if result == 'two':
            return [two_class(o)]
        if result == 'reversed':
            return [wrap32(o[0] - o[1])]
        if result == 'clamped':
            return [min(max(o[0], 0), 768)]
        return [o[0]]
    return run


def vgg36(w, h, c=3, first=None):
    f = 8 * (w // 2 // 2) * (h // 2 // 2)
    return f'{first or "C3-4"} C4-4 P C4-8 C8-8 P F{f} D{f}-32 R D32-2'


RU516_SCALES = [1.0] * 40   # the library's constants: every convolution scale 1.0


def ru516_int8(wt, x):
    t = plane(x, 64, 56)
    t = conv_scaled(t, wt, 4, RU516_SCALES[0:4])
    t = conv_scaled(t, wt, 8, RU516_SCALES[4:12])
    t = pool(t, False)
    t = conv_scaled(t, wt, 12, RU516_SCALES[12:24])
    t = conv_scaled(t, wt, 16, RU516_SCALES[24:40])
    t = pool(t, False)
    h = [0 if v < 0 else v >> 11 for v in dense_int8(flatten(t), wt, 32)]
    return [two_class(dense_int8(h, wt, 2))]


def dense_chain(wt, v, sizes):
    for i, m in enumerate(sizes):
        v = dense(v, wt, m)
        if i + 1 < len(sizes):
            v = relu(v)
    return v


def fc4(wt, x):
    return dense_chain(wt, x, [128, 128, 128, 1])


def latent_features(e):
    f = [e[4], e[7], e[9], e[11], e[3] - e[4], e[6] - e[7], e[8] - e[9], e[10] - e[11]]
    return [wrap32(v << 8) for v in f]


def fc6_latent(wt, x):
    """[0..255 through the sigmoid table]."""
    o = dense_chain(wt, latent_features(x), [128, 128, 128, 64, 1])[0]
    if o >= 1600:
        return [255]
    if o >= 0:
        return [SIGMOID[o]]
    if o > -1600:
        return [255 - SIGMOID[-o]]
    return [0]


def fc3_latent(wt, x):
    o = dense_chain(wt, latent_features(x), [32, 16, 1])[0]
    return [1 if o > 0 else 0]


def cnn_latent(wt, x):
    k1 = wt.take(328)
    l1 = [0] * 160
    for f in range(8):
        for j in range(20):
            l1[20 * f + j] = rectified_sum(k1[320 + f], [x[40 * j + k] * k1[40 * f + k] for k in range(40)],
                                           'strided layer')
    k2 = wt.take(272)
    l2 = []
    for g in range(16):
        plane_g = []
        for j in range(10):
            plane_g.append(rectified_sum(k2[256 + g], [k2[16 * g + i] * l1[10 * i + j] for i in range(16)],
                                         'row-combining layer'))
        l2.append(plane_g)
    v = flatten((l2, 10, 1))
    return [two_class(dense_chain(wt, v, [64, 32, 2]))]


def six_classes(wt, x):
    """[class]."""
    b = residual_trunk(wt, conv(plane(x, 108, 20), wt, 4, stride=2))
    assert (b[1], b[2]) == (7, 2)
    h = relu(dense(flatten_channels(b), wt, 128))
    o = dense(h, wt, 6)
    cls, best = -1, 0
    for k in range(6):
        if o[k] > best:
            cls, best = k, o[k]
    return [cls]


def palm_typical_outputs(wt, x):
    a = conv(plane(x, 108, 20), wt, 4)
    b = conv(a, wt, 8, stride=2)
    a = add(conv(b, wt, 8), b)
    b = conv(a, wt, 16, stride=2)
    a = add(conv(b, wt, 16), b)
    b = pool(a, True, zero_partner=True)
    assert (b[1], b[2]) == (14, 3)
    return dense(relu(dense(flatten_channels(b), wt, 32)), wt, 2)


def palm_616(wt, x):
    """[output 0 - output 1]."""
    o = palm_typical_outputs(wt, x)
    return [wrap32(o[0] - o[1])]


def palm_general(wt, x):
    """[output 0 - output 1, pct0, pct1]."""
    o = palm_typical_outputs(wt, x)
    return [wrap32(o[0] - o[1])] + percentages(o)


def palm_plain(w, h, c):
    def run(wt, x):
        a = conv(plane(x, w, h, c), wt, 4)
        b = conv(a, wt, 8, stride=2)
        a = add(conv(b, wt, 8), b)
        b = conv(a, wt, 16, stride=2)
        a = add(conv(b, wt, 16), b)
        b = pool(a, False)
        o = dense(relu(dense(flatten(b), wt, 32)), wt, 2)
        return [wrap32(o[0] - o[1])] + percentages(o)
    return run


def water(w, h):
    """[class, pct0, pct1]."""
    def run(wt, x):
        t = conv(plane(x, w, h, 2), wt, 4, stride=2)
        t = conv(t, wt, 8, stride=2)
        o = dense(relu(dense(flatten(t), wt, 16)), wt, 2)
        cls, best = -1, -65535
        if o[0] > best:
            cls, best = 0, o[0]
        if o[1] > best:
            cls = 1
        return [cls] + percentages(o)
    return run


# name: (table words, input values per case, network)
NETWORKS = {
    # block classification
    'ml_vgg_inference_qty_16': (4563, 256, qty_16),
    'ml_vgg_inference_qty_ZI616_16': (2388, 256, qty_zi616),
    'ml_vgg_inference_qty_ZI528_ZI616_16': (2388, 256, qty_zi616),
    'MLqty_predict_ZI616_16': (2388, 256, qty_zi616),
    'ml_vgg_inference_qty_ZI528_16': (2132, 256, qty_zi528),
    'ml_vgg_inference_qty_32': (5165, 1024, qty_32),
    'ml_vgg_inference_qty': (297, 256, qty_three_scores),
    'mlvgg_inference': (292, 256, vgg_two_scores),
    'ml_rn_is_finger_block': (13530, 1024, rn_finger_block),
    # border extension (strips 14 wide) and enhancement (9 x 7)
    'ml_vgg_generate_edge': (5089, 14 * 6, lambda wt, x: edge_5(wt, x, 14)),
    'ml_vgg_generate_edge_11to5': (5641, 14 * 16, lambda wt, x: edge_11to5(wt, x, 14)),
    'ml_vgg_generate_edge_11to5_v1': (3101, 14 * 16, lambda wt, x: edge_11to5_v1(wt, x, 14)),
    'ml_vgg_generate_edge_7to3': (3101, 14 * 10, lambda wt, x: edge_7to3(wt, x, 14)),
    'ml_vgg_generate_edge_2': (23938, 124 * 6, edge_2),
    'ml_predict_SuperResolution': (1113, 9 * 7, lambda wt, x: super_resolution(wt, x, 9, 7)),
    'ml_generate_WettoNormal': (1113, 9 * 7, lambda wt, x: super_resolution(wt, x, 9, 7)),
    # descriptors
    'ml_vgg_descriptor_typical_2input_5layers': (33564, 2 * 18 * 18, descriptor_18),
    'ml_vgg_descriptor_typical_2channel': (33564, 2 * 16 * 16, lambda wt, x: descriptor_16(wt, x, 2)),
    'ml_vgg_descriptor_typical_3channel': (33600, 3 * 16 * 16, lambda wt, x: descriptor_16(wt, x, 3)),
    'ml_one_dimention': (8868 + 64 * 48, 2 * 8 * 6, lambda wt, x: one_dimension(wt, x, 8, 6)),
    # match prediction
    'ml_inference_predict_ZI616_c3': (6870, 45 * 8 * 3, lambda wt, x: match_family(wt, x, 45, 8, 3)),
    'ml_inference_predict_ZI616_c5': (6942, 45 * 8 * 5, lambda wt, x: match_family(wt, x, 45, 8, 5)),
    'ml_inference_predict_ZI616_neon_s16': (6906, 45 * 8 * 4, lambda wt, x: match_family(wt, x, 45, 8, 4)),
    'ml_inference_predict_DA617': (6430, 42 * 9 * 5, lambda wt, x: match_family(wt, x, 42, 9, 5)),
    'ml_inference_predict_ZI528_50x10_5ch': (7454, 50 * 10 * 5, lambda wt, x: match_family(wt, x, 50, 10, 5)),
    'ml_inference_predict_ZI528_50x10': (7382, 50 * 10 * 3, lambda wt, x: match_family(wt, x, 50, 10, 3)),
    'ml_inference_predict_ZU523_55x10': (7894, 55 * 10 * 3, lambda wt, x: match_family(wt, x, 55, 10, 3)),
    'ml_inference_predict_ZU523_48x11': (7454, 48 * 11 * 5, lambda wt, x: match_family(wt, x, 48, 11, 5)),
    'ml_vgg_predict_VO525_score': (10454, 50 * 13 * 3, lambda wt, x: match_family(wt, x, 50, 13, 3)),
    'ml_vgg_predict_VO525_17x17': (5334, 17 * 17 * 3, lambda wt, x: match_family(wt, x, 17, 17, 3)),
    'ml_inference_predict_ZO521_19x19': (5334, 19 * 19 * 3, lambda wt, x: match_family(wt, x, 19, 19, 3)),
    # older per-sensor match predictors
    'ml_vgg_predict_DO713_36p': (21974, 36 * 36 * 3, older(vgg36(36, 36), 36, 36, 3)),
    'ml_vgg_predict_DO713_46p': (32214, 46 * 46 * 3, older(vgg36(46, 46), 46, 46, 3)),
    'ml_vgg_predict_DO713_35p': (17622, 35 * 35 * 3, older(vgg36(35, 35), 35, 35, 3)),
    'ml_vgg_predict_DO713_51p': (38102, 51 * 51 * 3, older(vgg36(51, 51), 51, 51, 3)),
    'ml_vgg_predict_DO713_learning': (38066, 51 * 51 * 2, older(vgg36(51, 51, 2, 'C2-4'), 51, 51, 2)),
    'ml_vgg_predict_DO713_31p_QTY': (13818, 31 * 31 * 4, older(vgg36(31, 31, 4, 'C4-4'), 31, 31, 4)),
    'ml_vgg_predict_G6_31p': (13782, 31 * 31 * 3, older(vgg36(31, 31), 31, 31, 3)),
    'ml_vgg_predict_G6_31p_dist128': (14618, 31 * 31 * 3,
                                      older('C3-8 C8-8 P C8-8 C8-8 P F392 D392-32 R D32-2', 31, 31, 3)),
    'ml_vgg_predict_ZI528_50p': (38102, 50 * 50 * 3, older(vgg36(50, 50), 50, 50, 3)),
    'ml_vgg_predict_DI522_18p': (5334, 18 * 18 * 3, older(vgg36(18, 18), 18, 18, 3)),
    'ml_vgg_predict_DI522_14p': (26578, 14 * 14 * 3, older('C3-8 C8-16 P F784 D784-32 R D32-2', 14, 14, 3)),
    'ml_inference_predict_ZI528_450': (7382, 50 * 9 * 3, older(vgg36(50, 9), 50, 9, 3)),
    'ml_vgg_predict_ZI528_450': (7382, 50 * 9 * 3, older(vgg36(50, 9), 50, 9, 3)),
    'ml_vgg_predict_ZI528_50x9p': (16682, 50 * 9 * 3,
                                   older('C3-8 C8-8 P C8-16 C16-16 P F384 D384-32 R D32-2', 50, 9, 3)),
    'ml_vgg_predict_ZI528_50x9': (13258, 50 * 9 * 3, older('C3-4 C4-8 P F800 D800-16 R D16-2', 50, 9, 3)),
    'ml_vgg_predict_ZI528_56x8': (8406, 56 * 8 * 3,
                                  older('C3-4 C4-4 P C4-8 C8-8 P F224 D224-32 R D32-2', 56, 8, 3)),
    'ml_vgg_predict_ZI528': (15956, 27 * 6 * 3, older('C3-2 C2-4 C4-6 F972 D972-16 R D16-2', 27, 6, 3)),
    'ml_vgg_predict_DO713': (19494, 48 * 48 * 3,
                             older('C3-2 C2-4 P+ C4-8 C8-8 P+ F1152 D1152-16 R D16-2', 48, 48, 3)),
    'ml_vgg_predict_ZI702': (115813, 36 * 48 * 2,
                             older('C2-8 C8-12 P+ C12-16 C16-16 P+ F1728 D1728-64 R D64-1', 36, 48, 2,
                                   'single')),
    'ml_vgg_predict_RU516_Embedded': (798, 21 * 17 * 3,
                                      older('C3-2 P C2-4 P F80 D80-8 R D8-2', 21, 17, 3)),
    'ml_vgg6': (1238 + 32 * 120, 20 * 12 * 3, older(vgg36(20, 12), 20, 12, 3)),
    'ml_vgg6_linear': (1921 + 8 * 120, 20 * 12 * 2,
                       older('C2-8 C8-8 P C8-8 C8-8 P F120 D120-8 R D8-1', 20, 12, 2, 'clamped')),
    # fake-finger detectors and coverage estimators
    'ml_inference_predict_RU516_int16': (117742, 64 * 56,
                                         older('C1-4 C4-8 P C8-12 C12-16 P F3584 D3584-32 R D32-2', 64, 56, 1)),
    'ml_inference_predict_RU516_int8': (117742, 64 * 56, ru516_int8),
    'ml_inference_predict_RU516_int16_2': (6722, 56 * 56,
                                           older('C1-4 P C4-8 P C8-16 P C16-32 P F288 D288-2', 56, 56, 1,
                                                 'reversed')),
    'ml_inference_predict_VDM_ZI528': (1777, 120 * 25,
                                       older('C1-4 P C4-8 P F1440 D1440-1', 120, 25, 1, 'single')),
    'ml_vgg_predict_528_VDM_crop_116': (1497, 116 * 21,
                                        older('C1-4 P C4-8 P F1160 D1160-1', 116, 21, 1, 'single')),
    'ml_predict_VDM': (2617, 57 * 46, older('C1-4 P F2576 D2576-1', 57, 46, 1, 'single')),
    # latent pairs
    'ml_fc4': (34049, 6, fc4),
    'ml_fc6_latent_12': (42497, 12, fc6_latent),
    'ml_fc3_latent_12': (833, 12, fc3_latent),
    'ml_cnn_latent_2x400': (13050, 800, cnn_latent),
    # residual image classifiers
    'ml_image_type_six_classes_616': (67294, 108 * 20, six_classes),
    'ml_rn_inference_typical_palm_616': (26010, 108 * 20, palm_616),
    'ml_rn_inference_typical_palm_general': (26010, 108 * 20, palm_general),
    'ml_rn_inference_typical_palm_general2C': (17854, 108 * 20 * 2, palm_plain(108, 20, 2)),
    'ml_rn_inference_typical_palm_general1C': (17818, 108 * 20, palm_plain(108, 20, 1)),
    'ml_rn_inference_typical_palm_DA617': (37274, 132 * 32, palm_plain(132, 32, 1)),
    'ml_inference_water_detect': (17702, 108 * 20 * 2, water(108, 20)),
    'ml_inference_water_detect_617': (34214, 132 * 32 * 2, water(132, 32)),
}

# name, seed, weight range, input range, cases
ROWS = [
    ('ml_vgg_inference_qty_16', 69, -16000, 16000, 0, 255, 8),
    ('ml_vgg_inference_qty_ZI616_16', 1, -16000, 16000, 0, 255, 3),
    ('ml_vgg_inference_qty_ZI528_ZI616_16', 2, -16000, 16000, 0, 255, 2),
    ('MLqty_predict_ZI616_16', 3, -16000, 16000, 0, 255, 2),
    ('ml_vgg_inference_qty_ZI528_16', 4, -16000, 16000, 0, 255, 2),
    ('ml_vgg_inference_qty_32', 6, -16000, 16000, 0, 255, 8),
    ('ml_vgg_inference_qty', 2, -64000, 64000, 0, 255, 3),
    ('mlvgg_inference', 1, -64000, 64000, 0, 255, 3),
    ('ml_rn_is_finger_block', 1, -16000, 16000, 0, 255, 3),
    ('ml_vgg_generate_edge', 7, -16000, 16000, 0, 255, 2),
    ('ml_vgg_generate_edge_11to5', 7, -16000, 16000, 0, 255, 2),
    ('ml_vgg_generate_edge_11to5_v1', 7, -12000, 12000, 0, 255, 2),
    ('ml_vgg_generate_edge_7to3', 7, -12000, 12000, 0, 255, 2),
    ('ml_vgg_generate_edge_2', 7, -16000, 16000, 0, 255, 1),
    ('ml_vgg_generate_edge_2_wrapping', 8, -65536, 65536, 0, 255, 1),
    ('ml_predict_SuperResolution', 1, -12000, 12000, 0, 255, 2),
    ('ml_generate_WettoNormal', 3, -12000, 12000, 0, 255, 1),
    ('ml_vgg_descriptor_typical_2input_5layers', 1, -16000, 16000, 0, 255, 2),
    ('ml_vgg_descriptor_typical_2channel', 2, -16000, 16000, 0, 255, 2),
    ('ml_vgg_descriptor_typical_3channel', 3, -16000, 16000, 0, 255, 2),
    ('ml_one_dimention', 4, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI616_c3', 1, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI616_c5', 2, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI616_neon_s16', 3, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_DA617', 4, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI528_50x10_5ch', 5, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI528_50x10', 6, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZU523_55x10', 7, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZU523_48x11', 8, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_VO525_score', 9, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_VO525_17x17', 10, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZO521_19x19', 11, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_36p', 1, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_46p', 2, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_35p', 3, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_51p', 4, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_learning', 5, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713_31p_QTY', 6, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_G6_31p', 7, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_G6_31p_dist128', 8, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528_50p', 9, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DI522_18p', 10, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DI522_14p', 11, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_ZI528_450', 12, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528_450', 13, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528_50x9p', 14, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528_50x9', 15, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528_56x8', 16, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI528', 17, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_DO713', 18, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_ZI702', 19, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_RU516_Embedded', 20, -16000, 16000, 0, 255, 2),
    ('ml_vgg6', 21, -16000, 16000, 0, 255, 2),
    ('ml_vgg6_linear', 10, -16000, 16000, 0, 255, 4),
    ('ml_inference_predict_RU516_int16', 1, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_RU516_int8', 2, -2, 2, 0, 255, 2),
    ('ml_inference_predict_RU516_int16_2', 3, -16000, 16000, 0, 255, 2),
    ('ml_inference_predict_VDM_ZI528', 1, -16000, 16000, 0, 255, 2),
    ('ml_vgg_predict_528_VDM_crop_116', 2, -16000, 16000, 0, 255, 2),
    ('ml_predict_VDM', 3, -16000, 16000, 0, 255, 2),
    ('ml_fc4', 2, -8000, 8000, -2000, 2000, 4),
    ('ml_fc6_latent_12', 1, -4000, 4000, -2000, 2000, 4),
    ('ml_fc3_latent_12', 10, -16000, 16000, -2000, 2000, 8),
    ('ml_cnn_latent_2x400', 1, -16000, 16000, 0, 255, 3),
    ('ml_cnn_latent_2x400_wrapping', 1, -65536, 65536, 0, 65535, 3),
    ('ml_image_type_six_classes_616', 44, -16000, 16000, -255, 255, 8),
    ('ml_rn_inference_typical_palm_616', 1, -16000, 16000, -255, 255, 2),
    ('ml_rn_inference_typical_palm_general', 2, -16000, 16000, -255, 255, 2),
    ('ml_rn_inference_typical_palm_general2C', 3, -16000, 16000, -255, 255, 2),
    ('ml_rn_inference_typical_palm_general1C', 4, -16000, 16000, -255, 255, 2),
    ('ml_rn_inference_typical_palm_DA617', 5, -16000, 16000, -255, 255, 2),
    ('ml_inference_water_detect', 6, -16000, 16000, -255, 255, 2),
    ('ml_inference_water_detect_617', 7, -16000, 16000, -255, 255, 2),
]


# Rows whose values make 32-bit sums wrap: row name -> (network, layers). The
# reference wraps every sum as the rules say and requires, for each layer
# named, that some sum of it wraps and that 64-bit sums in that layer alone
# would change the row's results.
WRAPPING = {
    'ml_cnn_latent_2x400_wrapping': ('ml_cnn_latent_2x400', ['strided layer', 'row-combining layer']),
    'ml_vgg_generate_edge_2_wrapping': ('ml_vgg_generate_edge_2', ['1x1 layer']),
}

# Rows whose cases must tell apart each fault named with them (see `Faults`).
SENSITIVE = {
    'ml_vgg_inference_qty_16': ['ReLU'],
    'ml_image_type_six_classes_616': ['ReLU', 'residual 8 short', 'residual 16 short'],
}


def run_cases(name, words, net, table, inputs):
    results = []
    for x in inputs:
        wt = Weights(table)
        results.extend(net(wt, x))
        assert wt.at == words, f'{name} uses {wt.at} of {words} words'
    return results


def run_row(name, seed, wlo, whi, ilo, ihi, cases):
    network, wide_layers = WRAPPING.get(name, (name, []))
    words, size, net = NETWORKS[network]
    rng = SplitMix64(seed)
    table = rng.values(words, wlo, whi)
    inputs = [rng.values(size, ilo, ihi) for _ in range(cases)]
    Acc.wrap = name in WRAPPING
    Acc.wrapped.clear()
    results = run_cases(name, words, net, table, inputs)
    wrapped = dict(Acc.wrapped)
    for layer in wide_layers:
        assert wrapped.get(layer, 0) > 0, f'{name}: no sum of the {layer} wraps'
        Acc.wide = frozenset([layer])
        assert run_cases(name, words, net, table, inputs) != results, \
            f'{name}: 64-bit sums in the {layer} give the same results'
        Acc.wide = frozenset()
    for fault in SENSITIVE.get(name, []):
        Faults.active = fault
        assert run_cases(name, words, net, table, inputs) != results, f'{name}: no case tells "{fault}" apart'
        Faults.active = None
    Acc.wrap = False
    return table, inputs, results


def main():
    print('# Generated by gen_network_outputs.py: per network, its seeded weight table and')
    print('# inputs (seed, weight range, input range, cases), their index-weighted sums,')
    print('# then the expected results of every case in turn.')
    print('# name seed wlo whi ilo ihi cases weight_sum input_sum : results')
    for name, seed, wlo, whi, ilo, ihi, cases in ROWS:
        table, inputs, results = run_row(name, seed, wlo, whi, ilo, ihi, cases)
        flat = [v for x in inputs for v in x]
        print(f'{name} {seed} {wlo} {whi} {ilo} {ihi} {cases} {index_sum(table)} {index_sum(flat)} : '
              + ' '.join(str(v) for v in results))


if __name__ == '__main__':
    main()
