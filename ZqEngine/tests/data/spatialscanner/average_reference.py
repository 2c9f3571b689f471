#!/usr/bin/env python3
"""References by numpy for the moving average of scan records and for sound-pressure spectra.

Modes (first argument):

average: reads "residualWeight blockSeconds averageSeconds", then the values of block 1 and of
  block 2 (one line each); prints the blend factor and the average after both blocks.
bins: reads "sampleRateHz fftLength lowerHz upperHz"; prints the first and last bin of the range.
absorption: reads "temperatureK humidityPercent frequencyHz pathMetres" lines; prints the air
  absorption pressure factor of ISO 9613-1 (ambient pressure = reference pressure) of each,
  formed from the standard's own terms.
"""
import sys

import numpy as np


def average(lines):
    residual, block, length = (float(v) for v in lines[0].split())
    first = np.array([float(v) for v in lines[1].split()])
    second = np.array([float(v) for v in lines[2].split()])
    factor = np.power(residual, block / length)
    blended = (first - second) * factor + second
    print("%.9g" % factor)
    print(" ".join("%.9g" % v for v in blended))


def bins(lines):
    rate, length, lower, upper = (float(v) for v in lines[0].split())
    width = rate / length
    print(int(np.floor(lower / width)), int(np.floor(upper / width)))


def absorption(lines):
    for line in lines:
        t, humidity, f, path = (float(v) for v in line.split())
        t0, t01 = 293.15, 273.16
        psat_over_pr = np.power(10.0, -6.8346 * np.power(t01 / t, 1.261) + 4.6151)
        h = humidity * psat_over_pr
        fro = 24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h)
        frn = np.power(t / t0, -0.5) * (9.0 + 280.0 * h * np.exp(-4.170 * (np.power(t / t0, -1.0 / 3.0) - 1.0)))
        alpha = 8.686 * f * f * (1.84e-11 * np.power(t / t0, 0.5) + np.power(t / t0, -2.5) * (
            0.01275 * np.exp(-2239.1 / t) / (fro + f * f / fro) + 0.1068 * np.exp(-3352.0 / t) / (frn + f * f / frn)))
        print("%.12g" % np.power(10.0, alpha * path / 20.0))


def main():
    lines = [line for line in sys.stdin.read().splitlines() if line.strip()]
    {"average": average, "bins": bins, "absorption": absorption}[sys.argv[1]](lines)


if __name__ == "__main__":
    main()
