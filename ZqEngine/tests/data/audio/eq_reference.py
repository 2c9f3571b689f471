#!/usr/bin/env python3
"""Reference figures for the equaliser's tests, from scipy.signal and numpy.

  sosfreqz   stdin: one case per line,
               <sections> b0 b1 b2 a0 a1 a2 ... | f1 f2 ... | v1 v2 ...
             the second-order sections (one set per section, as the filter runs them), the
             frequencies as fractions of the sample rate and the magnitudes the system gave
             there, all of them single-precision numbers (read back as such: near a pole at a
             low frequency the response hangs on the last bit of a coefficient). Prints per case the largest difference in dB between those magnitudes and
             scipy.signal.sosfreqz of the sections, over the points where the reference lies
             above -60 dB, then the number of points compared.
  sweep      stdin: the paths of the input and the output (raw float32), the sample rate, the
             band to compare (two frequencies in Hz), the path of a text file of
             "<frequency in Hz> <level in dB>" lines (the system's response curve) and a floor
             in dB. Measures the transfer function as the ratio of the spectra of output and
             input (numpy.fft) and prints the largest difference in dB from the curve,
             interpolated logarithmically, over the bins inside the band where the curve lies
             above the floor, then the number of bins compared.
  tables     arguments: the repository's scripts folder and a store folder. Deciphers every
             file of the store's virtual folder "filters" (the key as for encipher), reads it with
             Python's json and prints one line per table: the filter name, the order, the
             parameter names joined by ",", the number of coefficient sets, and whether every set
             holds order + 1 a- and b-coefficients with a[0] = 1 ("ok" or "bad").
  encipher   arguments: the repository's scripts folder, a store folder and a relative path;
             stdin: a file's content. Adds it to the store as the program's protected resources
             are stored, with the key of the environment variable ZQ_PROTECTED_RESOURCE_KEY.
"""

import sys

import numpy as np


def sosfreqz():
    from scipy import signal

    for line in sys.stdin:
        if not line.strip():
            continue
        sections_text, frequencies_text, values_text = line.split("|")
        numbers = [float(x) for x in sections_text.split()]
        count = int(numbers[0])
        sos = np.float32(numbers[1:1 + 6 * count]).astype(np.float64).reshape(count, 6)
        frequencies = np.float32([float(x) for x in frequencies_text.split()]).astype(np.float64)
        values = np.array([float(x) for x in values_text.split()])
        _, h = signal.sosfreqz(sos, worN=frequencies, fs=1.0)
        reference = 20.0 * np.log10(np.maximum(np.abs(h), 1e-300))
        measured = 20.0 * np.log10(np.maximum(values, 1e-300))
        compared = reference > -60.0
        worst = float(np.max(np.abs(reference - measured)[compared])) if compared.any() else 0.0
        print("%.6f %d" % (worst, int(compared.sum())))


def sweep():
    words = sys.stdin.read().split()
    input_path, output_path = words[0], words[1]
    rate, low, high = float(words[2]), float(words[3]), float(words[4])
    curve = np.loadtxt(words[5])
    floor = float(words[6])
    x = np.fromfile(input_path, dtype=np.float32).astype(np.float64)
    y = np.fromfile(output_path, dtype=np.float32).astype(np.float64)
    size = 1 << int(np.ceil(np.log2(len(x) + len(y))))
    spectrum_x = np.fft.rfft(x, size)
    spectrum_y = np.fft.rfft(y, size)
    frequencies = np.fft.rfftfreq(size, 1.0 / rate)
    band = (frequencies >= low) & (frequencies <= high)
    measured = 20.0 * np.log10(np.abs(spectrum_y[band]) / np.abs(spectrum_x[band]))
    expected = np.interp(np.log(frequencies[band]), np.log(curve[:, 0]), curve[:, 1])
    compared = expected > floor
    print("%.6f %d" % (float(np.max(np.abs(measured - expected)[compared])), int(compared.sum())))


def encipher():
    sys.path.insert(0, sys.argv[2])
    from resource_store import resources_module

    store = resources_module()
    store.write_enciphered(sys.argv[3], {sys.argv[4]: sys.stdin.buffer.read()}, store.resource_key(None))


def tables():
    import json
    import os

    sys.path.insert(0, sys.argv[2])
    from resource_store import resources_module

    store = resources_module()
    key = store.resource_key(None)
    folder = sys.argv[3]
    index = store.read_index(folder, key)
    for logical, stored in sorted(index.get("filters", {}).items()):
        if not isinstance(stored, str):
            continue
        with open(os.path.join(folder, stored), "rb") as file:
            document = json.loads(store.decipher(key, file.read()))
        table = document["filter"][0]
        order = table["order"]
        sets = table["coefficients"]
        whole = all(len(s["a"]) == order + 1 and len(s["b"]) == order + 1 and s["a"][0] == 1 for s in sets)
        print("%s|%d|%s|%d|%s" % (table["filterName"], order, ",".join(p["name"] for p in table["parameters"]),
                                  len(sets), "ok" if whole else "bad"))


if __name__ == "__main__":
    {"sosfreqz": sosfreqz, "sweep": sweep, "encipher": encipher, "tables": tables}[sys.argv[1]]()
