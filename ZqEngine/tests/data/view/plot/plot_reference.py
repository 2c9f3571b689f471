#!/usr/bin/python3
"""What the plotting controller layer must make of a plot, in double precision with numpy.

  plot_reference.py decibels       stdin: linear values; stdout: their levels in dB
  plot_reference.py range D T M    stdin: levels in dB; stdout: maximum (capped at 140 dB),
                                   mean, dB low and dB high of the automatic range for the
                                   dynamic D, the lower threshold T (0: none) and the mean as
                                   reference when M is 1
"""
import sys

import numpy as np

FLT_MIN = np.finfo(np.float32).tiny


def numbers():
    return np.array([float(t) for t in sys.stdin.read().split()], dtype=np.float64)


def decibels(values):
    levels = 10.0 * np.log10(np.maximum(values, FLT_MIN)) + 120.0
    return np.where((values == 0.0) | np.isnan(values), 0.0, levels)


def automatic_range(levels, dynamic, threshold, mean_as_reference):
    maximum = min(levels.max(), 140.0)
    mean = levels.mean()
    high = maximum
    if mean_as_reference and maximum - mean < dynamic:
        low, high = mean, mean + dynamic
    else:
        low = maximum - dynamic
    if threshold != 0.0 and threshold >= low:
        low, high = threshold, threshold + dynamic
    return maximum, mean, low, high


def main():
    if sys.argv[1] == 'decibels':
        print(' '.join(repr(v) for v in decibels(numbers())))
    elif sys.argv[1] == 'range':
        result = automatic_range(numbers(), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == '1')
        print(' '.join(repr(float(v)) for v in result))
    else:
        sys.exit('unknown mode ' + sys.argv[1])


if __name__ == '__main__':
    main()
