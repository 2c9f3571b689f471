#!/usr/bin/env python3
"""Designs the FIR low-passes that follow an upsampler and writes them as protected resources.

One JSON document {"Coefficients": [...]} per upsampling factor, in the virtual folder
"filters/antialiasing" of the array-processing store:

  factor 2  halfNyquist.json     passband to 0.24943, stopband from 0.27411
  factor 4  quaterNyquist.json   passband to 0.11943, stopband from 0.13728
  factor 6  sixthNyquist.json    passband to 0.08163, stopband from 0.09464
  factor 8  eighthNyquist.json   passband to 0.05896, stopband from 0.06860

(edges as fractions of the upsampled sample rate, the same as those of the elliptic IIR
sections). Each is a linear-phase Kaiser-window design with gain 1 at DC, at least 80 dB of
stopband attenuation and a passband ripple well inside 0.01 dB; the taps are written as the
floats the system reads.

  --enciphered DIR  stored as the array-processing store holds its files: under the SHA-1 of the
                    relative path, enciphered with the resource key (see
                    make-array-descriptions.py); the files are added to the store's nested index
                    "rootIndex.json", which keeps the entries it already has
  --plain DIR       the documents under their relative paths
  --print           the response figures of each design (no files)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

Needs python3-scipy and python3-numpy; --enciphered also python3-cryptography.
"""

import argparse
import json
import os
import sys

from resource_store import resources_module

import numpy as np
from scipy import signal

FOLDER = "filters/antialiasing"
STOPBAND_DB = 80.0
# Designed with a margin so that the float taps still meet the figures.
DESIGN_DB = 86.0
FILTERS = {
    2: ("halfNyquist", 0.24943, 0.27411),
    4: ("quaterNyquist", 0.11943, 0.13728),
    6: ("sixthNyquist", 0.08163, 0.09464),
    8: ("eighthNyquist", 0.05896, 0.06860),
}


def design(passband_edge, stopband_edge):
    """Float taps of the low-pass; edges as fractions of the sample rate."""
    width = 2.0 * (stopband_edge - passband_edge)  # as a fraction of the Nyquist frequency
    taps, beta = signal.kaiserord(DESIGN_DB, width)
    taps |= 1  # odd: a centre tap, integer group delay
    cutoff = passband_edge + stopband_edge  # midpoint, as a fraction of the Nyquist frequency
    coefficients = signal.firwin(taps, cutoff, window=("kaiser", beta), scale=False)
    coefficients /= coefficients.sum()
    return coefficients.astype(np.float32)


def response_figures(taps, passband_edge, stopband_edge):
    """(largest passband deviation in dB, highest stopband level in dB)."""
    frequencies = np.linspace(0.0, 0.5, 20001)
    _, h = signal.freqz(taps.astype(np.float64), worN=frequencies, fs=1.0)
    level = 20.0 * np.log10(np.maximum(np.abs(h), 1e-300))
    passband = level[frequencies <= passband_edge]
    stopband = level[frequencies >= stopband_edge]
    return float(np.max(np.abs(passband))), float(np.max(stopband))


def documents():
    """Relative path -> file content (bytes)."""
    files = {}
    for name, passband_edge, stopband_edge in FILTERS.values():
        taps = design(passband_edge, stopband_edge)
        text = json.dumps({"Coefficients": [float(t) for t in taps]}, indent=1) + "\n"
        files[FOLDER + "/" + name + ".json"] = text.encode()
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered store")
    parser.add_argument("--plain", help="folder for the plain documents")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    parser.add_argument("--print", action="store_true", help="print the response figures")
    args = parser.parse_args()
    if not (args.enciphered or args.plain or args.print):
        parser.error("nothing to do: give --enciphered, --plain or --print")
    if args.print:
        for factor, (name, passband_edge, stopband_edge) in sorted(FILTERS.items()):
            taps = design(passband_edge, stopband_edge)
            ripple, stopband = response_figures(taps, passband_edge, stopband_edge)
            print("%d %-14s %4d taps, passband within %.5f dB, stopband at most %.1f dB"
                  % (factor, name, len(taps), ripple, stopband))
    files = documents()
    resources = resources_module()
    if args.plain:
        resources.write_plain(args.plain, files)
    if args.enciphered:
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
