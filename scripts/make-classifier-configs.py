#!/usr/bin/python3
"""Writes our built-in classifier configurations and the classifier tests' configurations.

Each configuration is a folder "<name>.zqclassifier" holding "classifier_config_<name>.json" and
the TensorFlow Lite model "model.tflite" it names. The models are small networks with hand-set
weights over the configured pre-processing, not trained detectors:

  Voice Activity Detection   the speech muting's rule over 32 spectra (about 0.38 s): the mean
                             square in the voice band (300 to 3400 Hz, the band filter's response
                             per spectrum bin) must exceed 1e-7, hold at least 0.3 of the mean
                             square, and swing as syllables do: the spectra's mean departure from
                             it at least 0.3 of it, which no steady tone, hum or noise reaches;
                             one output "Speech", the logistic of the smallest margin
  Blister MPE, Blister round tube
                             the mean level of a high band against that of a low band, two
                             outputs (softmax) "No blister", "Blister"
  the four drone kinds       a tonal-harmonics score: the prominence of spectral peaks over their
                             neighbours, averaged over a number of frames and a band; one output
                             "Drone"
  Octave Band Analysis       the mean square in ten octave bands (31.5 Hz to 16 kHz), turned into
                             dB by the post-processing; outputs named by the bands' centres

Every configuration takes blocks of 256 samples at 44.1 kHz, as the program's classifiers do.

  --enciphered DIR   the built-in configurations as protected resources below the virtual folder
                     "classifiers" of the array-processing store DIR: under the SHA-1 of their
                     relative paths, enciphered with the resource key, in the store's index
  --plain DIR        the built-in configurations as plain folders in DIR
  --test-configs DIR the tests' configurations in DIR: "DenseNet" (a dense net over a spectrum),
                     "MelCnn" (a small CNN over frames of a resized spectrum), "Int8Weights"
                     (weights dequantized from int8), "UnsupportedOperator" (a DIV the runtime
                     refuses), "Truncated" (a model file cut in half) and "ResampledLevels" (a
                     dense net over the dB spectrum of each block resampled to 29.4 kHz)

The key of --enciphered is the build setting ZQ_PROTECTED_RESOURCE_KEY, from the environment
variable of that name or from --cmake-cache <build>/CMakeCache.txt. It is never printed.
Run by Debian's /usr/bin/python3 with python3-numpy and python3-flatbuffers (and
python3-cryptography for --enciphered), and flatc.
"""

import argparse
import json
import os
import sys

import numpy as np

from tflite_builder import ACT, OP, PAD, Graph, TensorType

RATE_HZ = 44100.0
BLOCK = 256


def config_file(name, model_shape, labels, pre, post=None):
    config = {
        "type": "TensorflowLite",
        "modelFileName": "model.tflite",
        "modelInput": {"shape": model_shape},
        "modelOutput": {"shape": [len(labels)]},
        "outputLabels": labels,
        "preProcessing": [{"name": step, "parameters": parameters} for step, parameters in pre],
    }
    if post:
        config["postProcessing"] = [{"name": step, "parameters": parameters} for step, parameters in post]
    return "classifier_config_" + name + ".json", (json.dumps(config, indent=1) + "\n").encode()


def folder(name, model_shape, labels, pre, model, post=None):
    config_name, config = config_file(name, model_shape, labels, pre, post)
    return {config_name: config, "model.tflite": model}


