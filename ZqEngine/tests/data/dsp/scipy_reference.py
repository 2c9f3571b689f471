#!/usr/bin/env python3
"""numpy/scipy answers for the FFT, convolution and filter design tests.

Reads one request per line from standard input and writes one line of numbers per request,
in the same order. Vectors are given as a count followed by the values; complex values as
real and imaginary part. Requests:
  rfft N X...                      numpy.fft.rfft, as real imag pairs
  irfft N M RE IM ...              numpy.fft.irfft of M bins to N values
  convolve MODE N X... M H...      scipy.signal.convolve (direct), MODE full or same
  correlate MODE N X... M Y...     scipy.signal.correlate (direct)
  firwin2 TAPS FS K F... K G...    scipy.signal.firwin2 with fs
  weighting A|C K F...             IEC 61672-1 A or C weighting in dB
Computation is in double precision from the given numbers.
"""

import sys

import numpy as np
from scipy import signal

# IEC 61672-1:2013, 5.5.
F1, F2, F3, F4 = 20.60, 107.7, 737.9, 12194.0
A1000, C1000 = -2.000, -0.062


def a_weighting(f):
    f2 = f * f
    ra = (F4**2 * f2**2) / ((f2 + F1**2) * np.sqrt(f2 + F2**2) * np.sqrt(f2 + F3**2) * (f2 + F4**2))
    return 20 * np.log10(ra) - A1000


def c_weighting(f):
    f2 = f * f
    rc = (F4**2 * f2) / ((f2 + F1**2) * (f2 + F4**2))
    return 20 * np.log10(rc) - C1000


class Tokens:
    def __init__(self, words):
        self.words = words
        self.at = 0

    def word(self):
        self.at += 1
        return self.words[self.at - 1]

    def int(self):
        return int(self.word())

    def vector(self):
        n = self.int()
        return np.array([float(self.word()) for _ in range(n)], dtype=np.float64)


def answer(words):
    t = Tokens(words)
    op = t.word()
    if op == "rfft":
        x = t.vector()
        return np.column_stack([np.real(y := np.fft.rfft(x)), np.imag(y)]).reshape(-1)
    if op == "irfft":
        n = t.int()
        pairs = t.vector().reshape(-1, 2)
        return np.fft.irfft(pairs[:, 0] + 1j * pairs[:, 1], n)
    if op in ("convolve", "correlate"):
        mode = t.word()
        x = t.vector()
        h = t.vector()
        fn = signal.convolve if op == "convolve" else signal.correlate
        return fn(x, h, mode=mode, method="direct")
    if op == "firwin2":
        taps = t.int()
        fs = float(t.word())
        freq = t.vector()
        gain = t.vector()
        return signal.firwin2(taps, freq, gain, fs=fs)
    if op == "weighting":
        curve = t.word()
        f = t.vector()
        return a_weighting(f) if curve == "A" else c_weighting(f)
    raise ValueError("unknown request " + op)


def main():
    out = sys.stdout
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        out.write(" ".join(repr(float(v)) for v in answer(words)) + "\n")


if __name__ == "__main__":
    main()
