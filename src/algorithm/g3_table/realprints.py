"""Prints for the table scripts (train_block_quality.py, train_descriptor.py).

Real prints are read where they lie (a folder of <finger>_<impression>.png,
8-bit grey, about 500 dpi; by default ../shared/data/real-prints/ seen from
the project's root) and never copied. Besides reading, this module holds what
the scripts need to see a print as the algorithm does: the resampling and the
local normalisation of extraction, keypoint-like points (maxima of the
Hessian determinant), the orientation histogram of the detector, the turned
patch of the network descriptor, and the registration of two impressions of
one finger (a rigid fit of the whole prints, then a dense local shift by
block matching) that says which places of the two correspond.

Needs Debian's python3-numpy and python3-png."""
import os

import numpy as np
import png

PROJECT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..'))
DEFAULT_PRINTS = os.path.normpath(os.path.join(PROJECT, '..', 'shared', 'data', 'real-prints'))


def load(path):
    """A PNG file as a float grey image."""
    w, h, rows, info = png.Reader(filename=path).asDirect()
    a = np.vstack([np.asarray(row, dtype=np.float64) for row in rows])
    planes = info.get('planes', 1)
    return a[:, ::planes] if planes > 1 else a


def fingers(folder):
    """{finger: {impression: path}} of a folder of <finger>_<impression>.png."""
    out = {}
    for name in sorted(os.listdir(folder)):
        stem, ext = os.path.splitext(name)
        if ext != '.png' or '_' not in stem:
            continue
        f, i = stem.split('_', 1)
        if f.isdigit() and i.isdigit():
            out.setdefault(int(f), {})[int(i)] = os.path.join(folder, name)
    return out


def box(a, r):
    """Mean over the (2r+1)^2 window clipped to the image."""
    h, w = a.shape
    c = np.zeros((h + 1, w + 1))
    c[1:, 1:] = a.cumsum(0).cumsum(1)
    y0 = np.clip(np.arange(h) - r, 0, h)
    y1 = np.clip(np.arange(h) + r + 1, 0, h)
    x0 = np.clip(np.arange(w) - r, 0, w)
    x1 = np.clip(np.arange(w) + r + 1, 0, w)
    s = c[y1][:, x1] - c[y0][:, x1] - c[y1][:, x0] + c[y0][:, x0]
    return s / ((y1 - y0)[:, None] * (x1 - x0)[None, :])


def deviation(a, r):
    """Local standard deviation over the (2r+1)^2 window."""
    m = box(a, r)
    return np.sqrt(np.maximum(box(a * a, r) - m * m, 0))


def sample(a, xs, ys):
    """Bilinear samples at float positions, the edges clamped."""
    h, w = a.shape
    xs = np.clip(xs, 0, w - 1.001)
    ys = np.clip(ys, 0, h - 1.001)
    x0 = np.floor(xs).astype(int)
    y0 = np.floor(ys).astype(int)
    fx, fy = xs - x0, ys - y0
    return ((1 - fy) * ((1 - fx) * a[y0, x0] + fx * a[y0, x0 + 1]) +
            fy * ((1 - fx) * a[y0 + 1, x0] + fx * a[y0 + 1, x0 + 1]))


def resample(a, factor):
    """The image scaled by `factor` (bilinear); pixel u of the result sees
    source position (u - 0.5) / factor, as the algorithm's resampling does."""
    h, w = a.shape
    H, W = int(round(h * factor)), int(round(w * factor))
    ys = (np.arange(H) - 0.5) / factor
    xs = (np.arange(W) - 0.5) / factor
    return sample(a, np.broadcast_to(xs[None, :], (H, W)), np.broadcast_to(ys[:, None], (H, W)))


def shrink(a, factor):
    """The image shrunk by `factor` (< 1) with area averaging, as a sensor of
    coarser pixels sees the print."""
    h, w = a.shape
    H, W = max(1, int(h * factor)), max(1, int(w * factor))
    ys = np.minimum((np.arange(h) * factor).astype(int), H - 1)
    xs = np.minimum((np.arange(w) * factor).astype(int), W - 1)
    s = np.zeros((H, W))
    n = np.zeros((H, W))
    np.add.at(s, (ys[:, None], xs[None, :]), a)
    np.add.at(n, (ys[:, None], xs[None, :]), 1)
    return s / n


def moving_normalize(a, smooth=5, var=8, floor=0):
    """Extraction's local normalisation: local mean (box, radius `smooth`),
    local mean absolute deviation (radius `var`, at least `floor`), and the
    stretch of mean +- deviation onto 0..255."""
    m = np.floor(box(a, smooth))
    d = np.maximum(np.floor(box(np.abs(a - m), var)), floor)
    lo = np.maximum(m - d, 0)
    hi = np.minimum(m + d, 255)
    out = np.where(hi > lo, np.clip((a - lo) * 255.0 / np.maximum(hi - lo, 1e-9), 0, 255), a)
    return np.floor(out)


