#!/usr/bin/env python3
"""Checks published scan records against numpy.

Reads standard input:
  "channels L M N" (rows, segment samples, delay margin, FFT length),
  `channels` lines of the int16 samples that filled the record's buffer, L + 2M per row,
  then per checked point:
    "point <index> <pairs>", `pairs` lines "<row> <delay> <weight>",
    "signal" + L values, "spectrum" + N/2 + 1 values, "mean <value>".

Computes the delay-and-sum of the buffer (samples / 32768) with the integer delays, its
one-sided power spectrum from numpy.fft.rfft (|X|^2 * 2 / L^2, bin 0 halved) and its mean
power, and compares them with the record's to 1e-4 of each quantity's largest magnitude.
Prints "ok <points>" or one line per mismatch.
"""
import sys

import numpy as np


def main():
    words = [line.split() for line in sys.stdin.read().splitlines() if line.strip()]
    channels, length, margin, fft_length = (int(v) for v in words[0])
    rows = np.array([[int(v) for v in words[1 + r]] for r in range(channels)], dtype=np.float64) / 32768.0
    at = 1 + channels
    checked = 0
    problems = []
    while at < len(words):
        _, index, pairs = words[at][0], int(words[at][1]), int(words[at][2])
        at += 1
        beam = np.zeros(length)
        for _ in range(pairs):
            row, delay, weight = int(words[at][0]), int(words[at][1]), float(words[at][2])
            start = margin + delay
            beam += weight * rows[row, start:start + length]
            at += 1
        signal = np.array([float(v) for v in words[at][1:]])
        spectrum = np.array([float(v) for v in words[at + 1][1:]])
        mean = float(words[at + 2][1])
        at += 3

        padded = np.zeros(fft_length)
        padded[:length] = beam
        power = np.abs(np.fft.rfft(padded)) ** 2 * 2.0 / (length * length)
        power[0] *= 0.5
        expected_mean = float(np.mean(beam ** 2))

        def check(name, got, want):
            scale = max(float(np.max(np.abs(want))), 1e-30)
            error = float(np.max(np.abs(np.asarray(got) - want)))
            if len(got) != len(want) or error > 1e-4 * scale:
                problems.append("point %d %s: error %g of %g" % (index, name, error, scale))

        check("signal", signal, beam)
        check("spectrum", spectrum, power)
        if abs(mean - expected_mean) > 1e-4 * max(expected_mean, 1e-30):
            problems.append("point %d mean: %g, numpy %g" % (index, mean, expected_mean))
        checked += 1
    if problems:
        print("\n".join(problems))
    else:
        print("ok %d" % checked)


if __name__ == "__main__":
    main()
