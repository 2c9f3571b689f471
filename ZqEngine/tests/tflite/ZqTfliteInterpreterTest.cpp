/*
 * Checks the ZqTflite model loader and interpreter against the stored fixtures: the numbers they
 * compute, the models they refuse and how they take damaged files. A run follows one path: load a
 * Model from a file or from bytes, build an Interpreter on it, copy the input into GetInput, call
 * Invoke and read GetOutput. Broken or unsupported models are expected to end in a runtime_error
 * with a precise text. One model may serve several interpreters, each used by one thread.
 */
#include <core/tflite/ZqTfliteInterpreter.h>

#include "TfliteFixtures.h"

#include "support/ZqErrorText.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zq_tflite_interpreter_test {

using namespace tflite_fixtures;

TEST(ZqTfliteModel, RefusesABufferThatIsNoModel) {
  EXPECT_EQ(ZqThrownText([] {
              ZqTflite::Model::FromBytes({1, 2, 3});
            }),
            "runtime_error: ZqTflite: the buffer is too short for a model");
  // 64 bytes are long enough to be looked at, so the missing identifier is what stops this buffer.
  EXPECT_EQ(ZqThrownText([] { ZqTflite::Model::FromBytes(std::vector<uint8_t>(64, 0)); }),
            "runtime_error: ZqTflite: the buffer does not carry the identifier TFL3");
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("dense_softmax.tflite"));
  // The identifier sits near the start of the file and survives the cut, so the buffer gets as far
  // as the verification.
  bytes.resize(bytes.size() / 2);
  EXPECT_EQ(ZqThrownText([&] { ZqTflite::Model::FromBytes(bytes); }),
            "runtime_error: ZqTflite: the flat buffer does not verify");
}

TEST(ZqTfliteInterpreter, EveryFixtureGivesNumpysOutput) {
  for (const char* name : kFixtureNames) {
    const Fixture fixture = ReadFixture(name);
    ZqTflite::Interpreter interpreter(ZqTflite::Model::FromFile(FixturePath(std::string(name) + ".tflite")));
    EXPECT_EQ(interpreter.GetInputShape(), fixture.inputShape) << name;
    EXPECT_EQ(interpreter.GetOutputShape(), fixture.outputShape) << name;
    // Stops the test on a mismatch, since the copy below would otherwise write past the end of the
    // input tensor.
    ASSERT_EQ(interpreter.GetInput().size(), fixture.input.size()) << name;
    std::copy(fixture.input.begin(), fixture.input.end(), interpreter.GetInput().begin());
    interpreter.Invoke();
    const auto output = interpreter.GetOutput();
    ASSERT_EQ(output.size(), fixture.output.size()) << name;
    for (size_t i = 0; i < output.size(); ++i) {
      // Relative to the expected value above 1, absolute below, so tiny outputs are not held to an
      // impossible precision.
      EXPECT_NEAR(output[i], fixture.output[i], 1e-5 * std::max(1.0, std::abs(fixture.output[i])))
          << name << " output " << i;
    }
    // The tensors are kept: a second run on the same input gives the same.
    const std::vector<float> first(output.begin(), output.end());
    // The input is not copied again, so this also shows that a run leaves the input tensor
    // unchanged.
    interpreter.Invoke();
    EXPECT_EQ(std::vector<float>(interpreter.GetOutput().begin(), interpreter.GetOutput().end()), first) << name;
  }
}

TEST(ZqTfliteInterpreter, RefusesWhatItDoesNotRun) {
  struct Case {
    const char* file;
    std::string expected;
  };
  // Each file breaks one rule. In the last, for instance, [2, 4] means 8 elements, which take 8
  // bytes at one byte each or 32 as float32, but never 12.
  const std::vector<Case> cases = {
      {"refused-unknown-operator", "ZqTflite: operator 42 is not run"},
      {"refused-operator-version", "ZqTflite: operator 19 version 9 is not run"},
      {"refused-int-input", "ZqTflite: inputs other than float32 are not run"},
      {"refused-dynamic-shape", "ZqTflite: dynamic shapes are not run"},
      {"refused-overflowing-shape", "ZqTflite: a size overflows"},
      {"refused-wrong-output-shape", "ZqTflite: tensor 1 of [1, 5] where the operator gives [1, 4]"},
      {"refused-two-subgraphs", "ZqTflite: only models of one subgraph are run"},
      {"refused-tensor-index", "ZqTflite: operator input tensor index 99 lies outside the tensors"},
      {"refused-buffer-size", "ZqTflite: tensor 1 of [2, 4] does not match its buffer of 12 bytes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ZqErrorText([&] {
          // Loading and building are both inside the lambda, so a refusal counts whichever of the
          // two raises it.
          ZqTflite::Interpreter interpreter(ZqTflite::Model::FromFile(FixturePath(std::string(c.file) + ".tflite")));
        }),
        c.expected)
        << c.file;
  }
}