def foreground(a, r=8, level=12.0):
    """Pixels whose neighbourhood carries ridges."""
    return deviation(a, r) > level


def gaussian(a, sigma):
    r = int(3 * sigma + 0.5)
    k = np.exp(-0.5 * (np.arange(-r, r + 1) / sigma) ** 2)
    k /= k.sum()
    p = np.pad(a, r, mode='edge')
    p = np.apply_along_axis(lambda v: np.convolve(v, k, 'valid'), 1, p)
    return np.apply_along_axis(lambda v: np.convolve(v, k, 'valid'), 0, p)


def gradients(a, step=2):
    """The detector's step-2 Scharr derivatives (/ 64)."""
    s = step
    p = np.pad(a, s, mode='reflect')
    h, w = a.shape

    def at(dy, dx):
        return p[s + dy:s + dy + h, s + dx:s + dx + w]
    gx = (10 * (at(0, s) - at(0, -s)) + 3 * (at(-s, s) + at(s, s) - at(-s, -s) - at(s, -s))) / 64
    gy = (10 * (at(s, 0) - at(-s, 0)) + 3 * (at(s, -s) + at(s, s) - at(-s, -s) - at(-s, s))) / 64
    return gx, gy


def keypoints(a, mask, margin, count, sigma=1.4):
    """Up to `count` maxima of the Hessian determinant of the smoothed image
    inside `mask` and `margin` (the detector's kind of point), strongest
    first, as (x, y) rows."""
    gx, gy = gradients(gaussian(a, sigma))
    gxx, gxy = gradients(gx)
    _, gyy = gradients(gy)
    det = gxx * gyy - gxy * gxy
    peak = mask & (det > 0)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dy or dx:
                peak &= det > np.roll(np.roll(det, dy, 0), dx, 1)
    peak[:margin] = peak[-margin:] = False
    peak[:, :margin] = peak[:, -margin:] = False
    ys, xs = np.nonzero(peak)
    order = np.argsort(-det[ys, xs])[:count]
    return np.stack([xs[order], ys[order]], axis=1).astype(float)


def _orientation_weights():
    d = np.arange(11) - 5
    r2 = d[:, None] ** 2 + d[None, :] ** 2
    return np.where(r2 > 34, 0.0, np.exp(-r2 / (2 * 2.5 ** 2)))


_WEIGHTS = _orientation_weights()


