#!/usr/bin/python3
"""Derives a candidate VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR, the table of the
network descriptor of sensor types 30 and 36 (a 16 x 16 or 18 x 18 patch
turned to its keypoint's orientation, with its Laplacian, in; 128 bits
out), from pairs of places of real prints that correspond, and writes it to
derived/VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR.txt.

What the table is to give: the bits of one place of a finger seen in two
impressions (another placement, pressure and skin condition) lie within
the matcher's distance limit (45 for type 30, 43 for type 36), the bits of
two different places lie well beyond it, and the nearest other place of
the same print is far enough for the matcher's ratio test.

The pairs: for every finger of every real set, impression i against
impression i + 1 (8 against 1); the two prints are registered (realprints.
Correspondence: a rigid fit, then a dense local shift where the ridges
agree clearly); at up to 150 keypoint-like points of print a, in the
working image of each type (resampled and locally normalised as extraction
does), the place of print b is the nearest keypoint-like point of b within
3 pixels of the mapped position; each side's patch is cut at its own
orientation (as the detector computes it), and pairs whose orientations
disagree by more than 20 degrees beyond the registration's turn are left
out. Odd fingers train, even fingers measure.

Training: the layers of the descriptor in floating point (conv 2->4, 2x2
pooling, conv 4->16, pooling, dense 256->128, bit = output >= 0), the
layers' rounding in the second half, bits softened by tanh; the loss asks
genuine pairs for a Hamming distance under POS_MARGIN, every other pair of
a batch for one over NEG_MARGIN, and the hardest other pair of each
genuine one for MARGIN more than the genuine distance. Everything is
seeded; the table is checked in the layers' integer arithmetic.

Offline: ./train_descriptor.py [--prints DIR] [--out FILE] [--pairs FILE]
(DIR as for train_block_quality.py.) Needs Debian's python3-numpy,
python3-png and python3-torch. Collecting the pairs takes about half an
hour on one core, training 15 to 20 minutes; with --pairs FILE the pairs
are kept in FILE (outside the project: they are cut from the real prints)
and read from it on the next run.

docs/algorithm-weights.md says what the derived table gave on the real
sets; gen_weights.py ships it only when its TABLES entry reads the file
(today it does not: type 36 accepted more impostors with it)."""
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

SEED = 20261214
ONE = 65536
WORDS = 33564
DENSE_SCALE = 4096
NAME = 'VGG_WEIGHT_ZI528_PREDICT_DESCRIPTOR'

# Working scale of the two types (resampling scale / 1024), the floor of
# their local normalisation, the patch side, the matcher's distance limit
# and ratio (/ 1024).
TYPES = {30: dict(scale=1654 / 1024, floor=0, side=16, limit=45, ratio=820),
         36: dict(scale=1328 / 1024, floor=18, side=18, limit=43, ratio=920)}

TAU = 4.0
MARGIN = 24.0
POS_MARGIN = 16.0
NEG_MARGIN = 66.0
MARGIN_WEIGHT = 0.05
STEPS = 6000
BATCH = 256


# ---- Corresponding patches ----------------------------------------------

def working(img, t):
    cfg = TYPES[t]
    return P.moving_normalize(P.resample(img, cfg['scale']), 5, 8, cfg['floor'])


def pair_patches(a, b, t, corr, points=150):
    """Patches (n, side, side) of a and b at corresponding keypoints, and the
    angle by which their orientations disagree beyond the registration."""
    cfg = TYPES[t]
    f, side = cfg['scale'], cfg['side']
    A, B = working(a, t), working(b, t)
    gA = P.gradients(P.gaussian(A, 1.4))
    gB = P.gradients(P.gaussian(B, 1.4))
    good = P.resample(corr.good.astype(float), f) > 0.5
    pts = P.keypoints(A, good, side, points, sigma=1.5)
    snap = P.keypoints(B, np.ones(B.shape, bool), side, 4 * points, sigma=1.5)
    th = corr.reg[0]
    out_a, out_b, err = [], [], []
    for u, v in pts:
        mapped = corr.to_b((u - 0.5) / f, (v - 0.5) / f)
        if mapped is None or not len(snap):
            continue
        ub, vb = mapped[0] * f + 0.5, mapped[1] * f + 0.5
        if not (side <= ub < B.shape[1] - side and side <= vb < B.shape[0] - side):
            continue
        d2 = (snap[:, 0] - ub) ** 2 + (snap[:, 1] - vb) ** 2
        k = int(np.argmin(d2))
        if d2[k] > 9:
            continue
        ub, vb = snap[k]
        oa = P.orientation(*gA, u, v)
        ob = P.orientation(*gB, ub, vb)
        if oa is None or ob is None:
            continue
        out_a.append(P.patch(A, u, v, oa, side))
        out_b.append(P.patch(B, ub, vb, ob, side))
        err.append((ob - (oa - th) + 180) % 360 - 180)
    return (np.clip(np.round(np.array(out_a)), 0, 255).astype(np.uint8),
            np.clip(np.round(np.array(out_b)), 0, 255).astype(np.uint8), np.array(err))


