#!/usr/bin/env python3
"""numpy answers for the feature pre-processing tests.

Reads one request per line from standard input and writes one line of numbers per request, in
the same order. Requests:
  spectrum L FFT WINDOW FLIP NORMALIZE CONSTANT DB THRESHOLD X...
      the power spectrum of the L samples X: WINDOW hann (symmetric) or rectangular, cut or padded
      to FFT samples, numpy.fft.rfft, |X|^2, reversed when FLIP is 1, NORMALIZE none, sum or
      constant (divided by CONSTANT^2), and with DB 1 10 log10(max(THRESHOLD^2, P))
  peak RATE X...             the frequency of the largest rfft bin of X sampled at RATE, and the bin width
  hz2mel HTK F...            the mel values of the frequencies (HTK 1 or Slaney 0)
  mel2hz HTK M...            the frequencies of the mel values
  melfreqs HTK COUNT LOW HIGH  COUNT frequencies equally spaced in mel
  melbank HTK NORM RATE FFT BANDS LOW HIGH  the dense filter weights, band after band
The mel scale and the filters follow their published definitions (HTK; Slaney's Auditory
Toolbox as librosa writes it), in double precision.
"""

import sys

import numpy as np


def hz_to_mel(f, htk):
    f = np.asarray(f, dtype=np.float64)
    if htk:
        return 2595.0 * np.log10(1.0 + f / 700.0)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(f >= min_log_hz, min_log_mel + np.log(np.maximum(f, 1e-300) / min_log_hz) / logstep, mels)


def mel_to_hz(m, htk):
    m = np.asarray(m, dtype=np.float64)
    if htk:
        return 700.0 * (10.0 ** (m / 2595.0) - 1.0)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    return np.where(m >= min_log_mel, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_frequencies(count, low, high, htk):
    return mel_to_hz(np.linspace(hz_to_mel(low, htk), hz_to_mel(high, htk), count), htk)


def mel_bank(htk, norm, rate, fft, bands, low, high):
    if high < 0:
        high = rate / 2.0
    freqs = np.linspace(0, rate / 2.0, fft // 2 + 1)
    edges = mel_frequencies(bands + 2, low, high, htk)
    widths = np.diff(edges)
    ramps = np.subtract.outer(edges, freqs)
    weights = np.zeros((bands, len(freqs)))
    for i in range(bands):
        lower = -ramps[i] / widths[i]
        upper = ramps[i + 2] / widths[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    if norm:
        weights *= (2.0 / (edges[2 : bands + 2] - edges[:bands]))[:, np.newaxis]
    return weights.reshape(-1)


def spectrum(words):
    length, fft = int(words[0]), int(words[1])
    window, flip, normalize = words[2], words[3] == "1", words[4]
    constant, to_db, threshold = float(words[5]), words[6] == "1", float(words[7])
    x = np.array([float(w) for w in words[8 : 8 + length]], dtype=np.float64)
    if window == "hann" and length > 1:
        x = x * (0.5 - 0.5 * np.cos(2 * np.pi * np.arange(length) / (length - 1)))
    x = x[:fft] if length >= fft else np.concatenate([x, np.zeros(fft - length)])
    power = np.abs(np.fft.rfft(x)) ** 2
    if flip:
        power = power[::-1]
    if normalize == "sum" and power.sum() != 0:
        power = power / power.sum()
    elif normalize == "constant":
        power = power / (constant * constant)
    if to_db:
        power = 10 * np.log10(np.maximum(threshold * threshold, power))
    return power


def answer(words):
    op, rest = words[0], words[1:]
    if op == "spectrum":
        return spectrum(rest)
    if op == "peak":
        rate = float(rest[0])
        x = np.array([float(w) for w in rest[1:]])
        magnitude = np.abs(np.fft.rfft(x * np.hanning(len(x))))
        return [np.argmax(magnitude) * rate / len(x), rate / len(x)]
    if op == "hz2mel":
        return hz_to_mel([float(w) for w in rest[1:]], rest[0] == "1")
    if op == "mel2hz":
        return mel_to_hz([float(w) for w in rest[1:]], rest[0] == "1")
    if op == "melfreqs":
        return mel_frequencies(int(rest[1]), float(rest[2]), float(rest[3]), rest[0] == "1")
    if op == "melbank":
        return mel_bank(rest[0] == "1", rest[1] == "1", float(rest[2]), int(rest[3]), int(rest[4]), float(rest[5]),
                        float(rest[6]))
    raise ValueError("unknown request " + op)


for line in sys.stdin:
    words = line.split()
    if words:
        print(" ".join("%.17g" % v for v in answer(words)))
