#!/usr/bin/env python3
"""DFT values at selected bins of zero-padded blocks, by numpy's FFT.

Reads cases from standard input, one per line: the DFT length N, the zero padding Z, the number
of bins R, the R bin indices, then the N - Z samples. Writes one line per case: the real and
imaginary parts of the FFT of the samples padded with Z zeros, at each bin, in bin order.
"""
import sys

import numpy as np


def main():
    out = []
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        n, z, r = int(words[0]), int(words[1]), int(words[2])
        bins = [int(w) for w in words[3:3 + r]]
        samples = np.array([float(w) for w in words[3 + r:]], dtype=np.float64)
        assert samples.size == n - z
        spectrum = np.fft.fft(np.concatenate([samples, np.zeros(z)]))
        values = []
        for k in bins:
            value = spectrum[k % n]
            values.append(f"{value.real:.17g} {value.imag:.17g}")
        out.append(" ".join(values))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
