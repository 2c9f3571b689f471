/*
 * Turns the flatbuffer of a TensorFlow Lite model with one subgraph into a list of float32 kernel
 * calls and runs them. Construction does the checking: tensors are read first, then inputs and
 * outputs, then the operators in order, each validating its shapes, reserving arena space for its
 * output and recording a closure that finds its tensors by index. Only then is the arena
 * allocated, the data pointers set, and the setup closures run once to copy or dequantize
 * constants. The caller fills the input span, invokes the recorded steps and reads the output
 * span. A model that breaks a rule ends construction with an exception.
 */
#include <core/tflite/ZqTfliteInterpreter.h>

#include "ZqTfliteKernels.h"

#include <zqf/error/ZqException.h>

#include <flatbuffers/flatbuffers.h>

#include "tflite_schema_generated.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>

namespace ZqTflite {

namespace {

using kernels::Activation;

// Tensors and operators beyond these counts are refused before anything is sized by them.
constexpr std::size_t kMaxTensors = 100000;
constexpr std::size_t kMaxOperators = 100000;
constexpr std::size_t kMaxRank = 6;
// Float counts are handed to the BLAS as int.
constexpr std::size_t kMaxCount = kMaxArenaBytes / sizeof(float);

// For models that contradict themselves or the format; Unsupported below is for those that ask for
// something this interpreter does not run.
[[noreturn]] void Refuse(const std::string& reason) {
  throw ZqException(ZqErrorKind::InvalidInput, "ZqTflite: " + reason);
}
[[noreturn]] void Unsupported(const std::string& reason) {
  throw ZqException(ZqErrorKind::Unsupported, "ZqTflite: " + reason);
}

// The bound is kMaxCount, not the range of size_t, so an accepted product fits the arena as a
// number of floats and later roundings such as count + 15 cannot wrap.
std::size_t CheckedMultiply(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product) || product > kMaxCount) {
    Refuse("a size overflows");
  }
  return product;
}

// Guards against wrapping alone. A sum may exceed kMaxCount, so callers compare it with the arena
// limit or pass it on to a check that does.
std::size_t CheckedAdd(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) Refuse("a size overflows");
  return sum;
}

// An empty shape is a scalar and gives 1. Each partial product is checked, so {2, 3, 4} passes
// through 2, 6 and 24.
std::size_t Count(const std::vector<std::size_t>& shape) {
  std::size_t count = 1;
  for (std::size_t length : shape) count = CheckedMultiply(count, length);
  return count;
}

std::string ShapeText(const std::vector<std::size_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// The highest version of each operator whose float32 semantics the kernels implement.
const std::map<tflite::BuiltinOperator, int>& SupportedVersions() {
  static const std::map<tflite::BuiltinOperator, int> versions = {
      {tflite::BuiltinOperator_ADD, 2},
      {tflite::BuiltinOperator_AVERAGE_POOL_2D, 3},
      {tflite::BuiltinOperator_CONCATENATION, 3},
      {tflite::BuiltinOperator_CONV_2D, 5},
      {tflite::BuiltinOperator_DEPTHWISE_CONV_2D, 6},
      {tflite::BuiltinOperator_DEQUANTIZE, 4},
      {tflite::BuiltinOperator_FULLY_CONNECTED, 9},
      {tflite::BuiltinOperator_LOGISTIC, 3},
      {tflite::BuiltinOperator_MAX_POOL_2D, 3},
      {tflite::BuiltinOperator_MEAN, 3},
      {tflite::BuiltinOperator_MUL, 4},
      {tflite::BuiltinOperator_PAD, 2},
      {tflite::BuiltinOperator_RELU, 2},
      {tflite::BuiltinOperator_RELU6, 2},
      {tflite::BuiltinOperator_RESHAPE, 1},
      {tflite::BuiltinOperator_SOFTMAX, 3},
      {tflite::BuiltinOperator_SQUEEZE, 1},
      {tflite::BuiltinOperator_SUB, 3},
      {tflite::BuiltinOperator_TANH, 3},
  };
  return versions;
}

Activation ActivationOf(tflite::ActivationFunctionType type) {
  switch (type) {
    case tflite::ActivationFunctionType_NONE:
      return Activation::None;
    case tflite::ActivationFunctionType_RELU:
      return Activation::Relu;
    case tflite::ActivationFunctionType_RELU_N1_TO_1:
      return Activation::ReluN1To1;
    case tflite::ActivationFunctionType_RELU6:
      return Activation::Relu6;
    case tflite::ActivationFunctionType_TANH:
      return Activation::Tanh;
    default:
      // Does not return, so no value is needed after the switch.
      Unsupported("fused activation " + std::to_string(static_cast<int>(type)));
  }
}

// One tensor of the model. While operators are read, `available` enforces the order: an operator
// may read a tensor that has it set and write one that has not. A tensor that no operator, input
// or output needs as floats gets no arena place, and its `data` stays null.
struct Tensor {
  std::vector<std::size_t> shape;
  std::size_t count = 0;
  tflite::TensorType type = tflite::TensorType_FLOAT32;
  // Points into the model's bytes, as `constant` does, so both are valid for as long as Impl holds
  // the model.
  const tflite::Tensor* source = nullptr;
  const flatbuffers::Vector<uint8_t>* constant = nullptr;  // the buffer's data, when it has any
  bool available = false;                                  // constant, an input, or written already
  float* data = nullptr;                                   // float values (arena or copied constant)
  // An offset, not a pointer, because the arena is allocated after all places have been handed
  // out.
  std::size_t arenaOffset = 0;                             // in floats
  bool inArena = false;
};

}  // namespace

struct Interpreter::Impl {
  // Keeps the flatbuffer alive, which the tensors point into and the setup steps read from.
  std::shared_ptr<const Model> model;
  // Sized once in ReadTensors and not resized again, so the references that the readers hold
  // across calls stay valid.
  std::vector<Tensor> tensors;
  std::vector<float> arena;
  // In floats. It grows while the model is read and is final once Allocate has added the scratch
  // area.
  std::size_t arenaCount = 0;
  // The largest need of a single convolution, not the sum: steps run one after another and can
  // share the area.
  std::size_t scratchCount = 0;
  std::size_t scratchOffset = 0;
  // The kernels in order, bound to their tensors once the arena is there.
  std::vector<std::function<void(Impl&)>> steps;
  // Work done once after allocation: constants copied in, constants dequantized.
  std::vector<std::function<void(Impl&)>> setup;
  int input = -1;
  int output = -1;

