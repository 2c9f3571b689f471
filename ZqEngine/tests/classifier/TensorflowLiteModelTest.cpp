/*
 * Loads model files from the fixtures and from a temporary folder, and runs them through
 * interpreters built from the loaded models. Errors show up at three stages with different texts:
 * reading the file, constructing the interpreter and invoking it. The tests compare those texts
 * exactly and look in the captured log for the reasons behind them. Outputs are compared with the
 * values stored beside the fixtures.
 */
#include <core/classifier/TensorflowLiteModel.h>

#include "tflite/TfliteFixtures.h"

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace tensorflow_lite_model_test {

using namespace tflite_fixtures;

namespace {

// Compared letter for letter with the thrown text, so the spelling here has to match the message.
const std::string kCreateFailure =
    std::string(TensorflowLiteInterpreter::kCreateSignature) + ": Failed to construct interprerter.";

TensorflowLiteModel Load(const std::string& name, std::vector<size_t> shape, size_t outputs) {
  return TensorflowLiteModel(FixturePath(name + ".tflite"), shape, outputs);
}

}  // namespace

TEST(TensorflowLiteModel, TrimsLeadingAndTrailingOnes) {
  struct Case {
    std::vector<size_t> configured, trimmed;
  };
  // Only ones at the ends are dropped: {1, 96, 1, 64, 1} keeps its inner 1, and {1, 1} ends up
  // empty. The same model loads with each of these shapes, so loading does not hold the configured
  // shape against the model's.
  const std::vector<Case> cases = {
      {{1, 40, 1}, {40}}, {{1, 96, 1, 64, 1}, {96, 1, 64}}, {{1, 96, 64, 1}, {96, 64}}, {{1, 1}, {}}, {{40}, {40}}};
  for (const Case& c : cases) {
    EXPECT_EQ(Load("dense_softmax", c.configured, 3).GetInputShape(), c.trimmed);
  }
  EXPECT_EQ(Load("dense_softmax", {1, 40}, 3).GetOutputSize(), 3u);
}

TEST(TensorflowLiteModel, AFileThatIsNoModelFailsToLoad) {
  ZqTestTempFolder folder;
  const auto text = folder / "model.tflite";
  ZqTestTempFolder::WriteFile(text, "this is no model at all, only text");
  ZqLogCapture log;
  EXPECT_EQ(ZqThrownText([&] {
              TensorflowLiteModel(text, {1, 40}, 3);
            }),
            "runtime_error: TensorflowLiteModel: Failed to load model.");
  EXPECT_EQ(ZqThrownText([&] {
              TensorflowLiteModel(folder / "missing.tflite", {1, 40}, 3);
            }),
            "runtime_error: TensorflowLiteModel: Failed to load model.");
  // Both failures throw the same text, and one logged line for each tells the cause.
  EXPECT_EQ(log.Count("TensorflowLiteModel: ZqTflite: "), 2u) << "the reason is logged";
}

TEST(TensorflowLiteInterpreter, RefusesModelsItCannotRunAsConstructionFailures) {
  ZqLogCapture log;
  for (const char* name : {"refused-unknown-operator", "refused-int-input", "refused-dynamic-shape",
                           "refused-overflowing-shape", "refused-two-subgraphs", "refused-buffer-size"}) {
    // The expected text is the interpreter's, so these files must get through loading and be
    // refused only on construction.
    EXPECT_EQ(ZqThrownText([&] {
                TensorflowLiteInterpreter interpreter(Load(name, {1, 4}, 1), 1);
              }),
              "runtime_error: " + kCreateFailure)
        << name;
  }
  // A configuration that promises more outputs than the model has.
  EXPECT_EQ(ZqThrownText([] {
              TensorflowLiteInterpreter interpreter(Load("dense_softmax", {1, 40}, 4), 1);
            }),
            "runtime_error: " + kCreateFailure);
  EXPECT_EQ(log.Count("fewer than the configured 4"), 1u);
}

TEST(TensorflowLiteInterpreter, InvokeGivesTheConfiguredOutputsAndRefusesOtherLengths) {
  const Fixture fixture = ReadFixture("dense_softmax");
  // Two outputs are configured although the model yields more; the result is cut to the first two,
  // and their values stay those of the full softmax.
  TensorflowLiteInterpreter interpreter(Load("dense_softmax", {1, 40}, 2), 1);
  const ZqNDArray<float, 1> output = interpreter.Invoke(fixture.input);
  ASSERT_EQ(output.Size(), 2u);
  EXPECT_NEAR(output.Data()[0], fixture.output[0], 1e-5);
  EXPECT_NEAR(output.Data()[1], fixture.output[1], 1e-5);
  // One sample short of the 40 that the model takes.
  const std::vector<float> shorter(39, 0.0f);
  EXPECT_EQ(ZqThrownText([&] { interpreter.Invoke(shorter); }),
            "runtime_error: ZqNDArray<float, 1> TensorflowLiteInterpreter::Invoke(const std::span<const float>) const: "
            "input does not match the input tensor");
}

TEST(TensorflowLiteInterpreter, TwoInterpretersOverCopiesOfOneModelRunOnTwoThreads) {
  const Fixture fixture = ReadFixture("conv_pool_dense");
  const TensorflowLiteModel model = Load("conv_pool_dense", {1, 96, 64, 1}, 4);
  EXPECT_EQ(model.GetInputShape(), (std::vector<size_t>{96, 64}));
  std::vector<std::vector<float>> results(2);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 2; ++t) {
    // The index and the model are captured by value, so each thread owns its copy and writes only
    // its own element of results. No lock is needed, because the elements exist beforehand and are
    // read after the joins.
    threads.emplace_back([&, t, copy = model] {
      const TensorflowLiteInterpreter interpreter(copy, 1);
      ZqNDArray<float, 1> output = interpreter.Invoke(fixture.input);
      // Only the last of eleven runs is kept, so anything carried over from one run to the next
      // would show in the result.
      for (int run = 0; run < 10; ++run) output = interpreter.Invoke(fixture.input);
      results[t].assign(output.Data(), output.Data() + output.Size());
    });
  }
  for (auto& thread : threads) thread.join();
  // The two interpreters must agree exactly, while the stored fixture values are met only within
  // 1e-5.
  EXPECT_EQ(results[0], results[1]);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(results[0][i], fixture.output[i], 1e-5);
}

}  // namespace tensorflow_lite_model_test
