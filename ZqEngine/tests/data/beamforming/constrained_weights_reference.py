#!/usr/bin/python3
"""Reference for the linearly constrained optimal weights with loading, from their formulas.

Reads lines "n x1..xn y1..yn frequency whiteNoiseGain constraintMode" from standard input and
prints, per line, the real parts of the weights, the white-noise gain (power ratio) they reach
and the number of loadings tried. The steering matrix is built whole, in double precision.
"""
import sys

import numpy as np


def constrained_weights(x, y, frequency, white_noise_gain, mode):
    start = {1: 15.0 / 1.85, 2: 15.0 * 1.85}.get(mode, 15.0)
    theta = np.deg2rad(np.linspace(start, 90.0, 280))
    phi = np.linspace(0.0, 2.0 * np.pi, 280)
    th, ph = np.meshgrid(theta, phi, indexing="ij")
    th = th.reshape(-1)
    ph = ph.reshape(-1)
    k = frequency * 0.018479958
    phase = 1.85 * k * np.sin(th)[None, :] * (np.outer(x, np.cos(ph)) + np.outer(y, np.sin(ph)))
    a = np.exp(1j * phase)
    r = a @ a.conj().T
    n = len(x)
    columns = [np.ones(n, dtype=complex)]
    if mode == 1:
        columns.append(np.exp(1j * k * np.sqrt(x * x + y * y)))
    elif mode == 2:
        columns.append(np.exp(1j * k * x) - np.exp(1j * k * y))
    e = np.stack(columns, axis=1)
    f = np.zeros((e.shape[1], 1), dtype=complex)
    f[0, 0] = 1.0
    target = 10.0 ** (20.0 * np.log10(white_noise_gain) * 0.1)
    mu = 1.0
    for tries in range(1, 121):
        xs = np.linalg.solve(r + mu * np.eye(n), e)
        g = np.linalg.solve(e.conj().T @ xs, f)
        w = (xs @ g).reshape(-1)
        w = w / w.sum()
        gain = 1.0 / abs(np.vdot(w, w))
        if gain >= target:
            break
        mu *= 2.0 ** (1.0 / 3.0)
    return np.real(w), gain, tries


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        n = int(words[0])
        values = [float(v) for v in words[1:]]
        x = np.array(values[:n])
        y = np.array(values[n:2 * n])
        frequency, gain, mode = values[2 * n], values[2 * n + 1], int(values[2 * n + 2])
        w, reached, tries = constrained_weights(x, y, frequency, gain, mode)
        print(" ".join(repr(float(v)) for v in list(w) + [reached, tries]))


if __name__ == "__main__":
    main()