TEST(ZqTfliteInterpreter, EveryTruncationOrFlippedByteIsRefusedOrRuns) {
  // Under the address sanitizer this shows that nothing reads outside the file or a tensor.
  const std::vector<uint8_t> bytes = ReadBytes(FixturePath("conv_pool_dense.tflite"));
  size_t refused = 0;
  // Tries every 97th length, beginning with the empty buffer: 0, 97, 194 and so on.
  for (size_t length = 0; length < bytes.size(); length += 97) {
    try {
      ZqTflite::Interpreter interpreter(
          ZqTflite::Model::FromBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(length))));
      interpreter.Invoke();
    } catch (const std::runtime_error&) {
      // Only runtime_error is accepted as a refusal; any other exception leaves the loop and fails
      // the test.
      ++refused;
    }
  }
  EXPECT_GT(refused, 0u);
  const std::vector<uint8_t> small = ReadBytes(FixturePath("depthwise_mean.tflite"));
  for (size_t at = 0; at < small.size(); ++at) {
    // A fresh copy each time, so exactly one byte differs from the good file.
    std::vector<uint8_t> changed = small;
    // XOR with a non-zero value changes every byte, whatever it held: 0x00 becomes 0x5a and 0x5a
    // becomes 0x00.
    changed[at] ^= 0x5a;
    try {
      ZqTflite::Interpreter interpreter(ZqTflite::Model::FromBytes(changed));
      // Nothing is counted here, because a changed weight still leaves a valid model that runs and
      // merely gives other numbers.
      interpreter.Invoke();
    } catch (const std::runtime_error&) {
    }
  }
}

TEST(ZqTfliteInterpreter, TwoInterpretersOfOneModelRunOnTwoThreads) {
  const Fixture fixture = ReadFixture("conv_pool_dense");
  const auto model = ZqTflite::Model::FromFile(FixturePath("conv_pool_dense.tflite"));
  // Sized up front, so each thread writes its own element and the outer vector never reallocates
  // under them.
  std::vector<std::vector<float>> results(2);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 2; ++t) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      ZqTflite::Interpreter interpreter(model);
      for (int run = 0; run < 20; ++run) {
        std::copy(fixture.input.begin(), fixture.input.end(), interpreter.GetInput().begin());
        interpreter.Invoke();
      }
      results[t].assign(interpreter.GetOutput().begin(), interpreter.GetOutput().end());
    });
  }
  for (auto& thread : threads) thread.join();
  // Compared exactly: both threads do the same arithmetic on the same input, so any difference
  // would point to shared state.
  EXPECT_EQ(results[0], results[1]);
  ASSERT_EQ(results[0].size(), fixture.output.size());
  for (size_t i = 0; i < fixture.output.size(); ++i) EXPECT_NEAR(results[0][i], fixture.output[i], 1e-5);
}

TEST(ZqTfliteInterpreter, OurSchemaSubsetDumpsEveryFixtureForJq) {
  ZQ_REQUIRE_TOOL("flatc");
  ZQ_REQUIRE_TOOL("jq");
  const std::string schema = std::string(ZQ_SOURCE_DIR) + "/ZqEngine/src/common/core/tflite/tflite_schema.fbs";
  for (const char* name : kFixtureNames) {
    const std::string folder = ::testing::TempDir() + "/flatc-" + name;
    // With --raw-binary flatc reads the file without insisting on a file identifier. The model
    // follows the "--", which separates the binary data from the schema.
    const auto dumped = zqtest::Run("mkdir -p " + zqtest::Quoted(folder) + " && flatc --json --raw-binary " +
                                    "--strict-json -o " + zqtest::Quoted(folder) + " " + zqtest::Quoted(schema) +
                                    " -- " + zqtest::Quoted(FixturePath(std::string(name) + ".tflite")));
    ASSERT_EQ(dumped.exitCode, 0) << name << ": " << dumped.output;
    // With -e jq turns its last result into the exit code, so a model dumped without operators
    // gives false and fails the check below.
    const auto read =
        zqtest::Run("jq -e '.subgraphs[0].operators | length > 0' " + zqtest::Quoted(folder + "/" + name + ".json"));
    EXPECT_EQ(read.exitCode, 0) << name << ": " << read.output;
  }
}

}  // namespace zq_tflite_interpreter_test
