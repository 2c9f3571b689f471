#!/usr/bin/python3
"""Reference for the constrained optimal element weights, straight from their formulas.

Reads lines "n x1..xn y1..yn frequency targetDb" from standard input and prints, per line, the
weights (summing to 1) followed by the white-noise gain in dB of the complex weights that were
kept. The steering matrix is built whole, in double precision.
"""
import sys

import numpy as np


def optimal_weights(x, y, frequency, target_db):
    theta = np.deg2rad(np.linspace(18.0, 90.0, 180))
    phi = np.linspace(0.0, 2.0 * np.pi, 180)
    th, ph = np.meshgrid(theta, phi, indexing="ij")
    th = th.reshape(-1)
    ph = ph.reshape(-1)
    k = frequency * 0.010294118 * np.pi
    phase = k * np.sin(th)[None, :] * (np.outer(x, np.cos(ph)) + np.outer(y, np.sin(ph)))
    a = np.exp(1j * phase)
    r = a @ a.conj().T
    e = np.ones((len(x), 1))

    def weights(mu):
        t = np.linalg.inv(r + mu * np.eye(len(x))) @ e
        w = t / (e.conj().T @ t)
        gain = 10.0 * np.log10(1.0 / np.real(w.conj().T @ w).item())
        return w, gain

    mu = 1.0
    w, gain = weights(mu)
    steps = 0
    while gain < target_db and steps < 40:
        mu *= 1.5
        w, gain = weights(mu)
        steps += 1
    real = np.real(w).reshape(-1)
    return real / real.sum(), gain


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        n = int(words[0])
        values = [float(v) for v in words[1:]]
        x = np.array(values[:n])
        y = np.array(values[n:2 * n])
        frequency, target_db = values[2 * n], values[2 * n + 1]
        w, gain = optimal_weights(x, y, frequency, target_db)
        print(" ".join(repr(float(v)) for v in list(w) + [gain]))


if __name__ == "__main__":
    main()