def collect(prints_dir):
    """{type: [(finger key, patches a, patches b)]} over every set."""
    out = {t: [] for t in TYPES}
    sets = sorted(d for d in os.listdir(prints_dir) if os.path.isdir(os.path.join(prints_dir, d)))
    for name in sets:
        for f, imps in sorted(P.fingers(os.path.join(prints_dir, name)).items()):
            imgs = {i: P.load(p) for i, p in imps.items()}
            for i in sorted(imgs):
                j = i % len(imgs) + 1
                if j not in imgs:
                    continue
                corr = P.Correspondence(imgs[i], imgs[j])
                for t in TYPES:
                    pa, pb, e = pair_patches(imgs[i], imgs[j], t, corr)
                    keep = np.abs(e) <= 20 if len(e) else np.zeros(0, bool)
                    if keep.sum():
                        out[t].append(((name, f), pa[keep], pb[keep]))
            print('%s finger %d: %s pairs' % (name, f, [sum(len(g[1]) for g in out[t] if g[0] == (name, f))
                                                      for t in TYPES]), flush=True)
    return out


# ---- The network --------------------------------------------------------

def laplacian_planes(p):
    """(n, 2, side, side): the patch and its 4-neighbour Laplacian, the
    surround counting as 0 (as the front end builds them)."""
    a = np.pad(p.astype(np.int64), ((0, 0), (1, 1), (1, 1)))
    lap = a[:, :-2, 1:-1] + a[:, 2:, 1:-1] + a[:, 1:-1, :-2] + a[:, 1:-1, 2:] - 4 * a[:, 1:-1, 1:-1]
    return np.stack([p.astype(np.int64), lap], axis=1)


class Net(nn.Module):
    def __init__(self):
        super().__init__()
        self.c1 = nn.Conv2d(2, 4, 3, padding=1)
        self.c2 = nn.Conv2d(4, 16, 3, padding=1)
        self.fc = nn.Linear(256, 128)
        with torch.no_grad():
            self.c1.weight.normal_(0, 0.02)
            self.c1.bias.fill_(2.0)
            self.c2.weight.normal_(0, 0.08)
            self.c2.bias.fill_(0.0)

    def forward(self, x, rounding=False):
        r = RoundSTE.apply if rounding else (lambda v: v)
        h = F.max_pool2d(F.relu(r(self.c1(x))), 2)      # 18 -> 9, 16 -> 8
        h = F.max_pool2d(F.relu(r(self.c2(h))), 2)      # 9 -> 4 (floor), 8 -> 4
        return self.fc(h.permute(0, 2, 3, 1).reshape(len(x), 256))


def to_words(net):
    """Convolution kernels x 65,536 (output, input, taps) and biases x 256;
    dense weights x DENSE_SCALE and biases x DENSE_SCALE / 256."""
    w = []
    for conv in (net.c1, net.c2):
        w += [int(round(v * ONE)) for v in conv.weight.detach().numpy().reshape(-1)]
        w += [int(round(v * 256)) for v in conv.bias.detach().numpy()]
    w += [int(round(v * DENSE_SCALE)) for v in net.fc.weight.detach().numpy().reshape(-1)]
    w += [int(round(v * DENSE_SCALE / 256)) for v in net.fc.bias.detach().numpy()]
    assert len(w) == WORDS, len(w)
    return w


def bits(words, patches):
    """(n, 128) bits of the table in the layers' integer arithmetic."""
    k1, b1, k2, b2, fw, fb = split_words(words, [(4, 2, 9), (4,), (16, 4, 9), (16,), (128, 256), (128,)])

    h = pool_int(conv_int(laplacian_planes(patches), k1, b1))
    h = pool_int(conv_int(h, k2, b2))
    z = (fb[None, :] << 8) + h.transpose(0, 2, 3, 1).reshape(len(patches), 256) @ fw.T
    return (z >= 0).astype(np.uint8)


def measure(words, groups, t):
    """Over the held-out fingers: median genuine distance, share of genuine
    pairs within the limit that also pass the ratio test against the other
    places of the same print, share of pairs of different places within
    the limit."""
    cfg = TYPES[t]
    ok = n = close = others = 0
    pos_all = []
    for _, pa, pb in groups:
        ba, bb = bits(words, pa), bits(words, pb)
        d = (ba[:, None, :] != bb[None, :, :]).sum(2)
        pos = d.diagonal()
        off = d + np.eye(len(d), dtype=int) * 1000
        ok += ((pos <= cfg['limit']) & (pos * 1024 < cfg['ratio'] * off.min(1))).sum()
        n += len(pos)
        close += (off <= cfg['limit']).sum()
        others += len(d) * (len(d) - 1)
        pos_all.append(pos)
    return np.median(np.concatenate(pos_all)), ok / max(n, 1), close / max(others, 1)


