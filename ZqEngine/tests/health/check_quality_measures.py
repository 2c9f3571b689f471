#!/usr/bin/python3
"""Recomputes the microphone quality measures of one buffer with numpy and scipy and compares
them with the values the calculator recorded (dead, level, noise and correlation tests).

Arguments: buffer (channel-major float32), recorded values (one line per channel: final
verdict, variance, variance deviation, band value, band deviation, kurtosis), channels, samples
per channel, sample rate."""
import sys

import numpy as np
import scipy.stats

buffer_path, recorded_path, channels, samples, rate = sys.argv[1:6]
channels, samples, rate = int(channels), int(samples), float(rate)
x = np.fromfile(buffer_path, dtype=np.float32).reshape(channels, samples)
recorded = np.loadtxt(recorded_path, ndmin=2)
failures = []


def check(name, channel, expected, got, relative=1e-6, absolute=0.0):
    if not np.isclose(got, expected, rtol=relative, atol=absolute):
        failures.append(f"channel {channel} {name}: numpy {expected!r}, recorded {got!r}")


def decibels(ratio):
    r = np.float32(ratio)
    return np.float32(10.0) * np.log10(max(r, np.float32(1.1754944e-38)))


variance = x.astype(np.float64).var(axis=1)
dead = ~(variance >= 2.220446049250313e-16)
state = ["DEAD" if d else "OK" for d in dead]
ok = [m for m in range(channels) if state[m] == "OK"]
median = float(np.median(variance[ok].astype(np.float32)))
for m in ok:
    check("variance", m, variance[m], recorded[m][1])
    d = decibels(variance[m] * (1.0 / median))
    check("varianceDeviation", m, d, recorded[m][2], absolute=1e-5)
    if d > 6:
        state[m] = "HIGH"
    if d > 10:
        state[m] = "EXTREME HIGH"
    if d < -6:
        state[m] = "LOW"
    if d < -10:
        state[m] = "EXTREME LOW"

length = 1 << max(samples // 8, 32).bit_length() - 1
if length < max(samples // 8, 32):
    length <<= 1
first = int(np.floor(length * 6000.0 / rate))
noisy_examined = [m for m in range(channels) if state[m] not in ("DEAD", "EXTREME HIGH")]
bands = {}
for m in noisy_examined:
    power = np.abs(np.fft.rfft(x[m][:length].astype(np.float64))) ** 2
    bands[m] = power[first:length // 2 + 1].mean()
    check("highFrequencyBandVariance", m, bands[m], recorded[m][3], relative=1e-5)
band_median = float(np.median(np.array([bands[m] for m in noisy_examined], dtype=np.float32)))
for m in noisy_examined:
    d = decibels(bands[m] * (1.0 / band_median))
    check("highFrequencyBandVarianceDeviation", m, d, recorded[m][4], absolute=1e-4)
    if d > 6:
        state[m] = "NOISY"
    if d > 10:
        state[m] = "EXTREME NOISY"

# The calculator's fixed permutation: minimal-standard generator, seed 1, rejection of the
# incomplete last run, Fisher-Yates from the front.
permutation = list(range(samples))
seed = 1
for i in range(samples - 1):
    span = samples - i
    limit = 2147483646 - 2147483646 % span
    while True:
        seed = seed * 48271 % 2147483647
        if seed - 1 < limit:
            break
    j = (seed - 1) % span
    if j:
        permutation[i], permutation[i + j] = permutation[i + j], permutation[i]
permutation = np.array(permutation)

beam = np.zeros(samples, dtype=np.float32)
ok = [m for m in range(channels) if state[m] == "OK"]
for m in ok:
    beam += x[m]
beam /= np.float32(len(ok))
beam -= np.float32(beam.astype(np.float64).mean())


def kurtosis(y, reference):
    return scipy.stats.kurtosis(np.correlate(y.astype(np.float64), reference.astype(np.float64), "full"),
                                fisher=True, bias=True)


for m in range(channels):
    if state[m] in ("EXTREME HIGH", "EXTREME NOISY", "NOISY", "DEAD"):
        continue
    y = x[m] - np.float32(x[m].astype(np.float64).mean())
    limit = 12.0 if state[m] == "HIGH" else 3.0
    k = kurtosis(y[permutation], beam[permutation])
    if k < limit:
        k = kurtosis(y, beam)
    check("kurtosisOfCorrelationValues", m, k, recorded[m][5], relative=1e-4)

if failures:
    print("\n".join(failures))
    sys.exit(1)
