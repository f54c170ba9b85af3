#!/usr/bin/python3
"""Derives VGG_WEIGHT_BLOCK_QTY_ZI528, the table of the three-class block
network that feature extraction runs on 16 x 16 blocks of the sensor image
(the quality byte of a feature set, the image-quality operation), and writes
it to derived/VGG_WEIGHT_BLOCK_QTY_ZI528.txt, which gen_weights.py reads.

What the table is to give: class 2 for clear ridges, class 0 for blocks
without ridges (blank, flat, noise), class 1 between. The classes the
network learns are those of a measure computed on each block: over the
block's 14 x 14 interior, the Sobel gradients' coherence c (how much one
direction dominates; ridges about 0.65 to 0.95, noise below 0.25) and their
RMS e in grey levels per pixel: class 0 when e < 2.5 or c < 0.3, class 2
when c >= 0.55 and e >= 5, class 1 otherwise.

The blocks: random 16 x 16 blocks of every real print (each print at full
size and shrunk to 0.7 and 0.5, as sensors of coarser pixels see it), the
same blocks degraded (noise, lower contrast and shifted brightness, partial
contact, blur), and generated blocks (blank, Gaussian and uniform noise,
curved sinusoidal ridges of period 4 to 12 with noise). Everything is
seeded; the network is trained in floating point with the layers' rounding
in its second half, then written in the layers' integer words and checked
against the measure in that integer arithmetic.

Offline, once: ./train_block_quality.py [--prints DIR]
(DIR holds sets of <finger>_<impression>.png; default the shared real
prints, ../shared/data/real-prints/ from the project's root.) Needs Debian's
python3-numpy, python3-png and python3-torch; takes a few minutes."""
import argparse
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

import realprints as P
from netlayers import RoundSTE, conv_int, pool_int, split_words

SEED = 20261215
ONE = 65536
WORDS = 4563
NAME = 'VGG_WEIGHT_BLOCK_QTY_ZI528'


class Net(nn.Module):
    """ml_vgg_inference_qty_16 in floating point: conv 1->4, 2x2 pooling,
    conv 4->8, pooling, flatten (cell-major, channel-minor), dense 128->32,
    ReLU, dense 32->3. A convolution word of 65,536 is a weight of 1 and a
    bias word of 256 a bias of 1 (grey levels in, grey levels out)."""

    def __init__(self):
        super().__init__()
        self.c1 = nn.Conv2d(1, 4, 3, padding=1)
        self.c2 = nn.Conv2d(4, 8, 3, padding=1)
        self.d1 = nn.Linear(128, 32)
        self.d2 = nn.Linear(32, 3)
        with torch.no_grad():
            for layer, sd in ((self.c1, 0.1), (self.c2, 0.1), (self.d1, 0.02), (self.d2, 0.05)):
                layer.weight.normal_(0, sd)
                layer.bias.zero_()

    def forward(self, x, rounding=False):
        r = RoundSTE.apply if rounding else (lambda v: v)
        h = F.max_pool2d(F.relu(r(self.c1(x))), 2)
        h = F.max_pool2d(F.relu(r(self.c2(h))), 2)
        h = h.permute(0, 2, 3, 1).reshape(len(x), 128)
        return self.d2(F.relu(self.d1(h)))


def to_words(net):
    w = []
    for layer in (net.c1, net.c2, net.d1, net.d2):
        w += [int(round(v * ONE)) for v in layer.weight.detach().numpy().reshape(-1)]
        w += [int(round(v * 256)) for v in layer.bias.detach().numpy()]
    assert len(w) == WORDS, len(w)
    return w


def classes(words, blocks):
    """The network's class of each block in the algorithm's integer
    arithmetic (convolution: bias << 8 plus products, then (acc + 32768) >>
    16 when positive, else 0; dense: (bias + sum of round(x w / 256)) >> 8)."""
    k1, b1, k2, b2, w1, c1, w2, c2 = split_words(
        words, [(4, 1, 9), (4,), (8, 4, 9), (8,), (32, 128), (32,), (3, 32), (3,)])

    def dense(x, wts, b):
        acc = b[None, :] + ((x[:, None, :] * wts[None, :, :] + 128) >> 8).sum(2)
        assert np.abs(acc).max() < 2 ** 31, 'a dense sum leaves 32 bits'
        return acc >> 8

    h = pool_int(conv_int(blocks.astype(np.int64)[:, None], k1, b1))
    h = pool_int(conv_int(h, k2, b2))
    h = np.maximum(dense(h.transpose(0, 2, 3, 1).reshape(len(blocks), 128), w1, c1), 0)
    out = dense(h, w2, c2)
    cls = np.zeros(len(blocks), dtype=int)
    cls[out[:, 1] > out[:, 0]] = 1
    cls[out[:, 2] > np.maximum(out[:, 0], out[:, 1])] = 2
    return cls


def measure(b):
    """Coherence and RMS of the Sobel gradients (/ 8) over the interior."""
    b = b.astype(float)
    gx = (b[:-2, 2:] + 2 * b[1:-1, 2:] + b[2:, 2:] - b[:-2, :-2] - 2 * b[1:-1, :-2] - b[2:, :-2]) / 8
    gy = (b[2:, :-2] + 2 * b[2:, 1:-1] + b[2:, 2:] - b[:-2, :-2] - 2 * b[:-2, 1:-1] - b[:-2, 2:]) / 8
    jxx, jyy, jxy = (gx * gx).sum(), (gy * gy).sum(), (gx * gy).sum()
    c = np.sqrt((jxx - jyy) ** 2 + 4 * jxy ** 2) / (jxx + jyy + 1e-9)
    return c, np.sqrt((gx * gx + gy * gy).mean())


