// Feeds arbitrary bytes to the TensorFlow Lite reader and, when they verify, to the interpreter's
// builder; a model that builds is run once on an input of zeros (at most 4 Mi values, which keeps
// the run within the fuzzer's memory limit). Every failure must be a refusal with the reader's
// or the builder's error, never a read outside the buffer or a tensor.
#include <core/tflite/ZqTfliteInterpreter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto model = ZqTflite::Model::FromBytes(std::vector<uint8_t>(data, data + size));
    ZqTflite::Interpreter interpreter(model);
    const auto input = interpreter.GetInput();
    if (input.size() <= (std::size_t{4} << 20)) {
      std::fill(input.begin(), input.end(), 0.0f);
      interpreter.Invoke();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