  explicit Impl(std::shared_ptr<const Model> m) : model(std::move(m)) {
    if (!model) Refuse("no model");
    const tflite::Model* root = tflite::GetModel(model->GetBytes().data());
    const auto* subgraphs = root->subgraphs();
    if (subgraphs == nullptr || subgraphs->size() != 1) Unsupported("only models of one subgraph are run");
    const tflite::SubGraph* graph = subgraphs->Get(0);
    ReadTensors(root, graph);
    ReadInputsAndOutputs(graph);
    ReadOperators(root, graph);
    // Can be asked only after the operators are read, because they mark what they write. A
    // constant output passes as well.
    if (!T(output).available) Refuse("nothing writes the first output");
    // A constant output that no operator reads has no arena place yet. FloatInput gives it one and
    // queues the copy, which has to happen before Allocate.
    if (!T(output).inArena) FloatInput(output);
    Allocate();
  }

  // Checked access for indices that come from the model. An omitted optional input, given as -1,
  // is refused here, so readers that accept one test for it first.
  Tensor& At(int index, const char* what) {
    if (index < 0 || static_cast<std::size_t>(index) >= tensors.size()) {
      Refuse(std::string(what) + " tensor index " + std::to_string(index) + " lies outside the tensors");
    }
    return tensors[static_cast<std::size_t>(index)];
  }

  void ReadTensors(const tflite::Model* root, const tflite::SubGraph* graph) {
    const auto* list = graph->tensors();
    if (list == nullptr || list->size() == 0) Refuse("the subgraph has no tensors");
    if (list->size() > kMaxTensors) Refuse("too many tensors");
    const auto* buffers = root->buffers();
    tensors.resize(list->size());
    for (flatbuffers::uoffset_t i = 0; i < list->size(); ++i) {
      const tflite::Tensor* t = list->Get(i);
      Tensor& tensor = tensors[i];
      tensor.source = t;
      tensor.type = t->type();
      if (t->is_variable()) Unsupported("variable tensors are not run");
      if (t->sparsity() != nullptr) Unsupported("sparse tensors are not run");
      if (const auto* signature = t->shape_signature()) {
        for (const int32_t length : *signature) {
          // A negative length in the signature marks a dimension left open, even where the plain
          // shape holds a concrete number.
          if (length < 0) Unsupported("dynamic shapes are not run");
        }
      }
      if (const auto* shape = t->shape()) {
        if (shape->size() > kMaxRank) Unsupported("tensors of rank above 6 are not run");
        for (const int32_t length : *shape) {
          // Refusing zero as well as negative lengths keeps the later divisions by depth, channels
          // or outer blocks from dividing by zero.
          if (length <= 0) Unsupported("tensor " + std::to_string(i) + " has a length of " + std::to_string(length));
          tensor.shape.push_back(static_cast<std::size_t>(length));
        }
      }
      tensor.count = Count(tensor.shape);
      const std::size_t elementBytes = ElementBytes(tensor.type);
      if (buffers == nullptr || t->buffer() >= buffers->size()) {
        Refuse("tensor " + std::to_string(i) + " names a buffer outside the buffers");
      }
      const tflite::Buffer* buffer = buffers->Get(t->buffer());
      // A buffer without data belongs to a tensor that is filled at run time; it stays unavailable
      // until an input or an operator claims it.
      if (buffer != nullptr && buffer->data() != nullptr && buffer->data()->size() > 0) {
        // Types without a known element size are refused just for constants. Other tensors of such
        // types pass here and are refused if an operator uses them.
        if (elementBytes == 0) Unsupported("constant tensors of type " + std::to_string(tensor.type) + " are not run");
        // The exact match is what lets the later copies use the tensor's count without looking at
        // the buffer's size again. A [2, 3] float32 tensor needs 24 bytes.
        if (buffer->data()->size() != CheckedMultiply(tensor.count, elementBytes)) {
          Refuse("tensor " + std::to_string(i) + " of " + ShapeText(tensor.shape) + " does not match its buffer of " +
                 std::to_string(buffer->data()->size()) + " bytes");
        }
        tensor.constant = buffer->data();
        tensor.available = true;
      }
    }
  }

  // Bytes per element for the types whose constants can be read; 0 means the type is not among
  // them.
  static std::size_t ElementBytes(tflite::TensorType type) {
    switch (type) {
      case tflite::TensorType_FLOAT32:
      case tflite::TensorType_INT32:
        return 4;
      case tflite::TensorType_FLOAT16:
        return 2;
      case tflite::TensorType_INT8:
        return 1;
      default:
        return 0;
    }
  }

  void ReadInputsAndOutputs(const tflite::SubGraph* graph) {
    if (graph->inputs() == nullptr || graph->inputs()->size() == 0) Refuse("the subgraph has no input");
    if (graph->outputs() == nullptr || graph->outputs()->size() == 0) Refuse("the subgraph has no output");
    for (const int32_t index : *graph->inputs()) {
      Tensor& tensor = At(index, "input");
      if (tensor.type != tflite::TensorType_FLOAT32) Unsupported("inputs other than float32 are not run");
      // A constant has to be refused before PlaceInArena: once the tensor is in the arena,
      // FloatInput would no longer queue the copy of its data.
      if (tensor.constant != nullptr) Refuse("an input tensor holds constant data");
      // Lets operators read the input and makes Output refuse to write it, so no step overwrites
      // what the caller put there.
      tensor.available = true;
      PlaceInArena(tensor);
    }
    // The first input and first output are the ones handed to callers. Further inputs keep the
    // zeros that Allocate fills in.
    input = graph->inputs()->Get(0);
    output = graph->outputs()->Get(0);
    const Tensor& out = At(output, "output");
    if (out.type != tflite::TensorType_FLOAT32) Unsupported("a first output other than float32 is not run");
    // Further outputs need a valid index and nothing more; nothing has to write them.
    for (const int32_t index : *graph->outputs()) At(index, "output");
  }

