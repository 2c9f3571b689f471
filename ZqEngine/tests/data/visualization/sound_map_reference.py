#!/usr/bin/env python3
"""Sound-map references by numpy for the engine's map tests.

Modes (first argument), each reading standard input:

fixture: microphone signals of one point source.
  Input: "sampleRateHz samples seed lowHz highHz soundSpeedMps", then "x y z" of the source,
  then one "x y z" line per microphone (metres). The source sends periodic noise with a flat
  spectrum between lowHz and highHz (random phases); every microphone hears it delayed by
  distance / sound speed (an exact fractional delay of the periodic signal) and attenuated by
  the nearest microphone's distance over its own.
  Output: one line of samples per microphone.

capon: the loaded Capon map of one window.
  Input: "sampleRateHz soundSpeedMps L lowerHz upperHz", "M P", M microphone lines "x y z",
  P plot-point lines "x y z", then M lines of window samples ((K - 1) hop + L each, K = 15).
  Output: the P map values.

deconvolution: the dirty map and the DAMAS, CLEAN and CLEAN-SC maps of one window.
  Input: "sampleRateHz soundSpeedMps N K lowerHz upperHz", "damasSweeps cleanIterations
  loopGain", "M P", M microphone lines, P point lines (in the maps' point order), then M lines
  of K N window samples. DAMAS runs exactly damasSweeps sweeps, CLEAN and CLEAN-SC exactly
  cleanIterations components (no threshold).
  Output: four lines "dirty|damas|clean|cleansc v_0 ... v_P-1".
"""
import sys

import numpy as np


def round_half_away(x):
    return float(np.sign(x) * np.floor(abs(x) + 0.5))


def read_rows(lines, count):
    return np.array([[float(v) for v in line] for line in lines[:count]]), lines[count:]


def steering(points, mics, frequency, speed):
    distances = np.linalg.norm(points[:, None, :] - mics[None, :, :], axis=2)
    return np.exp(-2j * np.pi * frequency * distances / speed)


def single_bin(samples, k, n):
    return np.sum(samples * np.exp(-2j * np.pi * k * np.arange(len(samples)) / n))


def fixture(lines):
    rate, samples, seed, low, high, speed = (float(v) for v in lines[0])
    samples = int(samples)
    source = np.array([float(v) for v in lines[1]])
    mics, _ = read_rows(lines[2:], len(lines) - 2)
    random = np.random.default_rng(int(seed))
    frequencies = np.fft.rfftfreq(samples, 1.0 / rate)
    band = (frequencies >= low) & (frequencies <= high)
    spectrum = np.where(band, np.exp(2j * np.pi * random.random(len(frequencies))), 0.0)
    distances = np.linalg.norm(mics - source, axis=1)
    out = []
    for distance in distances:
        delayed = spectrum * np.exp(-2j * np.pi * frequencies * distance / speed)
        signal = np.fft.irfft(delayed, samples) * (distances.min() / distance)
        signal *= 0.5 / np.sqrt(np.mean(np.fft.irfft(spectrum, samples) ** 2))
        out.append(" ".join("%.8g" % v for v in signal))
    print("\n".join(out))


def capon(lines):
    rate, speed, length, lower, upper = (float(v) for v in lines[0])
    length = int(length)
    m, p = (int(v) for v in lines[1])
    mics, rest = read_rows(lines[2:], m)
    points, rest = read_rows(rest, p)
    window, _ = read_rows(rest, m)
    segments = 15
    overlap = length - length // segments
    hop = length - overlap
    n = length
    bins = n // 2 + 1
    centre = 10.0 ** (np.log10(lower) + (np.log10(upper) - np.log10(lower)) * 0.5)
    k = max(1, int(round_half_away(bins * centre / (rate * 0.5))))
    frequency = k * ((rate * 0.5) / bins)
    x = np.array([[single_bin(window[j, s * hop:s * hop + length], k, n) for s in range(segments)]
                  for j in range(m)])
    r = x @ x.conj().T / segments
    loaded = r + (np.trace(r) / m) * np.eye(m)
    inverse = np.linalg.inv(loaded)
    values = []
    for a in steering(points, mics, frequency, speed):
        t = inverse @ a
        d = np.real(a.conj() @ t)
        v = t.conj() @ r @ t
        values.append(2.0 * abs(v) / (d * d * n * length))
    print(" ".join("%.10g" % v for v in values))


def deconvolution(lines):
    rate, speed, n, blocks, lower, upper = (float(v) for v in lines[0])
    n, blocks = int(n), int(blocks)
    sweeps, iterations, gain = int(lines[1][0]), int(lines[1][1]), float(lines[1][2])
    m, p = (int(v) for v in lines[2])
    mics, rest = read_rows(lines[3:], m)
    points, rest = read_rows(rest, p)
    window, _ = read_rows(rest, m)
    selected = (np.float32(lower) + np.float32(upper)) * np.float32(0.5)
    k = int(round_half_away(float(selected) * n / rate))
    frequency = rate * k / n
    g = steering(points, mics, frequency, speed)
    r = np.zeros((m, m), complex)
    for v in range(blocks):
        x = np.array([single_bin(window[j, v * n:(v + 1) * n], k, n) for j in range(m)])
        r += 2.0 / (n * n * blocks) * np.outer(x, x.conj())

    def beam_map(csm):
        return np.real(np.einsum("ij,jk,ik->i", g.conj(), csm, g)) / (m * m)

    dirty = beam_map(r)
    psf = np.abs(g.conj() @ g.T) ** 2 / (m * m)

    previous = dirty.copy()
    for _ in range(sweeps):
        current = np.zeros(p)
        for i in range(p):
            s = psf[i, :i] @ current[:i] + psf[i, i + 1:] @ previous[i + 1:]
            current[i] = max(dirty[i] - s, 0.0)
        previous = current
    damas = previous

    def clean(coherent):
        result = np.zeros(p)
        remaining = r.copy()
        values = dirty.copy()
        for _ in range(iterations):
            if values.max() <= 0.0:
                break
            peak = int(np.argmax(values))
            component = gain * values[peak]
            result[peak] += component
            steer = g[peak]
            if coherent:
                h = remaining @ steer / (m * values[peak])
            else:
                h = steer
            remaining = remaining - component * np.outer(h, h.conj())
            values = beam_map(remaining)
        return result

    for name, values in (("dirty", dirty), ("damas", damas), ("clean", clean(False)), ("cleansc", clean(True))):
        print(name, " ".join("%.10g" % v for v in values))


def main():
    lines = [line.split() for line in sys.stdin if line.strip()]
    {"fixture": fixture, "capon": capon, "deconvolution": deconvolution}[sys.argv[1]](lines)


if __name__ == "__main__":
    main()
