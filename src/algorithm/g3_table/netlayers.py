"""What the table scripts (train_block_quality.py, train_descriptor.py) share
of the algorithm's network layers: rounding that training can pass through,
and the integer arithmetic of the convolution and pooling layers, in which
a derived table is checked.

Needs Debian's python3-numpy and python3-torch."""
import numpy as np
import torch


class RoundSTE(torch.autograd.Function):
    """Rounding in the forward pass, identity in the backward pass."""

    @staticmethod
    def forward(ctx, x):
        return torch.round(x)

    @staticmethod
    def backward(ctx, g):
        return g


def conv_int(x, k, b):
    """Zero-padded 3 x 3 convolution as the layers compute it: accumulator
    bias << 8 plus products, then (acc + 32768) >> 16 when positive, else 0.
    x (n, cin, h, w), k (cout, cin, 9), b (cout), all int64."""
    n, cin, h, w = x.shape
    p = np.pad(x, ((0, 0), (0, 0), (1, 1), (1, 1)))
    acc = np.zeros((n, k.shape[0], h, w), dtype=np.int64) + (b[None, :, None, None] << 8)
    for t in range(9):
        dy, dx = divmod(t, 3)
        acc += np.einsum('nchw,oc->nohw', p[:, :, dy:dy + h, dx:dx + w], k[:, :, t])
    assert np.abs(acc).max() < 2 ** 31, 'a convolution accumulator leaves 32 bits'
    return np.where(acc > 0, (acc + 32768) >> 16, 0)


def pool_int(x):
    """2 x 2 max pooling; an odd last row or column is dropped."""
    n, c, h, w = x.shape
    return x[:, :, :h // 2 * 2, :w // 2 * 2].reshape(n, c, h // 2, 2, w // 2, 2).max(axis=(3, 5))


def split_words(words, sizes):
    """The table's words cut into arrays of the given shapes, in order."""
    words = np.asarray(words, dtype=np.int64)
    parts, o = [], 0
    for s in sizes:
        n = int(np.prod(s))
        parts.append(words[o:o + n].reshape(s))
        o += n
    return parts