  // Gives the tensor a place of its own, once. Space is not reused between tensors, so a value
  // stays readable for every later step.
  void PlaceInArena(Tensor& tensor) {
    if (tensor.inArena) return;
    tensor.inArena = true;
    // 17 floats take (17 + 15) / 16 * 16 = 32, so the next offset is again a multiple of 16
    // floats.
    tensor.arenaOffset = arenaCount;
    // Every tensor starts on a 64-byte boundary.
    arenaCount = CheckedAdd(arenaCount, (tensor.count + 15) / 16 * 16);
    if (arenaCount > kMaxArenaBytes / sizeof(float)) Refuse("the tensors need more than 512 MiB");
  }

  // A float32 input that holds values when the operator runs; constants are copied to the arena.
  Tensor& FloatInput(int index) {
    Tensor& tensor = At(index, "operator input");
    if (tensor.type != tflite::TensorType_FLOAT32) Unsupported("operator inputs other than float32 are not run");
    if (!tensor.available) Refuse("an operator reads tensor " + std::to_string(index) + ", which nothing writes first");
    // The arena test makes a constant that several operators read take one place and one copy.
    if (tensor.constant != nullptr && !tensor.inArena) {
      PlaceInArena(tensor);
      // Captures the index because `data` is still null; it is looked up when the setup runs,
      // after Allocate has set the pointers.
      setup.push_back([index](Impl& self) {
        Tensor& t = self.tensors[static_cast<std::size_t>(index)];
        std::memcpy(t.data, t.constant->data(), t.count * sizeof(float));
      });
    }
    return tensor;
  }

  // The values of a constant int32 tensor.
  std::vector<int32_t> IntConstant(int index) {
    const Tensor& tensor = At(index, "operator input");
    // The values are needed while the model is read, to work out output shapes, so a tensor
    // computed at run time would come too late.
    if (tensor.type != tflite::TensorType_INT32 || tensor.constant == nullptr) {
      Unsupported("shapes, axes and paddings must be constant int32 tensors");
    }
    std::vector<int32_t> values(tensor.count);
    // ReadTensors has matched the buffer with the count, so the copy stays inside it. Copying also
    // avoids reading int32 values from bytes that may not be aligned for them.
    std::memcpy(values.data(), tensor.constant->data(), tensor.count * sizeof(int32_t));
    return values;
  }

  // The one output of an operator: float32, written by this operator only.
  Tensor& Output(const tflite::Operator* op, const std::vector<std::size_t>& expected) {
    if (op->outputs() == nullptr || op->outputs()->size() != 1) Unsupported("operators with other than one output");
    const int index = op->outputs()->Get(0);
    Tensor& tensor = At(index, "operator output");
    if (tensor.type != tflite::TensorType_FLOAT32) Unsupported("operator outputs other than float32 are not run");
    // Operators run in the order they are read, so one writer per tensor means that a value, once
    // there, does not change under a later reader.
    if (tensor.available) Refuse("tensor " + std::to_string(index) + " is written twice or is constant");
    // The caller works out `expected` from the inputs. Kernels write by that shape, so a smaller
    // declared tensor would let them run past its arena place.
    if (tensor.shape != expected) {
      Refuse("tensor " + std::to_string(index) + " of " + ShapeText(tensor.shape) + " where the operator gives " +
             ShapeText(expected));
    }
    // Set after the operator's inputs were looked up, so an operator that names its own output as
    // input is refused. Inputs and output therefore do not overlap in the arena.
    tensor.available = true;
    PlaceInArena(tensor);
    return tensor;
  }

  // Checks the number of inputs, not their indices: an omitted optional input stays in the list as
  // -1.
  std::vector<int> Inputs(const tflite::Operator* op, std::size_t least, std::size_t most) {
    std::vector<int> inputs;
    if (op->inputs() != nullptr) inputs.assign(op->inputs()->begin(), op->inputs()->end());
    if (inputs.size() < least || inputs.size() > most) Refuse("an operator has the wrong number of inputs");
    return inputs;
  }

  void ReadOperators(const tflite::Model* root, const tflite::SubGraph* graph) {
    const auto* ops = graph->operators();
    if (ops == nullptr || ops->size() == 0) Refuse("the subgraph has no operators");
    if (ops->size() > kMaxOperators) Refuse("too many operators");
    const auto* codes = root->operator_codes();
    for (const tflite::Operator* op : *ops) {
      if (codes == nullptr || op->opcode_index() >= codes->size()) Refuse("an operator code index lies outside");
      const tflite::OperatorCode* code = codes->Get(op->opcode_index());
      // The schema has two fields for the operator code, and a file may fill just the deprecated
      // one. With 9 there and 0 in the other, the larger value is the real code.
      const auto builtin = static_cast<tflite::BuiltinOperator>(
          std::max<int32_t>(code->deprecated_builtin_code(), static_cast<int32_t>(code->builtin_code())));
      const auto supported = SupportedVersions().find(builtin);
      if (supported == SupportedVersions().end()) Unsupported("operator " + std::to_string(builtin) + " is not run");
      // A higher version can change what an operator means, so it is refused instead of being run
      // with the older semantics.
      if (code->version() < 1 || code->version() > supported->second) {
        Unsupported("operator " + std::to_string(builtin) + " version " + std::to_string(code->version()) +
                    " is not run");
      }
      ReadOperator(builtin, op);
    }
  }