def train(pairs, rng):
    torch.manual_seed(SEED)
    types = sorted(pairs)
    split = {t: ([g for g in pairs[t] if g[0][1] % 2 == 1], [g for g in pairs[t] if g[0][1] % 2 == 0])
             for t in types}
    for t in types:
        print('type %d: %d training pairs, %d held out' % (t, sum(len(g[1]) for g in split[t][0]),
                                                         sum(len(g[1]) for g in split[t][1])), flush=True)
    net = Net()
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)

    def planes(p):
        return torch.tensor(laplacian_planes(p), dtype=torch.float32)

    t0 = time.time()
    for step in range(STEPS):
        t = types[step % len(types)]
        train_groups = split[t][0]
        if (step // 2) % 2 == 0:
            # Two impression pairs: the other pairs of the batch are other
            # places of the same prints, as the ratio test meets them.
            parts = [train_groups[g] for g in rng.choice(len(train_groups), 2, replace=False)]
            sel = [rng.choice(len(p[1]), min(len(p[1]), BATCH // 2), replace=False) for p in parts]
            a = np.concatenate([p[1][s] for p, s in zip(parts, sel)])
            b = np.concatenate([p[2][s] for p, s in zip(parts, sel)])
        else:
            pa = np.concatenate([g[1] for g in train_groups])
            pb = np.concatenate([g[2] for g in train_groups])
            i = rng.choice(len(pa), BATCH, replace=False)
            a, b = pa[i], pb[i]
        if rng.random() < 0.5:
            a, b = b, a
        rounding = step > STEPS // 2
        za, zb = net(planes(a), rounding), net(planes(b), rounding)
        sa, sb = torch.tanh(za / TAU), torch.tanh(zb / TAU)
        d = (128 - sa @ sb.T) / 2
        pos = d.diag()
        eye = torch.eye(len(a), dtype=torch.bool)
        far = d.masked_fill(eye, 1e9)
        loss = (torch.relu(MARGIN + pos - far.min(1).values).mean()
                + torch.relu(MARGIN + pos - far.min(0).values).mean())
        loss = loss + MARGIN_WEIGHT * (torch.relu(pos - POS_MARGIN).pow(2).mean()
                              + torch.relu(NEG_MARGIN - d[~eye]).pow(2).mean())
        cov = (sa - sa.mean(0)).T @ (sa - sa.mean(0)) / len(a)
        loss = loss + 100 * (cov - torch.diag(torch.diag(cov))).pow(2).mean()
        loss = loss + 0.1 * sa.mean(0).pow(2).mean() + 0.02 * torch.relu(1 - za.abs() / TAU).mean()
        opt.zero_grad()
        loss.backward()
        opt.step()
        with torch.no_grad():
            for p in (net.c1.weight, net.c2.weight):
                p.clamp_(-1, 1)
        if step % 1000 == 0 or step == STEPS - 1:
            words = to_words(net)
            print('step %d: loss %.3f; held out: %s; %.0f s' % (
                step, loss.item(), ', '.join(
                    'type %d genuine distance %.0f, pass limit and ratio %.2f, other places within the limit %.3f'
                    % ((t,) + measure(words, split[t][1][::3], t)) for t in types), time.time() - t0), flush=True)
    return to_words(net)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--prints', default=P.DEFAULT_PRINTS)
    ap.add_argument('--out', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'derived', NAME + '.txt'))
    ap.add_argument('--pairs', help='keep the collected pairs in this .npz file (outside the project: they are '
                    'cut from the real prints) and read them from it when it exists')
    args = ap.parse_args()
    torch.set_num_threads(1)
    rng = np.random.default_rng(SEED)
    if args.pairs and os.path.exists(args.pairs):
        with np.load(args.pairs) as z:
            keys = sorted({k.rsplit('_', 1)[0] for k in z.files}, key=lambda k: int(k.split('|')[3]))
            pairs = {t: [] for t in TYPES}
            for k in keys:
                t, name, f, _ = k.split('|')
                pairs[int(t)].append(((name, int(f)), z[k + '_a'], z[k + '_b']))
    else:
        pairs = collect(args.prints)
        if args.pairs:
            np.savez_compressed(args.pairs, **{'%d|%s|%d|%d_%s' % (t, g[0][0], g[0][1], n, side): g[1 + (side == 'b')]
                                               for t in pairs for n, g in enumerate(pairs[t]) for side in 'ab'})
    if not any(pairs.values()):
        sys.exit('no prints under %s' % args.prints)
    words = train(pairs, rng)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, 'w') as f:
        f.write('# %s: written by train_descriptor.py (seed %d); %d words, 16 per line.\n' % (NAME, SEED, WORDS))
        for i in range(0, WORDS, 16):
            f.write(' '.join(str(v) for v in words[i:i + 16]) + '\n')
    print('wrote', args.out)


if __name__ == '__main__':
    main()
