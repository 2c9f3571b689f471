"""Writes TensorFlow Lite model files with the Python code that flatc makes of the interpreter's
own schema subset (ZqEngine/src/common/core/tflite/tflite_schema.fbs): the builder shared by the
scripts that make models (make-classifier-configs.py) and the runtime's test fixtures.

Needs Debian's python3-flatbuffers and python3-numpy, and flatc (flatbuffers-compiler).
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

import flatbuffers
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, "..", "ZqEngine", "src", "common", "core", "tflite", "tflite_schema.fbs")

_generated = tempfile.mkdtemp(prefix="tflite-schema-")
atexit.register(shutil.rmtree, _generated, ignore_errors=True)
subprocess.run(["flatc", "--python", "-o", _generated, SCHEMA], check=True)
sys.path.insert(0, _generated)

from tflite import (  # noqa: E402  (made just above)
    ActivationFunctionType,
    AddOptions,
    BuiltinOperator,
    BuiltinOptions,
    Buffer,
    ConcatenationOptions,
    Conv2DOptions,
    DepthwiseConv2DOptions,
    FullyConnectedOptions,
    Model,
    MulOptions,
    Operator,
    OperatorCode,
    Padding,
    Pool2DOptions,
    QuantizationParameters,
    ReducerOptions,
    ReshapeOptions,
    SoftmaxOptions,
    SqueezeOptions,
    SubGraph,
    SubOptions,
    Tensor,
    TensorType,
)

OPTIONS = {
    "Conv2DOptions": (Conv2DOptions, BuiltinOptions.BuiltinOptions.Conv2DOptions),
    "DepthwiseConv2DOptions": (DepthwiseConv2DOptions, BuiltinOptions.BuiltinOptions.DepthwiseConv2DOptions),
    "Pool2DOptions": (Pool2DOptions, BuiltinOptions.BuiltinOptions.Pool2DOptions),
    "FullyConnectedOptions": (FullyConnectedOptions, BuiltinOptions.BuiltinOptions.FullyConnectedOptions),
    "SoftmaxOptions": (SoftmaxOptions, BuiltinOptions.BuiltinOptions.SoftmaxOptions),
    "ConcatenationOptions": (ConcatenationOptions, BuiltinOptions.BuiltinOptions.ConcatenationOptions),
    "ReshapeOptions": (ReshapeOptions, BuiltinOptions.BuiltinOptions.ReshapeOptions),
    "ReducerOptions": (ReducerOptions, BuiltinOptions.BuiltinOptions.ReducerOptions),
    "SqueezeOptions": (SqueezeOptions, BuiltinOptions.BuiltinOptions.SqueezeOptions),
    "AddOptions": (AddOptions, BuiltinOptions.BuiltinOptions.AddOptions),
    "SubOptions": (SubOptions, BuiltinOptions.BuiltinOptions.SubOptions),
    "MulOptions": (MulOptions, BuiltinOptions.BuiltinOptions.MulOptions),
}


class Graph:
    """One subgraph, its tensors and buffers, written as a model."""

    def __init__(self):
        self.tensors = []  # (name, shape, type, buffer index, quantization or None, signature or None)
        self.buffers = [b""]  # buffer 0 is the empty one
        self.operators = []  # (opcode, version, inputs, outputs, options name, options dict)
        self.inputs = []
        self.outputs = []
        self.values = {}  # tensor index -> numpy value (constants and computed)
        self.description = "Test fixture of the classifier runtime"

    def tensor(self, name, shape, dtype=TensorType.TensorType.FLOAT32, data=None, quantization=None, signature=None):
        buffer = 0
        if data is not None:
            self.buffers.append(data.tobytes())
            buffer = len(self.buffers) - 1
        self.tensors.append((name, list(shape), dtype, buffer, quantization, signature))
        return len(self.tensors) - 1

    def constant(self, name, value):
        value = np.asarray(value, dtype=np.float32)
        index = self.tensor(name, value.shape, data=value)
        self.values[index] = value.astype(np.float64)
        return index

    def int_constant(self, name, value):
        value = np.asarray(value, dtype=np.int32)
        return self.tensor(name, value.shape, TensorType.TensorType.INT32, data=value)

    def op(self, opcode, inputs, outputs, options=None, fields=None, version=1):
        self.operators.append((opcode, version, inputs, outputs, options, fields or {}))

    def write(self, path=None, subgraphs=1):
        """The model's bytes, also written to path when one is given."""
        b = flatbuffers.Builder(1024)

        def int_vector(start, values):
            start(b, len(values))
            for v in reversed(values):
                b.PrependInt32(v)
            return b.EndVector()

        buffers = []
        for data in self.buffers:
            vector = None
            if data:
                b.StartVector(1, len(data), 16)
                for byte in reversed(data):
                    b.PrependUint8(byte)
                vector = b.EndVector()
            Buffer.Start(b)
            if vector is not None:
                Buffer.AddData(b, vector)
            buffers.append(Buffer.End(b))

        tensors = []
        for name, shape, dtype, buffer, quantization, signature in self.tensors:
            name_offset = b.CreateString(name)
            shape_offset = int_vector(Tensor.StartShapeVector, shape)
            signature_offset = int_vector(Tensor.StartShapeSignatureVector, signature) if signature else None
            quantization_offset = None
            if quantization is not None:
                scales, zero_points, dimension = quantization
                QuantizationParameters.StartScaleVector(b, len(scales))
                for s in reversed(scales):
                    b.PrependFloat32(s)
                scale_offset = b.EndVector()
                QuantizationParameters.StartZeroPointVector(b, len(zero_points))
                for z in reversed(zero_points):
                    b.PrependInt64(z)
                zero_offset = b.EndVector()
                QuantizationParameters.Start(b)
                QuantizationParameters.AddScale(b, scale_offset)
                QuantizationParameters.AddZeroPoint(b, zero_offset)
                QuantizationParameters.AddQuantizedDimension(b, dimension)
                quantization_offset = QuantizationParameters.End(b)
            Tensor.Start(b)
            Tensor.AddShape(b, shape_offset)
            Tensor.AddType(b, dtype)
            Tensor.AddBuffer(b, buffer)
            Tensor.AddName(b, name_offset)
            if quantization_offset is not None:
                Tensor.AddQuantization(b, quantization_offset)
            if signature_offset is not None:
                Tensor.AddShapeSignature(b, signature_offset)
            tensors.append(Tensor.End(b))

        codes = sorted({(op[0], op[1]) for op in self.operators})
        code_offsets = []
        for opcode, version in codes:
            OperatorCode.Start(b)
            # Readers before the 32-bit code (Arm NN 20.08 among them) read the byte only.
            OperatorCode.AddDeprecatedBuiltinCode(b, min(opcode, 127))
            OperatorCode.AddVersion(b, version)
            OperatorCode.AddBuiltinCode(b, opcode)
            code_offsets.append(OperatorCode.End(b))

        operators = []
        for opcode, version, inputs, outputs, options, fields in self.operators:
            options_offset = None
            if options is not None:
                module, union_type = OPTIONS[options]
                vectors = {}
                for key, value in fields.items():
                    if isinstance(value, list):
                        vectors[key] = int_vector(getattr(module, "Start" + key + "Vector"), value)
                module.Start(b)
                for key, value in fields.items():
                    getattr(module, "Add" + key)(b, vectors.get(key, value))
                options_offset = module.End(b)
            inputs_offset = int_vector(Operator.StartInputsVector, inputs)
            outputs_offset = int_vector(Operator.StartOutputsVector, outputs)
            Operator.Start(b)
            Operator.AddOpcodeIndex(b, codes.index((opcode, version)))
            Operator.AddInputs(b, inputs_offset)
            Operator.AddOutputs(b, outputs_offset)
            if options_offset is not None:
                Operator.AddBuiltinOptionsType(b, union_type)
                Operator.AddBuiltinOptions(b, options_offset)
            operators.append(Operator.End(b))

        def table_vector(start, offsets):
            start(b, len(offsets))
            for offset in reversed(offsets):
                b.PrependUOffsetTRelative(offset)
            return b.EndVector()

        graphs = []
        for _ in range(subgraphs):
            tensors_offset = table_vector(SubGraph.StartTensorsVector, tensors)
            inputs_offset = int_vector(SubGraph.StartInputsVector, self.inputs)
            outputs_offset = int_vector(SubGraph.StartOutputsVector, self.outputs)
            operators_offset = table_vector(SubGraph.StartOperatorsVector, operators)
            name_offset = b.CreateString("main")
            SubGraph.Start(b)
            SubGraph.AddTensors(b, tensors_offset)
            SubGraph.AddInputs(b, inputs_offset)
            SubGraph.AddOutputs(b, outputs_offset)
            SubGraph.AddOperators(b, operators_offset)
            SubGraph.AddName(b, name_offset)
            graphs.append(SubGraph.End(b))
        graphs_offset = table_vector(Model.StartSubgraphsVector, graphs)
        codes_offset = table_vector(Model.StartOperatorCodesVector, code_offsets)
        buffers_offset = table_vector(Model.StartBuffersVector, buffers)
        description = b.CreateString(self.description)
        Model.Start(b)
        Model.AddVersion(b, 3)
        Model.AddOperatorCodes(b, codes_offset)
        Model.AddSubgraphs(b, graphs_offset)
        Model.AddDescription(b, description)
        Model.AddBuffers(b, buffers_offset)
        b.Finish(Model.End(b), file_identifier=b"TFL3")
        data = bytes(b.Output())
        if path is not None:
            with open(path, "wb") as f:
                f.write(data)
        return data


F32 = TensorType.TensorType.FLOAT32
OP = BuiltinOperator.BuiltinOperator
ACT = ActivationFunctionType.ActivationFunctionType
PAD = Padding.Padding