  void ReadOperator(tflite::BuiltinOperator builtin, const tflite::Operator* op) {
    switch (builtin) {
      case tflite::BuiltinOperator_FULLY_CONNECTED:
        return ReadFullyConnected(op);
      case tflite::BuiltinOperator_CONV_2D:
      case tflite::BuiltinOperator_DEPTHWISE_CONV_2D:
        return ReadConvolution(op, builtin == tflite::BuiltinOperator_DEPTHWISE_CONV_2D);
      case tflite::BuiltinOperator_MAX_POOL_2D:
      case tflite::BuiltinOperator_AVERAGE_POOL_2D:
        return ReadPool(op, builtin == tflite::BuiltinOperator_MAX_POOL_2D);
      case tflite::BuiltinOperator_MEAN:
        return ReadMean(op);
      case tflite::BuiltinOperator_RESHAPE:
      case tflite::BuiltinOperator_SQUEEZE:
        return ReadReshape(op);
      case tflite::BuiltinOperator_SOFTMAX:
        return ReadSoftmax(op);
      case tflite::BuiltinOperator_LOGISTIC:
      case tflite::BuiltinOperator_RELU:
      case tflite::BuiltinOperator_RELU6:
      case tflite::BuiltinOperator_TANH:
        return ReadUnary(op, builtin);
      case tflite::BuiltinOperator_ADD:
      case tflite::BuiltinOperator_SUB:
      case tflite::BuiltinOperator_MUL:
        return ReadBinary(op, builtin);
      case tflite::BuiltinOperator_CONCATENATION:
        return ReadConcatenation(op);
      case tflite::BuiltinOperator_PAD:
        return ReadPad(op);
      case tflite::BuiltinOperator_DEQUANTIZE:
        return ReadDequantize(op);
      default:
        // Reached if an operator is added to SupportedVersions without a reader in this switch.
        Unsupported("operator " + std::to_string(builtin) + " is not run");
    }
  }

