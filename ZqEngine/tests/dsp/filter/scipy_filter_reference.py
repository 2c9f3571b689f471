#!/usr/bin/env python3
"""Reference outputs for the filter tests, computed with scipy.signal in double precision.

Usage: scipy_filter_reference.py <output file>

Writes one block of lines per case:
  case <name> <fir|iir> <cascading factor>
  b <feedforward coefficients>
  a <feedback coefficients>            (iir only)
  x <input signal>
  y <lfilter applied cascading-factor times in series>
  f <frequencies: fractions of the Nyquist frequency for fir, of the sample rate for iir>
  h <magnitude response of the whole cascade: freqz for fir, sosfreqz for iir>
  end
"""
import sys

import numpy as np
from scipy import signal


def line(key, values):
    return key + " " + " ".join(repr(float(v)) for v in values) + "\n"


def main():
    rng = np.random.default_rng(20240611)
    cases = []
    fir_sets = {
        "single_tap": np.array([0.75]),
        "moving_average": np.full(5, 0.2),
        "random_33": rng.uniform(-0.5, 0.5, 33),
        "lowpass_256": signal.firwin(256, 0.2),
        "bandpass_63": signal.firwin(63, [0.1, 0.4], pass_zero=False),
    }
    for name, b in fir_sets.items():
        for m in (1, 2, 3):
            cases.append((f"{name}_x{m}", "fir", m, b.astype(np.float32), None))
    iir_sets = {
        "butter_low_2": signal.butter(2, 0.2),
        "butter_high_4": signal.butter(4, 0.3, btype="high"),
        "cheby1_band_3": signal.cheby1(3, 1.0, [0.2, 0.5], btype="band"),
        "one_pole_unnormalised": (np.array([0.5, 0.0]), np.array([2.5, -2.0])),
        "biquad_unnormalised": (np.array([0.3, 0.6, 0.3]), np.array([4.0, -2.0, 0.8])),
    }
    for name, (b, a) in iir_sets.items():
        for m in (1, 2):
            cases.append((f"{name}_x{m}", "iir", m, b.astype(np.float32), a.astype(np.float32)))

    out = []
    for name, kind, m, b, a in cases:
        b64 = b.astype(np.float64)
        a64 = a.astype(np.float64) if a is not None else np.array([1.0])
        x = rng.uniform(-1.0, 1.0, 777).astype(np.float32)
        y = x.astype(np.float64)
        for _ in range(m):
            y = signal.lfilter(b64, a64, y)
        f = np.linspace(0.0, 1.0 if kind == "fir" else 0.5, 41).astype(np.float32)
        if kind == "fir":
            _, h = signal.freqz(b64, worN=np.pi * f.astype(np.float64))
            h = np.abs(h) ** m
        else:
            sos = signal.tf2sos(b64, a64)
            _, h = signal.sosfreqz(np.vstack([sos] * m), worN=2.0 * np.pi * f.astype(np.float64))
            h = np.abs(h)
        out.append(f"case {name} {kind} {m}\n")
        out.append(line("b", b))
        if a is not None:
            out.append(line("a", a))
        out.append(line("x", x))
        out.append(line("y", y))
        out.append(line("f", f))
        out.append(line("h", h))
        out.append("end\n")
    with open(sys.argv[1], "w") as handle:
        handle.writelines(out)


if __name__ == "__main__":
    main()