def label(b):
    c, e = measure(b)
    if e < 2.5 or c < 0.3:
        return 0
    return 2 if c >= 0.55 and e >= 5 else 1


def real_blocks(paths, n, rng):
    out = []
    per = max(1, n // (3 * len(paths)) + 1)
    for path in paths:
        a = P.load(path)
        for s in (1.0, 0.7, 0.5):
            img = a if s == 1.0 else P.shrink(a, s)
            h, w = img.shape
            for _ in range(per):
                y, x = rng.integers(0, h - 16), rng.integers(0, w - 16)
                out.append(img[y:y + 16, x:x + 16].copy())
    return out


def degrade(b, rng):
    b = b.astype(float)
    k = rng.integers(0, 5)
    if k == 1:
        b = b + rng.normal(0, rng.uniform(2, 70), b.shape)
    elif k == 2:
        m = b.mean()
        b = (b - m) * rng.uniform(0.05, 1.0) + m + rng.uniform(-60, 60)
    elif k == 3:
        v = rng.uniform(150, 255)
        cut = rng.integers(2, 14)
        if rng.random() < 0.5:
            b[:, cut:] = v + rng.normal(0, 2, b[:, cut:].shape)
        else:
            b[cut:, :] = v + rng.normal(0, 2, b[cut:, :].shape)
    elif k == 4:
        b = P.gaussian(b, rng.uniform(0.8, 2.5))
    return np.clip(np.round(b), 0, 255).astype(np.uint8)


def generated(n, rng):
    out = []
    yy, xx = np.mgrid[0:16, 0:16].astype(float)
    for _ in range(n):
        k = rng.integers(0, 4)
        if k == 0:
            b = np.full((16, 16), rng.uniform(0, 255)) + rng.normal(0, rng.uniform(0, 3), (16, 16))
        elif k == 1:
            b = rng.uniform(30, 220) + rng.normal(0, rng.uniform(4, 80), (16, 16))
        elif k == 2:
            lo = rng.uniform(0, 200)
            b = rng.uniform(lo, lo + rng.uniform(10, 255), (16, 16))
        else:
            t = rng.uniform(0, np.pi)
            u = np.cos(t) * xx + np.sin(t) * yy + rng.uniform(-0.02, 0.02) * (-np.sin(t) * xx + np.cos(t) * yy) ** 2
            b = (rng.uniform(100, 160) + rng.uniform(5, 110) * np.sin(2 * np.pi * u / rng.uniform(4, 12) + rng.uniform(0, 6.3))
                 + rng.normal(0, rng.uniform(0, 40), (16, 16)))
        out.append(np.clip(np.round(b), 0, 255).astype(np.uint8))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--prints', default=P.DEFAULT_PRINTS)
    ap.add_argument('--steps', type=int, default=8000)
    args = ap.parse_args()
    rng = np.random.default_rng(SEED)
    torch.manual_seed(SEED)
    torch.set_num_threads(1)
    sets = sorted(d for d in os.listdir(args.prints) if os.path.isdir(os.path.join(args.prints, d)))
    paths = [p for s in sets for f in P.fingers(os.path.join(args.prints, s)).values() for p in f.values()]
    if not paths:
        sys.exit('no prints under %s' % args.prints)
    t0 = time.time()
    blocks = real_blocks(paths, 12000, rng)
    blocks += [degrade(b, rng) for b in real_blocks(paths, 24000, rng)]
    blocks += generated(12000, rng)
    X = np.array(blocks)
    Y = np.array([label(b) for b in X])
    print('%d blocks from %d prints (%s), classes %s, %.0f s' % (len(X), len(paths), ', '.join(sets), np.bincount(Y).tolist(), time.time() - t0), flush=True)
    order = rng.permutation(len(X))
    train, test = order[:int(0.85 * len(X))], order[int(0.85 * len(X)):]
    Xt = torch.tensor(X[train, None], dtype=torch.float32)
    Yt = torch.tensor(Y[train])
    weight = torch.tensor(len(train) / (3 * np.bincount(Y[train], minlength=3)), dtype=torch.float32)
    net = Net()
    opt = torch.optim.Adam(net.parameters(), lr=3e-3)
    for step in range(args.steps):
        i = torch.tensor(rng.choice(len(train), 512, replace=False))
        loss = F.cross_entropy(net(Xt[i], step > args.steps // 2), Yt[i], weight=weight)
        opt.zero_grad()
        loss.backward()
        opt.step()
        if step == args.steps * 3 // 4:
            for g in opt.param_groups:
                g['lr'] = 1e-3
        if step % 2000 == 0 or step == args.steps - 1:
            pred = classes(to_words(net), X[test])
            conf = np.zeros((3, 3), int)
            np.add.at(conf, (Y[test], pred), 1)
            print('step %d: loss %.3f, held-out blocks: agreement %.3f, confusion (rows measure 0..2, columns network) %s'
                  % (step, loss.item(), (pred == Y[test]).mean(), conf.tolist()), flush=True)
    words = to_words(net)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'derived', NAME + '.txt')
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, 'w') as f:
        f.write('# %s: written by train_block_quality.py (seed %d); %d words, 16 per line.\n' % (NAME, SEED, WORDS))
        for i in range(0, WORDS, 16):
            f.write(' '.join(str(v) for v in words[i:i + 16]) + '\n')
    print('wrote', out)


if __name__ == '__main__':
    main()