  void ReadFullyConnected(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 2, 3);
    const Tensor& in = FloatInput(inputs[0]);
    const Tensor& weights = FloatInput(inputs[1]);
    // A bias can be left out in two ways: by giving two inputs, or by giving -1 as the third.
    const bool hasBias = inputs.size() == 3 && inputs[2] >= 0;
    if (weights.shape.size() != 2) Refuse("fully connected weights must be of rank 2");
    const std::size_t outputs = weights.shape[0];
    const std::size_t depth = weights.shape[1];
    // The input is taken as rows of `depth` values whatever its rank: [2, 3, 4] against weights of
    // [5, 12] gives 24 / 12 = 2 batches and an output of [2, 5].
    if (in.count % depth != 0) Refuse("fully connected input does not divide into rows of the weights");
    const std::size_t batches = in.count / depth;
    if (hasBias) {
      const Tensor& bias = FloatInput(inputs[2]);
      if (bias.count != outputs) Refuse("fully connected bias does not match the weights");
    }
    const auto* options = op->builtin_options_as_FullyConnectedOptions();
    Activation activation = Activation::None;
    bool keepDims = false;
    if (options != nullptr) {
      if (options->weights_format() != tflite::FullyConnectedOptionsWeightsFormat_DEFAULT) {
        Unsupported("shuffled fully connected weights are not run");
      }
      activation = ActivationOf(options->fused_activation_function());
      keepDims = options->keep_num_dims();
    }
    std::vector<std::size_t> expected = {batches, outputs};
    if (keepDims) {
      // Keeping dimensions works if the last one is exactly a row: [2, 3, 4] against weights of
      // [5, 4] gives [2, 3, 5].
      if (in.shape.empty() || in.shape.back() != depth) Refuse("fully connected keeps dimensions it cannot keep");
      expected = in.shape;
      expected.back() = outputs;
    }
    Output(op, expected);
    // Read after Output, which has checked that there is exactly one output. The closure keeps
    // plain indices because the data pointers do not exist yet.
    const int a = inputs[0], w = inputs[1], b = hasBias ? inputs[2] : -1, o = op->outputs()->Get(0);
    steps.push_back([=](Impl& self) {
      Tensor& out = self.T(o);
      kernels::FullyConnected(self.T(a).data, self.T(w).data, b >= 0 ? self.T(b).data : nullptr, out.data, batches,
                              depth, outputs);
      kernels::Activate(out.data, out.count, activation);
    });
  }

  // Unchecked, for indices that have already passed At; the closures use it at run time.
  Tensor& T(int index) { return tensors[static_cast<std::size_t>(index)]; }

  // Output length along one axis, with the padding in front returned through `padBefore`. The
  // lengths, strides and dilations passed in are at least 1, so nothing divides by zero and filter
  // - 1 cannot wrap.
  static std::size_t OutputLength(std::size_t input, std::size_t filter, std::size_t stride, std::size_t dilation,
                                  bool same, std::size_t& padBefore) {
    // The span a dilated filter covers: 3 taps with a dilation of 2 reach over (3 - 1) * 2 + 1 = 5
    // values.
    const std::size_t effective = CheckedAdd(CheckedMultiply(filter - 1, dilation), 1);
    std::size_t out = 0;
    if (same) {
      // The input divided by the stride, rounded up. An input of 10 with a filter of 3 and a
      // stride of 2 gives 5 outputs.
      out = (input + stride - 1) / stride;
      const std::size_t needed = CheckedAdd(CheckedMultiply(out - 1, stride), effective);
      // Continuing that example, 4 * 2 + 3 = 11 values are needed, one more than there are. Half
      // of 1 rounds down to 0 in front, so an odd value of padding falls at the end.
      padBefore = needed > input ? (needed - input) / 2 : 0;
    } else {
      // Also keeps the unsigned subtraction below from wrapping.
      if (input < effective) Refuse("a filter is larger than its input");
      // Positions where the whole filter fits: the same 10, 3 and 2 give (10 - 3) / 2 + 1 = 4.
      out = (input - effective) / stride + 1;
      padBefore = 0;
    }
    return out;
  }

  // Tests the signed value before callers cast it to size_t, where a negative number would turn
  // into a huge one.
  static int Positive(int value, const char* what) {
    if (value < 1) Refuse(std::string(what) + " must be at least 1");
    return value;
  }

  // The padding, strides, dilations and activation that both convolutions' options hold.
  template <typename Options>
  static void ReadWindow(const Options* options, kernels::ConvGeometry& g, tflite::Padding& padding,
                         Activation& activation) {
    // Unlike other operators, a convolution has no usable default: without options the stride and
    // padding are unknown.
    if (options == nullptr) Refuse("a convolution without options");
    padding = options->padding();
    g.strideWidth = static_cast<std::size_t>(Positive(options->stride_w(), "a stride"));
    g.strideHeight = static_cast<std::size_t>(Positive(options->stride_h(), "a stride"));
    g.dilationWidth = static_cast<std::size_t>(Positive(options->dilation_w_factor(), "a dilation"));
    g.dilationHeight = static_cast<std::size_t>(Positive(options->dilation_h_factor(), "a dilation"));
    activation = ActivationOf(options->fused_activation_function());
  }

  void ReadConvolution(const tflite::Operator* op, bool depthwise) {
    const auto inputs = Inputs(op, 2, 3);
    const Tensor& in = FloatInput(inputs[0]);
    const Tensor& filter = FloatInput(inputs[1]);
    const bool hasBias = inputs.size() == 3 && inputs[2] >= 0;
    if (in.shape.size() != 4 || filter.shape.size() != 4) Refuse("convolutions take tensors of rank 4");
    kernels::ConvGeometry g{};
    // Tensors are laid out as batches, height, width, channels.
    g.batches = in.shape[0];
    g.inputHeight = in.shape[1];
    g.inputWidth = in.shape[2];
    g.inputChannels = in.shape[3];
    // Height and width sit in the middle for both kinds. The outer lengths differ: a plain filter
    // is [output channels, height, width, input channels], a depthwise one [1, height, width,
    // output channels].
    g.filterHeight = filter.shape[1];
    g.filterWidth = filter.shape[2];
    tflite::Padding padding = tflite::Padding_SAME;
    Activation activation = Activation::None;
    if (depthwise) {
      const auto* options = op->builtin_options_as_DepthwiseConv2DOptions();
      ReadWindow(options, g, padding, activation);
      if (filter.shape[0] != 1) Refuse("a depthwise filter must have a first length of 1");
      g.outputChannels = filter.shape[3];
      if (g.outputChannels % g.inputChannels != 0) Refuse("depthwise channels do not match");
      // Each input channel yields this many output channels: 8 filter channels over 4 input
      // channels give 2.
      g.depthMultiplier = g.outputChannels / g.inputChannels;
      // Zero counts as not given. Any other value has to agree with the shapes, which are what the
      // kernel goes by.
      if (options->depth_multiplier() != 0 &&
          static_cast<std::size_t>(options->depth_multiplier()) != g.depthMultiplier) {
        Refuse("the depth multiplier does not match the filter");
      }
    } else {
      const auto* options = op->builtin_options_as_Conv2DOptions();
      ReadWindow(options, g, padding, activation);
      if (filter.shape[3] != g.inputChannels) Refuse("the filter's channels do not match the input");
      g.outputChannels = filter.shape[0];
    }
    if (padding != tflite::Padding_SAME && padding != tflite::Padding_VALID) Unsupported("unknown padding");
    const bool same = padding == tflite::Padding_SAME;
    g.outputHeight = OutputLength(g.inputHeight, g.filterHeight, g.strideHeight, g.dilationHeight, same, g.padTop);
    g.outputWidth = OutputLength(g.inputWidth, g.filterWidth, g.strideWidth, g.dilationWidth, same, g.padLeft);
    // Besides the size test, this call is what puts a constant bias into the arena, so it has to
    // happen for each convolution that has one.
    if (hasBias && FloatInput(inputs[2]).count != g.outputChannels) Refuse("the bias does not match the filter");
    Output(op, {g.batches, g.outputHeight, g.outputWidth, g.outputChannels});
    if (!depthwise) {
      const std::size_t patch = CheckedMultiply(CheckedMultiply(g.filterHeight, g.filterWidth), g.inputChannels);
      // Room for one filter patch per output position within one batch: a 5 by 5 output with a 3
      // by 3 filter over 4 channels needs 25 * 36 = 900 floats. The depthwise kernel takes no
      // scratch.
      scratchCount = std::max(scratchCount, CheckedMultiply(CheckedMultiply(g.outputHeight, g.outputWidth), patch));
    }
    const int a = inputs[0], f = inputs[1], b = hasBias ? inputs[2] : -1, o = op->outputs()->Get(0);
    steps.push_back([=](Impl& self) {
      Tensor& out = self.T(o);
      // The kernels are told of a missing bias by a null pointer.
      const float* bias = b >= 0 ? self.T(b).data : nullptr;
      if (depthwise) {
        kernels::DepthwiseConv2D(g, self.T(a).data, self.T(f).data, bias, out.data);
      } else {
        kernels::Conv2D(g, self.T(a).data, self.T(f).data, bias, out.data, self.Scratch());
      }
      kernels::Activate(out.data, out.count, activation);
    });
  }

  // Valid once the arena is allocated, so it is called from inside the steps. Convolutions share
  // the area, and what one leaves there must not be relied on by the next.
  float* Scratch() { return arena.data() + scratchOffset; }

  void ReadPool(const tflite::Operator* op, bool max) {
    const auto inputs = Inputs(op, 1, 1);
    const Tensor& in = FloatInput(inputs[0]);
    if (in.shape.size() != 4) Refuse("pooling takes tensors of rank 4");
    const auto* options = op->builtin_options_as_Pool2DOptions();
    if (options == nullptr) Refuse("pooling without options");
    kernels::ConvGeometry g{};
    g.batches = in.shape[0];
    g.inputHeight = in.shape[1];
    g.inputWidth = in.shape[2];
    g.inputChannels = in.shape[3];
    // Pooling works within a channel, so the number of channels is unchanged.
    g.outputChannels = g.inputChannels;
    // The window comes from the options, not from a tensor whose lengths were already checked, so
    // it needs its own test.
    g.filterHeight = static_cast<std::size_t>(Positive(options->filter_height(), "a filter size"));
    g.filterWidth = static_cast<std::size_t>(Positive(options->filter_width(), "a filter size"));
    g.strideHeight = static_cast<std::size_t>(Positive(options->stride_h(), "a stride"));
    g.strideWidth = static_cast<std::size_t>(Positive(options->stride_w(), "a stride"));
    // Pooling options have no dilation; 1 makes the covered span equal to the filter size.
    g.dilationHeight = g.dilationWidth = 1;
    if (options->padding() != tflite::Padding_SAME && options->padding() != tflite::Padding_VALID) {
      Unsupported("unknown padding");
    }
    const bool same = options->padding() == tflite::Padding_SAME;
    g.outputHeight = OutputLength(g.inputHeight, g.filterHeight, g.strideHeight, 1, same, g.padTop);
    g.outputWidth = OutputLength(g.inputWidth, g.filterWidth, g.strideWidth, 1, same, g.padLeft);
    const Activation activation = ActivationOf(options->fused_activation_function());
    Output(op, {g.batches, g.outputHeight, g.outputWidth, g.outputChannels});
    const int a = inputs[0], o = op->outputs()->Get(0);
    steps.push_back([=](Impl& self) {
      Tensor& out = self.T(o);
      if (max) {
        kernels::MaxPool(g, self.T(a).data, out.data);
      } else {
        kernels::AveragePool(g, self.T(a).data, out.data);
      }
      kernels::Activate(out.data, out.count, activation);
    });
  }

  void ReadMean(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 2, 2);
    const Tensor& in = FloatInput(inputs[0]);
    const std::vector<int32_t> axes = IntConstant(inputs[1]);
    const auto rank = static_cast<int32_t>(in.shape.size());
    std::vector<bool> reduced(in.shape.size(), false);
    for (int32_t axis : axes) {
      if (axis < -rank || axis >= rank) Refuse("a mean axis lies outside the input");
      // Negative axes count from the end: with rank 4, -1 becomes 3. Setting a flag also makes an
      // axis that is listed twice count once.
      reduced[static_cast<std::size_t>(axis < 0 ? axis + rank : axis)] = true;
    }
    const auto* options = op->builtin_options_as_ReducerOptions();
    const bool keepDims = options != nullptr && options->keep_dims();
    std::vector<std::size_t> expected;
    // [2, 7, 7, 16] over axes 1 and 2 gives [2, 16], or [2, 1, 1, 16] when dimensions are kept.
    // Without axes the shape stays as it is.
    for (std::size_t axis = 0; axis < in.shape.size(); ++axis) {
      if (!reduced[axis]) {
        expected.push_back(in.shape[axis]);
      } else if (keepDims) {
        expected.push_back(1);
      }
    }
    Output(op, expected);
    const int a = inputs[0], o = op->outputs()->Get(0);
    const std::vector<std::size_t> shape = in.shape;
    steps.push_back([=](Impl& self) { kernels::Mean(self.T(a).data, shape, reduced, self.T(o).data); });
  }

  void ReadReshape(const tflite::Operator* op) {
    // The second input, a target shape, is accepted but not read; the declared shape of the output
    // decides.
    const auto inputs = Inputs(op, 1, 2);
    const Tensor& in = FloatInput(inputs[0]);
    // The output is needed here before Output has checked how many there are. Any number other
    // than one becomes -1, which At refuses.
    const int o = op->outputs() != nullptr && op->outputs()->size() == 1 ? op->outputs()->Get(0) : -1;
    const Tensor& declared = At(o, "operator output");
    if (declared.count != in.count) Refuse("a reshape changes the number of values");
    // The declared shape is compared with itself here, so the count above is the real test. The
    // call still checks the type and the single writer, and reserves the place.
    Output(op, declared.shape);
    const int a = inputs[0];
    const std::size_t count = in.count;
    // The values keep their order, so a reshape or squeeze is a plain copy into the output's own
    // place.
    steps.push_back([=](Impl& self) { std::memcpy(self.T(o).data, self.T(a).data, count * sizeof(float)); });
  }

  void ReadSoftmax(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 1, 1);
    const Tensor& in = FloatInput(inputs[0]);
    // Without this, back() below would be called on an empty shape.
    if (in.shape.empty()) Refuse("a softmax of a scalar");
    const auto* options = op->builtin_options_as_SoftmaxOptions();
    const float beta = options != nullptr ? options->beta() : 1.0f;
    Output(op, in.shape);
    const int a = inputs[0], o = op->outputs()->Get(0);
    const std::size_t depth = in.shape.back();
    // Softmax runs over the last axis, with the others flattened to rows: [2, 3, 4] gives 6 rows
    // of 4.
    const std::size_t rows = in.count / depth;
    steps.push_back([=](Impl& self) { kernels::Softmax(self.T(a).data, self.T(o).data, rows, depth, beta); });
  }

  void ReadUnary(const tflite::Operator* op, tflite::BuiltinOperator builtin) {
    const auto inputs = Inputs(op, 1, 1);
    const Tensor& in = FloatInput(inputs[0]);
    Output(op, in.shape);
    const int a = inputs[0], o = op->outputs()->Get(0);
    const std::size_t count = in.count;
    steps.push_back([=](Impl& self) {
      const float* x = self.T(a).data;
      float* y = self.T(o).data;
      switch (builtin) {
        case tflite::BuiltinOperator_LOGISTIC:
          for (std::size_t i = 0; i < count; ++i) y[i] = 1.0f / (1.0f + std::exp(-x[i]));
          return;
        case tflite::BuiltinOperator_RELU:
          for (std::size_t i = 0; i < count; ++i) y[i] = std::max(x[i], 0.0f);
          return;
        case tflite::BuiltinOperator_RELU6:
          for (std::size_t i = 0; i < count; ++i) y[i] = std::clamp(x[i], 0.0f, 6.0f);
          return;
        // Tanh is the one operator left of the four that ReadOperator sends here; a new unary
        // operator needs its own case.
        default:
          for (std::size_t i = 0; i < count; ++i) y[i] = std::tanh(x[i]);
          return;
      }
    });
  }

  void ReadBinary(const tflite::Operator* op, tflite::BuiltinOperator builtin) {
    const auto inputs = Inputs(op, 2, 2);
    const Tensor& x = FloatInput(inputs[0]);
    const Tensor& y = FloatInput(inputs[1]);
    if (x.shape.size() > 4 || y.shape.size() > 4) Unsupported("broadcasting above rank 4 is not run");
    const std::size_t rank = std::max(x.shape.size(), y.shape.size());
    std::vector<std::size_t> expected(rank);
    for (std::size_t i = 0; i < rank; ++i) {
      // Shapes are aligned at their last axis, and missing leading axes count as 1. For [8, 5, 4]
      // and [5, 1], the second reads as [1, 5, 1] and the result is [8, 5, 4].
      const std::size_t a = i + x.shape.size() >= rank ? x.shape[i + x.shape.size() - rank] : 1;
      const std::size_t b = i + y.shape.size() >= rank ? y.shape[i + y.shape.size() - rank] : 1;
      if (a != b && a != 1 && b != 1) Refuse("shapes that do not broadcast");
      // The lengths are equal or one of them is 1, so the larger is the broadcast length.
      expected[i] = std::max(a, b);
    }
    Activation activation = Activation::None;
    kernels::Binary kind = kernels::Binary::Add;
    // Each operator keeps its activation in an options table of its own type, hence the three
    // branches. Without options there is no activation.
    if (builtin == tflite::BuiltinOperator_ADD) {
      if (const auto* options = op->builtin_options_as_AddOptions()) {
        activation = ActivationOf(options->fused_activation_function());
      }
    } else if (builtin == tflite::BuiltinOperator_SUB) {
      kind = kernels::Binary::Sub;
      if (const auto* options = op->builtin_options_as_SubOptions()) {
        activation = ActivationOf(options->fused_activation_function());
      }
    } else {
      kind = kernels::Binary::Mul;
      if (const auto* options = op->builtin_options_as_MulOptions()) {
        activation = ActivationOf(options->fused_activation_function());
      }
    }
    Output(op, expected);
    const int a = inputs[0], b = inputs[1], o = op->outputs()->Get(0);
    // Copies, because the references above should not be relied on when the step runs later.
    const std::vector<std::size_t> aShape = x.shape, bShape = y.shape;
    steps.push_back([=](Impl& self) {
      Tensor& out = self.T(o);
      kernels::BroadcastBinary(kind, self.T(a).data, aShape, self.T(b).data, bShape, out.data, expected);
      kernels::Activate(out.data, out.count, activation);
    });
  }

  void ReadConcatenation(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 1, 1000);
    const auto* options = op->builtin_options_as_ConcatenationOptions();
    const Tensor& first = FloatInput(inputs[0]);
    const auto rank = static_cast<int32_t>(first.shape.size());
    int32_t axis = options != nullptr ? options->axis() : 0;
    // A scalar has rank 0, so no axis passes and the indexing by `along` below is always within
    // the shape.
    if (axis < -rank || axis >= rank) Refuse("a concatenation axis lies outside the input");
    const auto along = static_cast<std::size_t>(axis < 0 ? axis + rank : axis);
    std::vector<std::size_t> expected = first.shape;
    // Starts at 0 because the loop below adds every input, the first one included.
    expected[along] = 0;
    for (const int index : inputs) {
      const Tensor& part = FloatInput(index);
      if (part.shape.size() != first.shape.size()) Refuse("concatenated tensors differ in rank");
      for (std::size_t d = 0; d < part.shape.size(); ++d) {
        // All axes but the joined one have to agree, or the blocks of the inputs would not line
        // up.
        if (d != along && part.shape[d] != first.shape[d]) Refuse("concatenated tensors differ in shape");
      }
      expected[along] = CheckedAdd(expected[along], part.shape[along]);
    }
    const Activation activation =
        options != nullptr ? ActivationOf(options->fused_activation_function()) : Activation::None;
    Output(op, expected);
    const int o = op->outputs()->Get(0);
    // Each output block of the outer axes holds one run of every input after the other.
    std::size_t outer = 1;
    for (std::size_t d = 0; d < along; ++d) outer *= first.shape[d];
    std::vector<std::pair<int, std::size_t>> runs;  // input, values per outer block
    // For [2, 3] and [2, 5] joined along axis 1 there are 2 outer blocks and runs of 3 and 5
    // values, so each output block holds 8.
    for (const int index : inputs) runs.emplace_back(index, T(index).count / outer);
    steps.push_back([=](Impl& self) {
      Tensor& out = self.T(o);
      float* target = out.data;
      for (std::size_t block = 0; block < outer; ++block) {
        for (const auto& [index, run] : runs) {
          // `target` moves on through the output without gaps, while each input is read at its own
          // run length times the block number.
          std::memcpy(target, self.T(index).data + block * run, run * sizeof(float));
          target += run;
        }
      }
      kernels::Activate(out.data, out.count, activation);
    });
  }

  void ReadPad(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 2, 2);
    const Tensor& in = FloatInput(inputs[0]);
    if (in.shape.size() > 4) Unsupported("padding above rank 4 is not run");
    const std::vector<int32_t> paddings = IntConstant(inputs[1]);
    // There is one pair per axis, the padding before and the padding after. Pairs of 0 0, 1 1, 1
    // 1, 0 0 turn [1, 4, 4, 3] into [1, 6, 6, 3].
    if (paddings.size() != 2 * in.shape.size()) Refuse("the paddings do not match the input's rank");
    std::vector<std::size_t> before(in.shape.size()), expected(in.shape.size());
    for (std::size_t d = 0; d < in.shape.size(); ++d) {
      // Tested before the casts, which would turn a negative padding into a huge length.
      if (paddings[2 * d] < 0 || paddings[2 * d + 1] < 0) Refuse("a negative padding");
      before[d] = static_cast<std::size_t>(paddings[2 * d]);
      expected[d] = CheckedAdd(CheckedAdd(in.shape[d], before[d]), static_cast<std::size_t>(paddings[2 * d + 1]));
    }
    // The result is not used; the call is there to refuse a padded shape with too many values.
    Count(expected);
    Output(op, expected);
    const int a = inputs[0], o = op->outputs()->Get(0);
    const std::vector<std::size_t> shape = in.shape;
    steps.push_back([=](Impl& self) { kernels::Pad(self.T(a).data, shape, before, expected, self.T(o).data); });
  }

  void ReadDequantize(const tflite::Operator* op) {
    const auto inputs = Inputs(op, 1, 1);
    const int a = inputs[0];
    // Looked up with At because FloatInput refuses everything that is not float32.
    const Tensor& in = At(a, "operator input");
    if (in.constant == nullptr) Unsupported("only constant tensors are dequantized");
    if (in.type != tflite::TensorType_FLOAT16 && in.type != tflite::TensorType_INT8) {
      Unsupported("only float16 and int8 tensors are dequantized");
    }
    std::vector<float> scales;
    std::vector<int64_t> zeroPoints;
    std::size_t channelAxis = 0;
    if (in.type == tflite::TensorType_INT8) {
      const auto* q = in.source->quantization();
      if (q == nullptr || q->scale() == nullptr || q->scale()->size() == 0) Refuse("an int8 tensor without scale");
      scales.assign(q->scale()->begin(), q->scale()->end());
      if (q->zero_point() != nullptr) zeroPoints.assign(q->zero_point()->begin(), q->zero_point()->end());
      // Missing zero points mean 0 for each scale, so the setup step can index both lists alike.
      if (zeroPoints.empty()) zeroPoints.assign(scales.size(), 0);
      if (zeroPoints.size() != scales.size()) Refuse("scales and zero points differ in number");
      // A single scale covers the whole tensor, and the quantized dimension is then not looked at.
      if (scales.size() > 1) {
        if (q->quantized_dimension() < 0 || static_cast<std::size_t>(q->quantized_dimension()) >= in.shape.size() ||
            in.shape[static_cast<std::size_t>(q->quantized_dimension())] != scales.size()) {
          Refuse("per-channel scales do not match the quantized dimension");
        }
        channelAxis = static_cast<std::size_t>(q->quantized_dimension());
      }
    }
    // Marks the result as available, so later operators read it as an ordinary float tensor. No
    // run-time step is recorded for it.
    Tensor& out = Output(op, in.shape);
    // The result is a constant: computed once, when the arena is there.
    const int o = op->outputs()->Get(0);
    // Values that lie next to each other within one channel, which is the product of the lengths
    // after the channel axis.
    std::size_t inner = 1;
    for (std::size_t d = channelAxis + 1; d < in.shape.size(); ++d) inner *= in.shape[d];
    const std::size_t channels = scales.size() > 1 ? scales.size() : 1;
    const tflite::TensorType type = in.type;
    static_cast<void>(out);
    setup.push_back([=](Impl& self) {
      const Tensor& source = self.T(a);
      float* target = self.T(o).data;
      const uint8_t* bytes = source.constant->data();
      for (std::size_t i = 0; i < source.count; ++i) {
        if (type == tflite::TensorType_FLOAT16) {
          uint16_t half = 0;
          // Copied bytewise because the buffer need not be aligned for 16-bit reads.
          std::memcpy(&half, bytes + 2 * i, 2);
          target[i] = kernels::HalfToFloat(half);
        } else {
          // With shape [2, 3, 4] and channels along axis 1, `inner` is 4: value 17 gives 17 / 4 =
          // 4 and 4 % 3 = 1, so it uses the second scale.
          const std::size_t channel = channels > 1 ? (i / inner) % channels : 0;
          // The buffer holds unsigned bytes; the cast restores the sign, so 254 becomes -2.
          const auto q = static_cast<int8_t>(bytes[i]);
          // The zero point is subtracted first, in the 64-bit type it is stored in: -2 with a zero
          // point of -10 and a scale of 0.5 gives 8 * 0.5 = 4.
          target[i] = static_cast<float>(static_cast<int64_t>(q) - zeroPoints[channel]) * scales[channel];
        }
      }
    });
  }

  void Allocate() {
    // The scratch area follows the last tensor, so every tensor must have its place by now; one
    // placed later would get no room in the arena.
    scratchOffset = arenaCount;
    arenaCount = CheckedAdd(arenaCount, (scratchCount + 15) / 16 * 16);
    if (arenaCount > kMaxArenaBytes / sizeof(float)) Refuse("the tensors need more than 512 MiB");
    // The single point where the arena gets its size. Resizing it afterwards would leave the
    // tensors' data pointers dangling.
    arena.assign(arenaCount, 0.0f);
    for (Tensor& tensor : tensors) {
      if (tensor.inArena) tensor.data = arena.data() + tensor.arenaOffset;
    }
    // Needs the pointers set just above, and has to finish before the first step reads a constant.
    for (auto& step : setup) step(*this);
  }
};

