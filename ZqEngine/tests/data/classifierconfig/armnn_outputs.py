#!/usr/bin/python3
"""Runs a TensorFlow Lite model once on Arm NN's reference backend (Debian's python3-pyarmnn):
    /usr/bin/python3 armnn_outputs.py MODEL < input.json
reads the model's first input as a JSON list of floats and prints its first output as one."""

import contextlib
import io
import json
import sys

import numpy as np

with contextlib.redirect_stdout(io.StringIO()):  # pyarmnn names the parsers it lacks on stdout
    import pyarmnn as ann


def main():
    values = np.asarray(json.load(sys.stdin), dtype=np.float32)
    parser = ann.ITfLiteParser()
    network = parser.CreateNetworkFromBinaryFile(sys.argv[1])
    inputs = parser.GetSubgraphInputTensorNames(0)
    outputs = parser.GetSubgraphOutputTensorNames(0)
    input_binding = parser.GetNetworkInputBindingInfo(0, inputs[0])
    output_binding = parser.GetNetworkOutputBindingInfo(0, outputs[0])
    runtime = ann.IRuntime(ann.CreationOptions())
    optimized, _ = ann.Optimize(network, [ann.BackendId("CpuRef")], runtime.GetDeviceSpec(), ann.OptimizerOptions())
    network_id, _ = runtime.LoadNetwork(optimized)
    input_tensors = ann.make_input_tensors([input_binding], [values])
    output_tensors = ann.make_output_tensors([output_binding])
    runtime.EnqueueWorkload(network_id, input_tensors, output_tensors)
    result = ann.workload_tensors_to_ndarray(output_tensors)[0].reshape(-1)
    json.dump([float(v) for v in result], sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
