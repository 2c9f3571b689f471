#!/usr/bin/python3
"""Reads a WAV file with Python's wave module and prints as JSON its format and, per channel,
the level in dB (full scale 0) of each frequency given, from numpy's FFT of the middle of the
file under a Hann window, and the index of the first sample that is not zero.

Usage: wav_tones.py <file> <frequency>...
"""
import json
import sys
import wave

import numpy


def main(path, frequencies):
    with wave.open(path, "rb") as wav:
        channels = wav.getnchannels()
        width = wav.getsampwidth()
        rate = wav.getframerate()
        frames = wav.getnframes()
        data = wav.readframes(frames)
    samples = numpy.frombuffer(data, dtype="<i2").reshape(-1, channels).astype(numpy.float64) / 32768.0
    result = {"channels": channels, "sampleWidth": width, "rate": rate, "frames": frames, "levels": [],
              "firstNonZero": []}
    for channel in range(channels):
        signal = samples[:, channel]
        nonzero = numpy.flatnonzero(signal)
        result["firstNonZero"].append(int(nonzero[0]) if nonzero.size else -1)
        if nonzero.size == 0:
            result["levels"].append([-200.0 for _ in frequencies])
            continue
        active = signal[nonzero[0]:]
        middle = active[len(active) // 4: len(active) * 3 // 4]
        window = numpy.hanning(len(middle))
        spectrum = numpy.abs(numpy.fft.rfft(middle * window)) * 2.0 / window.sum()
        bins = numpy.fft.rfftfreq(len(middle), 1.0 / rate)
        levels = []
        for frequency in frequencies:
            near = numpy.abs(bins - frequency) <= 30.0
            peak = spectrum[near].max() if near.any() else 0.0
            levels.append(float(20.0 * numpy.log10(max(peak, 1e-10))))
        result["levels"].append(levels)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1], [float(f) for f in sys.argv[2:]])