Interpreter::Interpreter(std::shared_ptr<const Model> model) : mImpl(std::make_unique<Impl>(std::move(model))) {}

Interpreter::~Interpreter() = default;

const std::vector<std::size_t>& Interpreter::GetInputShape() const { return mImpl->T(mImpl->input).shape; }

const std::vector<std::size_t>& Interpreter::GetOutputShape() const { return mImpl->T(mImpl->output).shape; }

// The span points straight into the arena and is valid while the interpreter lives. Steps do not
// write to it, so the values stay from one Invoke to the next until the caller changes them.
std::span<float> Interpreter::GetInput() {
  Tensor& tensor = mImpl->T(mImpl->input);
  return {tensor.data, tensor.count};
}

// A view into the arena, not a copy: a later Invoke can overwrite the values, so callers that need
// them longer have to copy them.
std::span<const float> Interpreter::GetOutput() const {
  const Tensor& tensor = mImpl->T(mImpl->output);
  return {tensor.data, tensor.data != nullptr ? tensor.count : 0};
}

// The steps share one arena and one scratch area, so calls on the same interpreter must not
// overlap in time. Before the first call a computed output still holds the zeros from allocation.
void Interpreter::Invoke() {
  for (auto& step : mImpl->steps) step(*mImpl);
}

const std::shared_ptr<const Model>& Interpreter::GetModel() const { return mImpl->model; }

}  // namespace ZqTflite
