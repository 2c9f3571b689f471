#!/usr/bin/env python3
"""Designs the equaliser's second-order sections on grids and writes them as coefficient tables.

One table document per filter in the virtual folder "filters" of the array-processing store,
named after the filter ("Peak_Filter.json" stands for "Peak Filter"):

  Highpass Filter   Butterworth high-pass section (scipy.signal.butter), parameter "frequency"
  Lowpass Filter    Butterworth low-pass section, parameter "frequency"
  Highshelf Filter  high shelf of slope 1, parameters "frequency", "gain"
  Lowshelf Filter   low shelf of slope 1, parameters "frequency", "gain"
  Peak Filter       peaking section, parameters "frequency", "gain", "q"

"frequency" is a fraction of the Nyquist frequency: the corner of a cut-off section (3 dB down
there), the centre of a peak, the midpoint of a shelf's transition (half its gain there); "gain"
is in decibels, "q" the quality factor of the peak. The grids:

  Highpass, Lowpass  0.0004 to 0.98, 96 points per octave (10 Hz to 21.6 kHz at 44.1 kHz)
  shelves            0.004 to 0.72, 12 points per octave; gain -21 to 21 dB in 0.5 dB steps
  Peak               0.004 to 0.5, 12 points per octave; gain -21 to 21 dB in 1 dB steps;
                     q 1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8, 10, 12.5, 15

Each set is stored as the floats the system reads, a[0] = 1. The shelves and the peak are the
bilinear transforms of the analogue prototypes (the widely used "audio EQ cookbook" forms); the
cut-off sections come from scipy.signal.butter, and --print checks every set with
scipy.signal.sosfreqz.

  --enciphered DIR  stored as the array-processing store holds its files: under the SHA-1 of the
                    relative path, enciphered with the resource key; the files are added to the
                    store's nested index "rootIndex.json", which keeps the entries it already has
  --plain DIR       the documents under their relative paths
  --print           the grids and the largest deviation of each table from its design (no files)
  --filters NAMES   only these tables (comma-separated filter names, "Peak Filter,Lowpass Filter")

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.

Needs python3-scipy and python3-numpy; --enciphered also python3-cryptography.
"""

import argparse
import sys

from resource_store import resources_module

import numpy as np
from scipy import signal

FOLDER = "filters"


def frequency_grid(lowest, highest, per_octave):
    count = int(np.floor(per_octave * np.log2(highest / lowest) + 1e-9)) + 1
    return lowest * 2.0 ** (np.arange(count) / per_octave)


CUTOFF_FREQUENCIES = frequency_grid(0.0004, 0.98, 96)
SHELF_FREQUENCIES = frequency_grid(0.004, 0.72, 12)
SHELF_GAINS = np.arange(-42, 43) * 0.5
PEAK_FREQUENCIES = frequency_grid(0.004, 0.5, 12)
PEAK_GAINS = np.arange(-21, 22) * 1.0
PEAK_QS = np.array([1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0, 10.0, 12.5, 15.0])


def butterworth(frequency, kind):
    b, a = signal.butter(2, frequency, btype=kind)
    return b, a


def shelf(frequency, gain, kind):
    """Slope-1 shelf; frequency as a fraction of the Nyquist frequency."""
    amplitude = 10.0 ** (gain / 40.0)
    w0 = np.pi * frequency
    cos = np.cos(w0)
    alpha = np.sin(w0) / 2.0 * np.sqrt(2.0)
    root = 2.0 * np.sqrt(amplitude) * alpha
    if kind == "low":
        b = [amplitude * ((amplitude + 1) - (amplitude - 1) * cos + root),
             2 * amplitude * ((amplitude - 1) - (amplitude + 1) * cos),
             amplitude * ((amplitude + 1) - (amplitude - 1) * cos - root)]
        a = [(amplitude + 1) + (amplitude - 1) * cos + root,
             -2 * ((amplitude - 1) + (amplitude + 1) * cos),
             (amplitude + 1) + (amplitude - 1) * cos - root]
    else:
        b = [amplitude * ((amplitude + 1) + (amplitude - 1) * cos + root),
             -2 * amplitude * ((amplitude - 1) + (amplitude + 1) * cos),
             amplitude * ((amplitude + 1) + (amplitude - 1) * cos - root)]
        a = [(amplitude + 1) - (amplitude - 1) * cos + root,
             2 * ((amplitude - 1) - (amplitude + 1) * cos),
             (amplitude + 1) - (amplitude - 1) * cos - root]
    return np.array(b) / a[0], np.array(a) / a[0]