def orientation(gx, gy, x, y, step=2, bin_deg=8, window_deg=64):
    """The detector's orientation: gradient vectors of 11 x 11 samples
    (`step` apart, Gaussian weights) in bins of `bin_deg` degrees, the
    window of `window_deg` degrees with the largest summed vector, its
    direction in degrees; None without gradient."""
    d = (np.arange(11) - 5) * step
    h, w = gx.shape
    xs = int(round(x)) + d[None, :].repeat(11, 0)
    ys = int(round(y)) + d[:, None].repeat(11, 1)
    inside = (xs >= 0) & (ys >= 0) & (xs < w) & (ys < h)
    g = _WEIGHTS * inside
    xs, ys = np.clip(xs, 0, w - 1), np.clip(ys, 0, h - 1)
    ux, uy = g * gx[ys, xs], g * gy[ys, xs]
    bins = 360 // bin_deg
    b = (np.degrees(np.arctan2(uy, ux)) % 360 // bin_deg).astype(int) % bins
    hx = np.bincount(b.ravel(), ux.ravel(), bins)
    hy = np.bincount(b.ravel(), uy.ravel(), bins)
    win = window_deg // bin_deg
    cx = np.convolve(np.concatenate([hx, hx[:win]]), np.ones(win), 'valid')[:bins]
    cy = np.convolve(np.concatenate([hy, hy[:win]]), np.ones(win), 'valid')[:bins]
    m = cx * cx + cy * cy
    k = int(np.argmax(m))
    return None if m[k] <= 0 else float(np.degrees(np.arctan2(cy[k], cx[k])) % 360)


def patch(a, x, y, angle, n):
    """The n x n patch of the network descriptor at (x, y) turned to `angle`:
    column i runs along the angle, row k across it."""
    cs, sn = np.cos(np.radians(angle)), np.sin(np.radians(angle))
    i = np.arange(n)[None, :].repeat(n, 0)
    k = np.arange(n)[:, None].repeat(n, 1)
    xs = x - (n / 2) * (cs - sn) + i * cs - k * sn
    ys = y - (n / 2) * (cs + sn) + i * sn + k * cs
    return sample(a, xs, ys)


# ---- Which places of two impressions correspond --------------------------

def _ridges_half(a):
    """Half-size, locally normalised ridges, zero off the finger."""
    h, w = a.shape
    a = a[:h // 2 * 2, :w // 2 * 2].reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    d = a - box(a, 4)
    sd = np.sqrt(np.maximum(box(d * d, 4), 0)) + 1e-3
    fg = box((sd > 10).astype(float), 4) > 0.5
    return np.where(fg, d / sd, 0.0)


def _turned(a, theta):
    h, w = a.shape
    cy, cx = (h - 1) / 2, (w - 1) / 2
    t = np.radians(theta)
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    xs = np.cos(t) * (xx - cx) + np.sin(t) * (yy - cy) + cx
    ys = -np.sin(t) * (xx - cx) + np.cos(t) * (yy - cy) + cy
    inside = (xs >= 0) & (ys >= 0) & (xs <= w - 1) & (ys <= h - 1)
    return np.where(inside, sample(a, xs, ys), 0.0)


def _correlate(A, B):
    """Best shift of B onto A by normalised cross-correlation (FFT), overlaps
    below 30 % of the smaller finger area discounted."""
    h, w = A.shape
    H, W = 2 * h, 2 * w
    c = np.fft.irfft2(np.fft.rfft2(A, (H, W)) * np.conj(np.fft.rfft2(B, (H, W))), (H, W))
    n = np.fft.irfft2(np.fft.rfft2((A != 0).astype(float), (H, W)) *
                      np.conj(np.fft.rfft2((B != 0).astype(float), (H, W))), (H, W))
    score = c / np.maximum(n, 0.3 * min((A != 0).sum(), (B != 0).sum()))
    k = np.unravel_index(np.argmax(score), score.shape)
    return score[k], (k[1] if k[1] < w else k[1] - W), (k[0] if k[0] < h else k[0] - H)


def register(a, b):
    """Rigid fit (theta, sx, sy): a point p of print b lands near
    R(theta)(p - c) + c + s of print a, c the image centre; turns within
    24 degrees."""
    A, B = _ridges_half(a), _ridges_half(b)
    best = None
    for th in list(range(-24, 25, 3)):
        s, sx, sy = _correlate(A, _turned(B, th))
        if best is None or s > best[0]:
            best = (s, th, sx, sy)
    for th in np.arange(best[1] - 1.5, best[1] + 1.51, 0.5):
        s, sx, sy = _correlate(A, _turned(B, th))
        if s > best[0]:
            best = (s, th, sx, sy)
    return float(best[1]), 2.0 * best[2], 2.0 * best[3]


def _rigid_source(reg, shape_b, xx, yy):
    """Positions in print b of the points (xx, yy) of print a."""
    th, sx, sy = reg
    cy, cx = (shape_b[0] - 1) / 2, (shape_b[1] - 1) / 2
    t = np.radians(th)
    dx, dy = xx - cx - sx, yy - cy - sy
    return np.cos(t) * dx + np.sin(t) * dy + cx, -np.sin(t) * dx + np.cos(t) * dy + cy


class Correspondence:
    """Where the places of print a lie in print b: the rigid fit refined by a
    dense shift from block matching (windows of 33 pixels, shifts up to 8),
    trusted where the match is clear (normalised correlation above
    `min_ncc`) and agrees with its neighbourhood (no jump to the next
    ridge)."""

    def __init__(self, a, b, min_ncc=0.7, search=8, block=16):
        self.reg = register(a, b)
        self.shape_b = b.shape
        h, w = a.shape
        yy, xx = np.mgrid[0:h, 0:w].astype(float)
        xs, ys = _rigid_source(self.reg, b.shape, xx, yy)
        valid = (xs >= 0) & (ys >= 0) & (xs <= b.shape[1] - 1) & (ys <= b.shape[0] - 1)
        bw = np.where(valid, sample(b, xs, ys), 0.0)

        def unit(img):
            d = img - box(img, 6)
            return d / (np.sqrt(np.maximum(box(d * d, 6), 0)) + 1e-3)
        A, B = unit(a), unit(bw) * valid
        best = np.full((h, w), -2.0)
        fx = np.zeros((h, w))
        fy = np.zeros((h, w))
        Bp = np.pad(B, search)
        ea = box(A * A, block)
        for dy in range(-search, search + 1):
            for dx in range(-search, search + 1):
                Bs = Bp[search + dy:search + dy + h, search + dx:search + dx + w]
                c = box(A * Bs, block) / np.sqrt(ea * box(Bs * Bs, block) + 1e-6)
                better = c > best
                best = np.where(better, c, best)
                fx = np.where(better, dx, fx)
                fy = np.where(better, dy, fy)
        steady = (np.abs(fx - box(fx, 6)) < 1.5) & (np.abs(fy - box(fy, 6)) < 1.5)
        self.fx, self.fy = fx, fy
        self.good = (best > min_ncc) & steady & foreground(a) & valid

    def to_b(self, x, y):
        """Print b's position of point (x, y) of print a, or None."""
        xi, yi = int(round(x)), int(round(y))
        h, w = self.good.shape
        if not (0 <= yi < h and 0 <= xi < w) or not self.good[yi, xi]:
            return None
        xb, yb = _rigid_source(self.reg, self.shape_b, x + self.fx[yi, xi], y + self.fy[yi, xi])
        return float(xb), float(yb)
