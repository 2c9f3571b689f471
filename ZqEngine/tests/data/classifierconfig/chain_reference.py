#!/usr/bin/python3
"""Recomputes a one-dimensional classifier configuration's pre-processing in numpy and runs its
model on the features with Arm NN's reference backend (Debian's python3-numpy and python3-pyarmnn):
    /usr/bin/python3 chain_reference.py CONFIG_FOLDER SAMPLES BLOCK_LENGTH
SAMPLES holds little-endian float32 samples, handed to the chain in blocks of BLOCK_LENGTH. Prints
one line per model input: the model's outputs, separated by spaces.

The steps reproduced, with the parameters and defaults the configuration format gives them:
"Resample" (the "Linear" converter: each output sample interpolated at its position in the stream,
the first sample held before the start; a block gives the samples whose right neighbour it holds,
then zeros up to ceil(L x out / in)), "Spectrum" (symmetric window, unscaled DFT of the block
padded or cut to fftLength, power, optional floor and dB; normalize "none", no flip),
"PowerToDb" and "StandardScaler". Any other step ends the script with status 2."""

import contextlib
import glob
import io
import json
import math
import os
import sys

import numpy as np

with contextlib.redirect_stdout(io.StringIO()):  # pyarmnn names the parsers it lacks on stdout
    import pyarmnn as ann

SMALLEST_NORMAL_FLOAT = np.float32(1.17549435e-38)


def refuse(text):
    sys.stderr.write("chain_reference.py: " + text + "\n")
    sys.exit(2)


def resample(blocks, parameters):
    if parameters.get("type") != "Linear":
        refuse("only the Linear converter is reproduced")
    rate_in, rate_out = float(parameters["inputSampleRate"]), float(parameters["outputSampleRate"])
    length = len(blocks[0])
    count = math.ceil(length * rate_out / rate_in)
    stream = np.concatenate(blocks).astype(np.float64)
    step = 1.0 / (rate_out / rate_in)
    positions = step * np.arange(int(len(stream) / step) + 2)
    right = np.floor(positions).astype(np.int64)
    keep = right < len(stream)
    positions, right = positions[keep], right[keep]
    fraction = positions - right
    left = np.maximum(right - 1, 0)
    values = (stream[left] + fraction * (stream[right] - stream[left])).astype(np.float32)
    out = []
    for b in range(len(blocks)):
        mine = values[right // length == b]
        block = np.zeros(count, dtype=np.float32)
        block[: min(len(mine), count)] = mine[:count]
        out.append(block)
    return out


def window(kind, length):
    n = np.arange(length, dtype=np.float64)
    if kind == "rectangular":
        return np.ones(length)
    if kind == "hann":
        return 0.5 - 0.5 * np.cos(2.0 * np.pi * n / (length - 1))
    refuse("window " + kind)


def spectrum(blocks, parameters):
    if parameters.get("normalize", "none") != "none" or parameters.get("flip", False):
        refuse("only normalize \"none\" without flip is reproduced")
    fft = int(parameters["fftLength"])
    weights = window(parameters.get("windowType", "hann"), len(blocks[0]))
    out = []
    for block in blocks:
        x = np.zeros(fft)
        used = min(len(block), fft)
        x[:used] = (block.astype(np.float64) * weights)[:used]
        bins = np.fft.rfft(x)
        power = bins.real**2 + bins.imag**2
        if parameters.get("powerToDb", False):
            floor = float(parameters.get("threshold", 1e-5)) ** 2
            power = 10.0 * np.log10(np.maximum(np.maximum(power, floor), SMALLEST_NORMAL_FLOAT))
        out.append(power)
    return out


def power_to_db(blocks, parameters):
    threshold = float(np.float32(parameters["threshold"]))
    return [10.0 * np.log10(np.where(threshold > block, threshold, block)) for block in blocks]


def standard_scaler(blocks, parameters):
    return [(block - float(parameters["mean"])) / float(parameters["std"]) for block in blocks]


STEPS = {"Resample": resample, "Spectrum": spectrum, "PowerToDb": power_to_db, "StandardScaler": standard_scaler}


def main():
    folder, samples_path, block_length = sys.argv[1], sys.argv[2], int(sys.argv[3])
    configs = glob.glob(os.path.join(folder, "classifier_config_*.json"))
    if len(configs) != 1:
        refuse("no single configuration file in " + folder)
    with open(configs[0]) as f:
        config = json.load(f)
    samples = np.fromfile(samples_path, dtype="<f4")
    blocks = [samples[i : i + block_length] for i in range(0, len(samples) - block_length + 1, block_length)]
    for step in config["preProcessing"]:
        if step["name"] not in STEPS:
            refuse("step " + step["name"] + " is not reproduced")
        blocks = STEPS[step["name"]](blocks, step.get("parameters", {}))

    parser = ann.ITfLiteParser()
    network = parser.CreateNetworkFromBinaryFile(os.path.join(folder, config["modelFileName"]))
    input_binding = parser.GetNetworkInputBindingInfo(0, parser.GetSubgraphInputTensorNames(0)[0])
    output_binding = parser.GetNetworkOutputBindingInfo(0, parser.GetSubgraphOutputTensorNames(0)[0])
    runtime = ann.IRuntime(ann.CreationOptions())
    optimized, _ = ann.Optimize(network, [ann.BackendId("CpuRef")], runtime.GetDeviceSpec(), ann.OptimizerOptions())
    network_id, _ = runtime.LoadNetwork(optimized)
    for features in blocks:
        input_tensors = ann.make_input_tensors([input_binding], [np.asarray(features, dtype=np.float32)])
        output_tensors = ann.make_output_tensors([output_binding])
        runtime.EnqueueWorkload(network_id, input_tensors, output_tensors)
        outputs = ann.workload_tensors_to_ndarray(output_tensors)[0].reshape(-1)
        print(" ".join("%.9g" % v for v in outputs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