def peak(frequency, gain, q):
    amplitude = 10.0 ** (gain / 40.0)
    w0 = np.pi * frequency
    alpha = np.sin(w0) / (2.0 * q)
    b = np.array([1 + alpha * amplitude, -2 * np.cos(w0), 1 - alpha * amplitude])
    a = np.array([1 + alpha / amplitude, -2 * np.cos(w0), 1 - alpha / amplitude])
    return b / a[0], a / a[0]


def f32(value):
    """The float the system reads, written so that it reads back exactly."""
    return "%.9g" % np.float32(value)


TABLES = {
    "Highpass Filter": ([("frequency", "normalized-frequency", "fraction of the Nyquist frequency")],
                        lambda: [((f,), butterworth(f, "highpass")) for f in CUTOFF_FREQUENCIES]),
    "Lowpass Filter": ([("frequency", "normalized-frequency", "fraction of the Nyquist frequency")],
                       lambda: [((f,), butterworth(f, "lowpass")) for f in CUTOFF_FREQUENCIES]),
    "Highshelf Filter": ([("frequency", "normalized-frequency", "fraction of the Nyquist frequency"),
                          ("gain", "float", "dB")],
                         lambda: [((f, g), shelf(f, g, "high")) for f in SHELF_FREQUENCIES for g in SHELF_GAINS]),
    "Lowshelf Filter": ([("frequency", "normalized-frequency", "fraction of the Nyquist frequency"),
                         ("gain", "float", "dB")],
                        lambda: [((f, g), shelf(f, g, "low")) for f in SHELF_FREQUENCIES for g in SHELF_GAINS]),
    "Peak Filter": ([("frequency", "normalized-frequency", "fraction of the Nyquist frequency"),
                     ("gain", "float", "dB"), ("q", "float", "")],
                    lambda: [((f, g, q), peak(f, g, q)) for f in PEAK_FREQUENCIES for g in PEAK_GAINS
                             for q in PEAK_QS]),
}


def document(name):
    """The table document of one filter as text."""
    parameters, sets = TABLES[name]
    head = ('{"filter": [{"filterName": "%s", "order": 2, "parameters": [%s], "coefficients": [\n'
            % (name, ", ".join('{"name": "%s", "type": "%s", "unit": "%s"}' % p for p in parameters)))
    lines = []
    for values, (b, a) in sets():
        levels = ", ".join('"%s": %s' % (p[0], f32(v)) for p, v in zip(parameters, values))
        lines.append('{%s, "a": [%s], "b": [%s]}' % (levels, ", ".join(f32(x) for x in a),
                                                      ", ".join(f32(x) for x in b)))
    return head + ",\n".join(lines) + "\n]}]}\n"


def file_name(name):
    return FOLDER + "/" + name.replace(" ", "_") + ".json"


def largest_deviation(name):
    """The largest difference in dB, over the table and a grid of frequencies, between the stored
    float sets and the designs, and the number of sets."""
    _, sets = TABLES[name]
    worst = 0.0
    count = 0
    frequencies = np.geomspace(0.0001, 0.4999, 200)
    for _, (b, a) in sets():
        count += 1
        stored = np.hstack([np.float32(b), np.float32(a)]).astype(np.float64)
        _, designed = signal.sosfreqz(np.hstack([b, a])[np.newaxis, :], worN=frequencies, fs=1.0)
        _, read = signal.sosfreqz(stored[np.newaxis, :], worN=frequencies, fs=1.0)
        level = 20.0 * np.log10(np.maximum(np.abs(designed), 1e-12))
        # Where the section passes at least -60 dB: deep in a stop band the float sets drift.
        audible = level > -60.0
        difference = np.abs(level - 20.0 * np.log10(np.maximum(np.abs(read), 1e-12)))
        worst = max(worst, float(np.max(difference[audible])))
    return worst, count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered store")
    parser.add_argument("--plain", help="folder for the plain documents")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    parser.add_argument("--print", action="store_true", help="print the grids and the deviations")
    parser.add_argument("--filters", help="comma-separated filter names (default: all)")
    args = parser.parse_args()
    if not (args.enciphered or args.plain or args.print):
        parser.error("nothing to do: give --enciphered, --plain or --print")
    names = args.filters.split(",") if args.filters else list(TABLES)
    unknown = [name for name in names if name not in TABLES]
    if unknown:
        parser.error("unknown filters: " + ", ".join(unknown))
    if args.print:
        for name in names:
            worst, count = largest_deviation(name)
            print("%-17s %6d sets, float sets within %.4f dB of the design" % (name, count, worst))
    files = {file_name(name): document(name).encode() for name in names} if args.plain or args.enciphered else {}
    resources = resources_module()
    if args.plain:
        resources.write_plain(args.plain, files)
    if args.enciphered:
        resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