def bin_frequencies(fft_length):
    return np.arange(fft_length // 2 + 1) * RATE_HZ / fft_length


def mean_square_weights(fft_length, frame_length):
    """Per power bin (Hann window over frame_length samples, fft_length bins): the factor that
    turns the sum of the weighted bins into the frame's mean square (Parseval)."""
    n = np.arange(frame_length)
    window = 0.5 - 0.5 * np.cos(2 * np.pi * n / (frame_length - 1))
    weights = np.full(fft_length // 2 + 1, 2.0)
    weights[0] = weights[-1] = 1.0
    return weights / (fft_length * np.sum(window**2))


def dense(g, x, weights, bias, out_shape, name, activation=None):
    out = g.tensor(name, out_shape)
    fields = {"FusedActivationFunction": activation} if activation is not None else {}
    g.op(OP.FULLY_CONNECTED, [x, g.constant(name + "-weights", weights), g.constant(name + "-bias", bias)], [out],
         "FullyConnectedOptions", fields)
    return out


def model(g, description):
    g.description = description
    return g.write()


# ---- Built-in configurations


VOICE_FRAMES = 32  # spectra of 1024 samples every 512: about 0.38 s of sound per decision
VOICE_FRAMES_OVERLAP = 24  # a decision every 8 spectra, about 93 ms


def voice_activity():
    fft = 1024
    frames = VOICE_FRAMES
    bins = fft // 2 + 1
    f = bin_frequencies(fft)
    omega = np.tan(np.pi * np.maximum(f, 1e-3) / RATE_HZ)
    low, high = np.tan(np.pi * 300.0 / RATE_HZ), np.tan(np.pi * 3400.0 / RATE_HZ)
    band_response = (1.0 / (1.0 + (low / omega) ** 4)) * (1.0 / (1.0 + (omega / high) ** 4))
    band_response[0] = 0.0
    total = mean_square_weights(fft, fft)
    band = total * band_response
    silence, share, swing, steepness = 1e-7, 0.3, 0.3, 8.0
    g = Graph()
    x = g.tensor("power-spectra", [1, frames, bins])
    # Per spectrum: the mean square in the voice band and in all of it.
    per_frame = dense(g, x, np.stack([band, total]), np.zeros(2), [frames, 2], "frame-mean-squares")
    energies = g.tensor("mean-squares", [1, 2 * frames])
    g.op(OP.RESHAPE, [per_frame, g.int_constant("energies-shape", [1, 2 * frames])], [energies], "ReshapeOptions",
         {"NewShape": [1, 2 * frames]})
    # The band's mean, the whole mean and each spectrum's departure from the band's mean, both ways.
    band_rows = np.zeros((frames, 2 * frames))
    band_rows[np.arange(frames), 2 * np.arange(frames)] = 1.0
    band_mean = band_rows.mean(axis=0)
    total_mean = np.zeros(2 * frames)
    total_mean[1::2] = 1.0 / frames
    departures = band_rows - band_mean
    w1 = np.vstack([band_mean, total_mean, departures, -departures])
    levels = dense(g, energies, w1, np.zeros(2 + 2 * frames), [1, 2 + 2 * frames], "levels", ACT.RELU)
    # The margins in units of the silence limit, steep enough that silence scores near 0: the band's
    # mean square over the limit, the band's share over its minimum and the band's swing (its mean
    # departure, the syllables of speech) over its minimum share of the band's mean; a steady sound
    # (a tone, a hum, a machine) has no swing.
    k = steepness / silence
    a = np.zeros(2 + 2 * frames)
    a[0] = k
    b = np.zeros(2 + 2 * frames)
    b[0], b[1] = k, -k * share
    c = np.zeros(2 + 2 * frames)
    c[0] = -k * swing
    c[2:] = k / frames
    w2 = np.stack([a, -a, a - b, c, -c])
    margins = dense(g, levels, w2, np.array([-steepness, steepness, -steepness, 0.0, 0.0]), [1, 5], "margins",
                    ACT.RELU)
    # min(a, b) = a - relu(a - b), then its minimum with c the same way.
    u = np.array([1.0, -1.0, -1.0, 0.0, 0.0])
    cc = np.array([0.0, 0.0, 0.0, 1.0, -1.0])
    w3 = np.stack([u, -u, u - cc])
    pair = dense(g, margins, w3, np.zeros(3), [1, 3], "pair", ACT.RELU)
    m = dense(g, pair, np.array([[1.0, -1.0, -1.0]]), np.zeros(1), [1, 1], "smallest-margin")
    out = g.tensor("speech", [1, 1])
    g.op(OP.LOGISTIC, [m], [out])
    g.inputs, g.outputs = [x], [out]
    pre = [("Accumulate", {"outputShape": [fft], "overlap": fft // 2}), ("Spectrum", {"fftLength": fft}),
           ("Accumulate", {"outputShape": [frames, bins], "overlap": VOICE_FRAMES_OVERLAP})]
    return folder("VoiceActivityDetection-v10", [1, frames, bins], ["Speech"], pre,
                  model(g, "Voice activity: a voice band that swings like syllables"))


def blister(name, low_band, high_band, offset_db, scaler):
    fft = 2048
    f = bin_frequencies(fft)
    low = ((f >= low_band[0]) & (f < low_band[1])) / np.sum((f >= low_band[0]) & (f < low_band[1]))
    high = ((f >= high_band[0]) & (f < high_band[1])) / np.sum((f >= high_band[0]) & (f < high_band[1]))
    scale = scaler["std"] if scaler else 1.0
    # Logit of "Blister": 0.5 per dB of the high band over the low band beyond the offset.
    difference = 0.5 * scale * (high - low)
    g = Graph()
    x = g.tensor("level-spectrum", [1, fft // 2 + 1])
    logits = dense(g, x, np.stack([np.zeros_like(f), difference]), np.array([0.0, -0.5 * offset_db]), [1, 2],
                   "logits")
    out = g.tensor("scores", [1, 2])
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    pre = [("Accumulate", {"outputShape": [fft]}), ("Spectrum", {"fftLength": fft, "powerToDb": True})]
    if scaler:
        pre.append(("StandardScaler", scaler))
    return folder(name, [1, fft // 2 + 1], ["No blister", "Blister"], pre,
                  model(g, "Blister: high band level over low band level"))


def drone(name, frames, band, offset_db):
    fft = 1024
    bins = fft // 2 + 1
    f = bin_frequencies(fft)[1:-1]
    in_band = ((f >= band[0]) & (f < band[1])).astype(np.float64)
    g = Graph()
    x = g.tensor("level-frames", [1, frames, bins, 1])
    kernel = np.tile(np.array([-0.5, 1.0, -0.5]) / frames, (frames, 1)).reshape(1, frames, 3, 1)
    prominence = g.tensor("prominence", [1, 1, bins - 2, 1])
    g.op(OP.CONV_2D, [x, g.constant("peak-kernel", kernel), g.constant("peak-bias", np.zeros(1))], [prominence],
         "Conv2DOptions", {"Padding": PAD.VALID, "StrideW": 1, "StrideH": 1,
                           "FusedActivationFunction": ACT.RELU})
    flat = g.tensor("flat", [1, bins - 2])
    g.op(OP.RESHAPE, [prominence, g.int_constant("shape", [1, bins - 2])], [flat], "ReshapeOptions",
         {"NewShape": [1, bins - 2]})
    # 4 per dB of mean prominence in the band beyond the offset.
    score = dense(g, flat, (4.0 * in_band / np.sum(in_band)).reshape(1, -1), np.array([-4.0 * offset_db]), [1, 1],
                  "score")
    out = g.tensor("drone", [1, 1])
    g.op(OP.LOGISTIC, [score], [out])
    g.inputs, g.outputs = [x], [out]
    pre = [("Accumulate", {"outputShape": [fft], "overlap": fft // 2}),
           ("Spectrum", {"fftLength": fft, "powerToDb": True}),
           ("Accumulate", {"outputShape": [frames, bins], "overlap": frames // 2})]
    return folder(name, [1, frames, bins, 1], ["Drone"], pre, model(g, "Drone: tonal harmonics over frames"))


OCTAVE_CENTRES = [31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000]


def octave_bands():
    frame, fft = 21 * BLOCK, 8192
    f = bin_frequencies(fft)
    weights = mean_square_weights(fft, frame)
    rows = [weights * ((f >= c / np.sqrt(2)) & (f < c * np.sqrt(2))) for c in OCTAVE_CENTRES]
    labels = [("%g Hz" % c) if c < 1000 else ("%g kHz" % (c / 1000)) for c in OCTAVE_CENTRES]
    g = Graph()
    x = g.tensor("power-spectrum", [1, fft // 2 + 1])
    out = dense(g, x, np.stack(rows), np.zeros(len(rows)), [1, len(rows)], "band-power")
    g.inputs, g.outputs = [x], [out]
    pre = [("Accumulate", {"outputShape": [frame]}), ("Spectrum", {"fftLength": fft})]
    post = [("PowerToDb", {"threshold": 1e-12})]
    return folder("OctaveBandAnalysis-v3", [1, fft // 2 + 1], labels, pre,
                  model(g, "Octave band levels"), post)


def built_in():
    """Folder name -> {file name: bytes}, in the order of the built-in kinds' listing."""
    return {
        "VoiceActivityDetection-v10.zqclassifier": voice_activity(),
        "BlisterType1-v6.zqclassifier": blister("BlisterType1-v6", (200, 6000), (6000, 16000), 10.0, None),
        "BlisterType2-v3.zqclassifier": blister("BlisterType2-v3", (100, 2000), (2000, 8000), 6.0,
                                                {"mean": -40.0, "std": 20.0}),
        "DroneQuadBinary-v14-calib5-max5.zqclassifier": drone("DroneQuadBinary-v14-calib5-max5", 32, (100, 5000), 1.2),
        "DroneQuadBinary-v14-calib5-min3-max5.zqclassifier":
            drone("DroneQuadBinary-v14-calib5-min3-max5", 24, (100, 5000), 1.4),
        "DroneQuadFixedWingBinary-v14-max5.zqclassifier":
            drone("DroneQuadFixedWingBinary-v14-max5", 32, (50, 4000), 1.2),
        "DroneQuadFixedWingBinary-v14-min2-max5.zqclassifier":
            drone("DroneQuadFixedWingBinary-v14-min2-max5", 16, (50, 4000), 1.6),
        "OctaveBandAnalysis-v3.zqclassifier": octave_bands(),
    }


# ---- The tests' configurations


def dense_net(rng):
    g = Graph()
    x = g.tensor("scaled-levels", [1, 257])
    h = dense(g, x, rng.normal(0, 0.1, (16, 257)), rng.normal(0, 0.1, 16), [1, 16], "hidden", ACT.RELU)
    logits = dense(g, h, rng.normal(0, 0.3, (3, 16)), rng.normal(0, 0.1, 3), [1, 3], "logits")
    out = g.tensor("scores", [1, 3])
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    return g


DENSE_PRE = [("Accumulate", {"outputShape": [512]}), ("Spectrum", {"fftLength": 512, "powerToDb": True}),
             ("StandardScaler", {"mean": -20.0, "std": 20.0})]


def mel_cnn(rng):
    g = Graph()
    x = g.tensor("level-frames", [1, 24, 64, 1])
    conv = g.tensor("conv", [1, 12, 32, 4])
    g.op(OP.CONV_2D, [x, g.constant("filters", rng.normal(0, 0.3, (4, 3, 3, 1))),
                      g.constant("filter-bias", rng.normal(0, 0.1, 4))], [conv], "Conv2DOptions",
         {"Padding": PAD.SAME, "StrideW": 2, "StrideH": 2, "FusedActivationFunction": ACT.RELU})
    pooled = g.tensor("pool", [1, 6, 16, 4])
    g.op(OP.MAX_POOL_2D, [conv], [pooled], "Pool2DOptions",
         {"Padding": PAD.VALID, "StrideW": 2, "StrideH": 2, "FilterWidth": 2, "FilterHeight": 2})
    flat = g.tensor("flat", [1, 384])
    g.op(OP.RESHAPE, [pooled, g.int_constant("shape", [1, 384])], [flat], "ReshapeOptions", {"NewShape": [1, 384]})
    logits = dense(g, flat, rng.normal(0, 0.05, (2, 384)), rng.normal(0, 0.1, 2), [1, 2], "logits")
    out = g.tensor("scores", [1, 2])
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    return g


def int8_weights(rng):
    g = Graph()
    x = g.tensor("scaled-levels", [1, 257])
    h = dense(g, x, rng.normal(0, 0.1, (2, 257)), rng.normal(0, 0.1, 2), [1, 2], "hidden")
    gains = rng.normal(1, 0.3, 2)
    scale = float(np.float32(np.abs(gains).max() / 127.0))
    quantized = np.clip(np.round(gains / scale), -127, 127).astype(np.int8)
    qt = g.tensor("gains-int8", [2], TensorType.TensorType.INT8, data=quantized, quantization=([scale], [0], 0))
    gf = g.tensor("gains", [2])
    scaled = g.tensor("scaled", [1, 2])
    out = g.tensor("scores", [1, 2])
    g.op(OP.DEQUANTIZE, [qt], [gf], version=2)
    g.op(OP.MUL, [h, gf], [scaled], "MulOptions", {})
    g.op(OP.LOGISTIC, [scaled], [out])
    g.inputs, g.outputs = [x], [out]
    return g


def resampled_levels(rng):
    """Three scores (softmax) from the 129 scaled levels of each block's spectrum."""
    g = Graph()
    x = g.tensor("scaled-levels", [1, 129])
    h = dense(g, x, rng.normal(0, 0.1, (16, 129)), rng.normal(0, 0.1, 16), [1, 16], "hidden", ACT.RELU)
    logits = dense(g, h, rng.normal(0, 0.3, (3, 16)), rng.normal(0, 0.1, 3), [1, 3], "logits")
    out = g.tensor("scores", [1, 3])
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    return g


# Each block of 256 samples at 44.1 kHz becomes 171 samples at 29.4 kHz (the linear converter
# gives 170 or 171 per block), its spectrum over 256 points 129 power values.
RESAMPLED_PRE = [("Resample", {"inputSampleRate": RATE_HZ, "outputSampleRate": 29400.0, "type": "Linear"}),
                 ("Spectrum", {"fftLength": 256}), ("PowerToDb", {"threshold": 1e-10}),
                 ("StandardScaler", {"mean": -5.0, "std": 6.0})]


def unsupported_operator():
    g = Graph()
    x = g.tensor("scaled-levels", [1, 257])
    out = g.tensor("scores", [1, 257])
    g.op(OP.DIV, [x, x], [out])
    g.inputs, g.outputs = [x], [out]
    return g


def test_configs():
    rng = np.random.default_rng(20240116)
    mel_pre = [("Accumulate", {"outputShape": [1024], "overlap": 512}),
               ("Spectrum", {"fftLength": 1024, "powerToDb": True}),
               ("ResizeNearestNeighbor", {"outputShape": [64]}),
               ("Accumulate", {"outputShape": [24, 64], "overlap": 12})]
    dense_model = model(dense_net(rng), "Test: dense net")
    return {
        "DenseNet.zqclassifier": folder("DenseNet", [1, 257], ["low", "mid", "high"], DENSE_PRE, dense_model),
        "MelCnn.zqclassifier": folder("MelCnn", [1, 24, 64, 1], ["quiet", "loud"], mel_pre,
                                      model(mel_cnn(rng), "Test: small CNN")),
        "Int8Weights.zqclassifier": folder("Int8Weights", [1, 257], ["first", "second"], DENSE_PRE,
                                           model(int8_weights(rng), "Test: int8 weights")),
        "UnsupportedOperator.zqclassifier": folder("UnsupportedOperator", [1, 257], ["x"] * 257, DENSE_PRE,
                                                   model(unsupported_operator(), "Test: DIV")),
        "Truncated.zqclassifier": folder("Truncated", [1, 257], ["low", "mid", "high"], DENSE_PRE,
                                         dense_model[: len(dense_model) // 2]),
        "ResampledLevels.zqclassifier": folder("ResampledLevels", [1, 129], ["hum", "hiss", "tone"], RESAMPLED_PRE,
                                               model(resampled_levels(rng), "Test: resampled levels")),
    }


def write_folders(target, folders):
    for name, files in folders.items():
        os.makedirs(os.path.join(target, name), exist_ok=True)
        for file_name, content in files.items():
            with open(os.path.join(target, name, file_name), "wb") as out:
                out.write(content)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--enciphered", help="folder of the enciphered array-processing store")
    parser.add_argument("--plain", help="folder for the built-in configurations as plain folders")
    parser.add_argument("--test-configs", help="folder for the tests' configurations")
    parser.add_argument("--cmake-cache", help="CMakeCache.txt to take the resource key from")
    args = parser.parse_args()
    if not (args.enciphered or args.plain or args.test_configs):
        parser.error("nothing to do: give --enciphered, --plain or --test-configs")
    if args.test_configs:
        write_folders(args.test_configs, test_configs())
    if args.plain or args.enciphered:
        folders = built_in()
        if args.plain:
            write_folders(args.plain, folders)
        if args.enciphered:
            from resource_store import resources_module

            resources = resources_module()
            files = {"classifiers/" + name + "/" + file_name: content
                     for name, content_files in folders.items() for file_name, content in content_files.items()}
            resources.write_enciphered(args.enciphered, files, resources.resource_key(args.cmake_cache))
    return 0


if __name__ == "__main__":
    sys.exit(main())
