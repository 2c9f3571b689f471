#!/usr/bin/python3
"""Writes the TensorFlow Lite fixtures of the classifier runtime's tests.

Run by Debian's python3 with python3-flatbuffers and python3-numpy, and flatc (flatbuffers-compiler):
    /usr/bin/python3 make_tflite_fixtures.py [OUTPUT_FOLDER]
The models are written with scripts/tflite_builder.py (the Python code that flatc makes of the
interpreter's own schema subset). For each model NAME.tflite it writes NAME.json
with the model's input, its input and output shapes, and the output numpy computes for that input
in double precision with the operators' published definitions. Models the interpreter must refuse
are written as refused-WHAT.tflite. Nothing is downloaded; the weights come from a fixed seed.
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "scripts"))

from tflite_builder import ACT, F32, OP, PAD, BuiltinOperator, Graph, TensorType  # noqa: E402,F401


# The operators in double precision, NHWC, as the format defines them.


def activate(x, kind):
    if kind == "relu":
        return np.maximum(x, 0)
    if kind == "relu6":
        return np.clip(x, 0, 6)
    if kind == "tanh":
        return np.tanh(x)
    return x


def same_padding(size, filt, stride, dilation=1):
    out = (size + stride - 1) // stride
    effective = (filt - 1) * dilation + 1
    total = max((out - 1) * stride + effective - size, 0)
    return out, total // 2, total - total // 2


def conv2d(x, w, bias, stride, padding):
    n, h, wd, c = x.shape
    o, kh, kw, _ = w.shape
    if padding == "same":
        oh, top, bottom = same_padding(h, kh, stride)
        ow, left, right = same_padding(wd, kw, stride)
        x = np.pad(x, ((0, 0), (top, bottom), (left, right), (0, 0)))
    else:
        oh, ow = (h - kh) // stride + 1, (wd - kw) // stride + 1
    out = np.zeros((n, oh, ow, o))
    for y in range(oh):
        for xx in range(ow):
            patch = x[:, y * stride : y * stride + kh, xx * stride : xx * stride + kw, :]
            out[:, y, xx, :] = np.tensordot(patch, w, axes=([1, 2, 3], [1, 2, 3]))
    return out + bias


def depthwise(x, w, bias, multiplier):
    n, h, wd, c = x.shape
    _, kh, kw, oc = w.shape
    oh, ow = h - kh + 1, wd - kw + 1
    out = np.zeros((n, oh, ow, oc))
    for ic in range(c):
        for m in range(multiplier):
            k = ic * multiplier + m
            for y in range(oh):
                for xx in range(ow):
                    out[:, y, xx, k] = np.sum(x[:, y : y + kh, xx : xx + kw, ic] * w[0, :, :, k], axis=(1, 2))
    return out + bias


def pool(x, size, stride, padding, reduce):
    n, h, wd, c = x.shape
    if padding == "same":
        oh, top, _ = same_padding(h, size, stride)
        ow, left, _ = same_padding(wd, size, stride)
    else:
        oh, ow, top, left = (h - size) // stride + 1, (wd - size) // stride + 1, 0, 0
    out = np.zeros((n, oh, ow, c))
    for y in range(oh):
        for xx in range(ow):
            y0, x0 = y * stride - top, xx * stride - left
            window = x[:, max(y0, 0) : min(y0 + size, h), max(x0, 0) : min(x0 + size, wd), :]
            out[:, y, xx, :] = reduce(window, axis=(1, 2))
    return out


def softmax(x):
    e = np.exp(x - np.max(x, axis=-1, keepdims=True))
    return e / np.sum(e, axis=-1, keepdims=True)


def dense(x, w, b):
    return x.reshape(-1, w.shape[1]) @ w.T + b




def save(folder, name, graph, x, y):
    graph.write(os.path.join(folder, name + ".tflite"))
    with open(os.path.join(folder, name + ".json"), "w") as f:
        json.dump(
            {
                "inputShape": list(x.shape),
                "outputShape": list(y.shape),
                "input": [float(v) for v in x.astype(np.float32).reshape(-1)],
                "output": [float(v) for v in y.reshape(-1)],
            },
            f,
        )


def dense_softmax(folder, rng):
    g = Graph()
    x = g.tensor("input", [1, 40])
    w1 = rng.normal(0, 0.3, (16, 40)).astype(np.float32)
    b1 = rng.normal(0, 0.1, 16).astype(np.float32)
    w2 = rng.normal(0, 0.3, (3, 16)).astype(np.float32)
    b2 = rng.normal(0, 0.1, 3).astype(np.float32)
    h = g.tensor("hidden", [1, 16])
    logits = g.tensor("logits", [1, 3])
    out = g.tensor("scores", [1, 3])
    g.op(OP.FULLY_CONNECTED, [x, g.constant("w1", w1), g.constant("b1", b1)], [h], "FullyConnectedOptions",
         {"FusedActivationFunction": ACT.RELU})
    g.op(OP.FULLY_CONNECTED, [h, g.constant("w2", w2), g.constant("b2", b2)], [logits], "FullyConnectedOptions", {})
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 40)).astype(np.float32)
    y = softmax(dense(activate(dense(value.astype(np.float64), w1, b1), "relu"), w2, b2))
    save(folder, "dense_softmax", g, value, y)


def conv_pool_dense(folder, rng):
    g = Graph()
    x = g.tensor("log-mel", [1, 96, 64, 1])
    f1 = rng.normal(0, 0.4, (8, 3, 3, 1)).astype(np.float32)
    c1 = rng.normal(0, 0.1, 8).astype(np.float32)
    f2 = rng.normal(0, 0.2, (8, 3, 3, 8)).astype(np.float32)
    c2 = rng.normal(0, 0.1, 8).astype(np.float32)
    w = rng.normal(0, 0.05, (4, 768)).astype(np.float32)
    b = rng.normal(0, 0.1, 4).astype(np.float32)
    t1 = g.tensor("conv1", [1, 48, 32, 8])
    t2 = g.tensor("conv2", [1, 24, 16, 8])
    t3 = g.tensor("pool", [1, 12, 8, 8])
    t4 = g.tensor("flat", [1, 768])
    t5 = g.tensor("logits", [1, 4])
    out = g.tensor("scores", [1, 4])
    conv = {"Padding": PAD.SAME, "StrideW": 2, "StrideH": 2}
    g.op(OP.CONV_2D, [x, g.constant("f1", f1), g.constant("c1", c1)], [t1], "Conv2DOptions",
         dict(conv, FusedActivationFunction=ACT.RELU))
    g.op(OP.CONV_2D, [t1, g.constant("f2", f2), g.constant("c2", c2)], [t2], "Conv2DOptions",
         dict(conv, FusedActivationFunction=ACT.RELU6))
    g.op(OP.MAX_POOL_2D, [t2], [t3], "Pool2DOptions",
         {"Padding": PAD.VALID, "StrideW": 2, "StrideH": 2, "FilterWidth": 2, "FilterHeight": 2})
    g.op(OP.RESHAPE, [t3, g.int_constant("shape", [1, 768])], [t4], "ReshapeOptions", {"NewShape": [1, 768]})
    g.op(OP.FULLY_CONNECTED, [t4, g.constant("w", w), g.constant("b", b)], [t5], "FullyConnectedOptions", {})
    g.op(OP.SOFTMAX, [t5], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 96, 64, 1)).astype(np.float32)
    y = activate(conv2d(value.astype(np.float64), f1, c1, 2, "same"), "relu")
    y = activate(conv2d(y, f2, c2, 2, "same"), "relu6")
    y = pool(y, 2, 2, "valid", np.max)
    y = softmax(dense(y.reshape(1, 768), w, b))
    save(folder, "conv_pool_dense", g, value, y)


def depthwise_mean(folder, rng):
    g = Graph()
    x = g.tensor("input", [1, 16, 16, 3])
    f = rng.normal(0, 0.4, (1, 3, 3, 6)).astype(np.float32)
    c = rng.normal(0, 0.1, 6).astype(np.float32)
    t1 = g.tensor("depthwise", [1, 14, 14, 6])
    t2 = g.tensor("average", [1, 7, 7, 6])
    t3 = g.tensor("mean", [1, 6])
    out = g.tensor("scores", [1, 6])
    g.op(OP.DEPTHWISE_CONV_2D, [x, g.constant("f", f), g.constant("c", c)], [t1], "DepthwiseConv2DOptions",
         {"Padding": PAD.VALID, "StrideW": 1, "StrideH": 1, "DepthMultiplier": 2})
    g.op(OP.AVERAGE_POOL_2D, [t1], [t2], "Pool2DOptions",
         {"Padding": PAD.SAME, "StrideW": 2, "StrideH": 2, "FilterWidth": 3, "FilterHeight": 3})
    g.op(OP.MEAN, [t2, g.int_constant("axes", [1, 2])], [t3], "ReducerOptions", {"KeepDims": False})
    g.op(OP.LOGISTIC, [t3], [out])
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 16, 16, 3)).astype(np.float32)
    y = depthwise(value.astype(np.float64), f, c, 2)
    y = pool(y, 3, 2, "same", np.mean)
    y = 1 / (1 + np.exp(-np.mean(y, axis=(1, 2))))
    save(folder, "depthwise_mean", g, value, y)


def int8_weights(folder, rng):
    # int8 constants (one scale per channel for the weights, one for the gains) dequantized into
    # a product; Arm NN 20.08 takes fully connected weights only from constant buffers.
    g = Graph()
    x = g.tensor("input", [1, 32])
    w = rng.normal(0, 0.3, (8, 32)).astype(np.float32)
    b = rng.normal(0, 0.1, 8).astype(np.float32)
    gains = rng.normal(1, 0.3, 8)
    gain_scale = float(np.float32(np.abs(gains).max() / 127.0))
    gq = np.clip(np.round(gains / gain_scale) + 3, -128, 127).astype(np.int8)
    gq_tensor = g.tensor("gains-int8", [8], TensorType.TensorType.INT8, data=gq, quantization=([gain_scale], [3], 0))
    gf = g.tensor("gains", [8])
    h = g.tensor("hidden", [1, 8])
    shift = rng.normal(0, 0.5, 8).astype(np.float32)
    t1 = g.tensor("shifted", [1, 8])
    t2 = g.tensor("scaled", [1, 8])
    out = g.tensor("scores", [1, 8])
    g.op(OP.DEQUANTIZE, [gq_tensor], [gf], version=2)
    g.op(OP.FULLY_CONNECTED, [x, g.constant("w", w), g.constant("b", b)], [h], "FullyConnectedOptions", {})
    # Arm NN 20.08 reads the options of these operators without checking that they are there.
    g.op(OP.SUB, [h, g.constant("shift", shift)], [t1], "SubOptions", {})
    g.op(OP.MUL, [t1, gf], [t2], "MulOptions", {})
    g.op(OP.TANH, [t2], [out])
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 32)).astype(np.float32)
    dequantized = (gq.astype(np.float64) - 3) * gain_scale
    y = np.tanh((dense(value.astype(np.float64), w, b) - shift) * dequantized)
    save(folder, "int8_weights", g, value, y)


def float16_weights(folder, rng):
    g = Graph()
    x = g.tensor("input", [1, 6, 4])
    w = rng.normal(0, 0.3, (5, 24)).astype(np.float32)
    offsets = rng.normal(0, 1, 5).astype(np.float16)
    oh = g.tensor("offsets-float16", [5], TensorType.TensorType.FLOAT16, data=offsets)
    of = g.tensor("offsets", [5])
    flat = g.tensor("flat", [1, 24])
    h1 = g.tensor("branch1", [1, 5])
    h2 = g.tensor("branch2", [1, 5])
    both = g.tensor("both", [1, 10])
    padded = g.tensor("padded", [1, 1, 12])
    out = g.tensor("scores", [12])
    g.op(OP.DEQUANTIZE, [oh], [of], version=3)
    g.op(OP.RESHAPE, [x, g.int_constant("shape", [1, 24])], [flat], "ReshapeOptions", {"NewShape": [1, 24]})
    g.op(OP.FULLY_CONNECTED, [flat, g.constant("w", w), g.constant("b", np.zeros(5))], [h1], "FullyConnectedOptions",
         {"FusedActivationFunction": ACT.RELU})
    g.op(OP.ADD, [h1, of], [h2], "AddOptions", {})
    g.op(OP.CONCATENATION, [h1, h2], [both], "ConcatenationOptions", {"Axis": 1})
    reshaped = g.tensor("reshaped", [1, 1, 10])
    g.op(OP.RESHAPE, [both, g.int_constant("shape3", [1, 1, 10])], [reshaped], "ReshapeOptions",
         {"NewShape": [1, 1, 10]})
    g.op(OP.PAD, [reshaped, g.int_constant("paddings", [[0, 0], [0, 0], [1, 1]])], [padded])
    g.op(OP.SQUEEZE, [padded], [out], "SqueezeOptions", {"SqueezeDims": [0, 1]})
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 6, 4)).astype(np.float32)
    h = np.maximum(value.reshape(1, 24).astype(np.float64) @ w.astype(np.float64).T, 0)
    y = np.pad(np.concatenate([h, h + offsets.astype(np.float64)], axis=1), ((0, 0), (1, 1))).reshape(12)
    save(folder, "float16_weights", g, value, y)


def dequantized_dense(folder, rng):
    # Fully connected weights from DEQUANTIZE, without bias, as converters write float16 and int8
    # models; Arm NN 20.08 cannot read it (its weights must be constant buffers).
    g = Graph()
    x = g.tensor("input", [1, 16])
    w = rng.normal(0, 0.3, (4, 16))
    scales = np.abs(w).max(axis=1) / 127.0
    q = np.clip(np.round(w / scales[:, None]), -127, 127).astype(np.int8)
    wq = g.tensor("weights-int8", [4, 16], TensorType.TensorType.INT8, data=q,
                  quantization=([float(s) for s in scales.astype(np.float32)], [0] * 4, 0))
    wf = g.tensor("weights", [4, 16])
    half = rng.normal(0, 0.3, (4, 4)).astype(np.float16)
    hq = g.tensor("weights-float16", [4, 4], TensorType.TensorType.FLOAT16, data=half)
    hf = g.tensor("weights2", [4, 4])
    h = g.tensor("hidden", [1, 4])
    out = g.tensor("scores", [1, 4])
    g.op(OP.DEQUANTIZE, [wq], [wf], version=2)
    g.op(OP.DEQUANTIZE, [hq], [hf], version=3)
    g.op(OP.FULLY_CONNECTED, [x, wf, -1], [h], "FullyConnectedOptions", {"FusedActivationFunction": ACT.RELU})
    g.op(OP.FULLY_CONNECTED, [h, hf, -1], [out], "FullyConnectedOptions", {})
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 16)).astype(np.float32)
    w1 = q.astype(np.float64) * scales.astype(np.float32).astype(np.float64)[:, None]
    y = np.maximum(value.astype(np.float64) @ w1.T, 0) @ half.astype(np.float64).T
    save(folder, "dequantized_dense", g, value, y)


def transposed_input(folder, rng):
    # Its input [1, 48, 2] is the transpose of two rows of 48 values, trimmed to [48, 2].
    g = Graph()
    x = g.tensor("input", [1, 48, 2])
    w = rng.normal(0, 0.3, (3, 96)).astype(np.float32)
    b = rng.normal(0, 0.1, 3).astype(np.float32)
    flat = g.tensor("flat", [1, 96])
    logits = g.tensor("logits", [1, 3])
    out = g.tensor("scores", [1, 3])
    g.op(OP.RESHAPE, [x, g.int_constant("shape", [1, 96])], [flat], "ReshapeOptions", {"NewShape": [1, 96]})
    g.op(OP.FULLY_CONNECTED, [flat, g.constant("w", w), g.constant("b", b)], [logits], "FullyConnectedOptions", {})
    g.op(OP.SOFTMAX, [logits], [out], "SoftmaxOptions", {"Beta": 1.0})
    g.inputs, g.outputs = [x], [out]
    value = rng.normal(0, 1, (1, 48, 2)).astype(np.float32)
    y = softmax(dense(value.reshape(1, 96).astype(np.float64), w, b))
    save(folder, "transposed_input", g, value, y)


def refused(folder, rng):
    def simple(shape=(1, 4), op=OP.RELU, version=1, dtype=F32, signature=None, out_shape=None, subgraphs=1,
               bad_input=False):
        g = Graph()
        x = g.tensor("input", list(shape), dtype, signature=signature)
        out = g.tensor("output", list(out_shape or shape))
        g.op(op, [99 if bad_input else x], [out], version=version)
        g.inputs, g.outputs = [x], [out]
        return g, subgraphs

    cases = {
        "unknown-operator": simple(op=OP.DIV),
        "operator-version": simple(version=9),
        "int-input": simple(dtype=TensorType.TensorType.INT32),
        "dynamic-shape": simple(signature=[-1, 4]),
        "overflowing-shape": simple(shape=(65536, 65536, 65536, 65536)),
        "wrong-output-shape": simple(out_shape=(1, 5)),
        "two-subgraphs": simple(subgraphs=2),
        "tensor-index": simple(bad_input=True),
    }
    for name, (graph, subgraphs) in cases.items():
        graph.write(os.path.join(folder, "refused-" + name + ".tflite"), subgraphs)
    # A constant whose buffer holds fewer bytes than its shape needs.
    g = Graph()
    x = g.tensor("input", [1, 4])
    g.buffers.append(np.zeros(3, np.float32).tobytes())
    w = g.tensor("weights", [2, 4], data=None)
    g.tensors[w] = ("weights", [2, 4], F32, len(g.buffers) - 1, None, None)
    out = g.tensor("output", [1, 2])
    g.op(OP.FULLY_CONNECTED, [x, w], [out], "FullyConnectedOptions", {})
    g.inputs, g.outputs = [x], [out]
    g.write(os.path.join(folder, "refused-buffer-size.tflite"))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else HERE
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(20240115)
    for make in (dense_softmax, conv_pool_dense, depthwise_mean, int8_weights, float16_weights, dequantized_dense,
                 transposed_input, refused):
        make(folder, rng)


if __name__ == "__main__":
    main()
