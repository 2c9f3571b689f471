#pragma once

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The TensorFlow Lite fixtures of tests/data/tflite, written by make_tflite_fixtures.py: each
// model with its input and the output numpy computed for it.
namespace tflite_fixtures {

inline constexpr const char* kFixtureNames[] = {"dense_softmax",   "conv_pool_dense", "depthwise_mean",
                                                "int8_weights",    "float16_weights", "dequantized_dense",
                                                "transposed_input"};
// Arm NN 20.08 reads no float16 tensor at all, and takes the weights of a fully connected layer
// only from constant buffers: these two fixtures are checked against numpy alone.
inline bool ArmnnReads(const std::string& name) { return name != "dequantized_dense" && name != "float16_weights"; }

inline std::string FixturePath(const std::string& name) { return std::string(ZQ_TEST_DATA_DIR) + "/tflite/" + name; }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Fixture {
  std::vector<size_t> inputShape;
  std::vector<size_t> outputShape;
  std::vector<float> input;
  std::vector<double> output;
};

inline Fixture ReadFixture(const std::string& name) {
  const std::vector<uint8_t> bytes = ReadBytes(FixturePath(name + ".json"));
  const ZqKeyValueList json =
      ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(std::string(bytes.begin(), bytes.end())), -1)
          ->GetKeyValueList();
  Fixture fixture;
  for (const ZqValue& v : json.Get("inputShape").GetValueList()) fixture.inputShape.push_back(v.GetInt());
  for (const ZqValue& v : json.Get("outputShape").GetValueList()) fixture.outputShape.push_back(v.GetInt());
  for (const ZqValue& v : json.Get("input").GetValueList()) fixture.input.push_back(static_cast<float>(v.GetDouble()));
  for (const ZqValue& v : json.Get("output").GetValueList()) fixture.output.push_back(v.GetDouble());
  return fixture;
}

}  // namespace tflite_fixtures
