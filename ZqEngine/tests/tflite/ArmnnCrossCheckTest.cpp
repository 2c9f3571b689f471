/*
 * Runs each fixture that Arm NN can read through ZqTflite and through Arm NN, and compares the
 * outputs element by element. Arm NN's output is also held against the fixture's stored values,
 * which tells a fault in the interpreter from one in the fixture. If Arm NN throws, that fixture
 * is recorded as a failure and the loop goes on with the next.
 */
#include <core/tflite/ZqTfliteInterpreter.h>

#include "TfliteFixtures.h"

#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace armnn_cross_check_test {

using namespace tflite_fixtures;

namespace {

// The output Arm NN computes for the model on its reference backend.
std::vector<float> ArmnnOutput(const std::string& path, const std::vector<float>& input) {
  auto parser = armnnTfLiteParser::ITfLiteParser::Create();
  armnn::INetworkPtr network = parser->CreateNetworkFromBinaryFile(path.c_str());
  armnn::IRuntimePtr runtime = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
  // CpuRef is the only backend offered, so there is no other to fall back to for a layer it does
  // not support.
  armnn::IOptimizedNetworkPtr optimized = armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime->GetDeviceSpec());
  armnn::NetworkId id = 0;
  if (runtime->LoadNetwork(id, std::move(optimized)) != armnn::Status::Success) {
    throw std::runtime_error("Arm NN could not load " + path);
  }
  // Only the first input and the first output of subgraph 0 are bound, so the model must have one
  // of each.
  const auto inputName = parser->GetSubgraphInputTensorNames(0).at(0);
  const auto outputName = parser->GetSubgraphOutputTensorNames(0).at(0);
  const auto inputBinding = parser->GetNetworkInputBindingInfo(0, inputName);
  const auto outputBinding = parser->GetNetworkOutputBindingInfo(0, outputName);
  // Sized before the run because the output tensor below only points at this memory and does not
  // own it.
  std::vector<float> output(outputBinding.second.GetNumElements());
  const armnn::InputTensors inputs{{inputBinding.first, armnn::ConstTensor(inputBinding.second, input.data())}};
  const armnn::OutputTensors outputs{{outputBinding.first, armnn::Tensor(outputBinding.second, output.data())}};
  if (runtime->EnqueueWorkload(id, inputs, outputs) != armnn::Status::Success) {
    throw std::runtime_error("Arm NN could not run " + path);
  }
  return output;
}

}  // namespace

TEST(ArmnnCrossCheck, ArmNNsReferenceBackendAgreesOnEveryFixture) {
  for (const char* name : kFixtureNames) {
    if (!ArmnnReads(name)) continue;
    const std::string path = FixturePath(std::string(name) + ".tflite");
    const Fixture fixture = ReadFixture(name);
    ZqTflite::Interpreter interpreter(ZqTflite::Model::FromFile(path));
    std::copy(fixture.input.begin(), fixture.input.end(), interpreter.GetInput().begin());
    interpreter.Invoke();
    const auto ours = interpreter.GetOutput();
    std::vector<float> theirs;
    try {
      theirs = ArmnnOutput(path, fixture.input);
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
      continue;
    }
    ASSERT_EQ(theirs.size(), ours.size()) << name;
    for (size_t i = 0; i < ours.size(); ++i) {
      // The tolerance is relative above 1 and absolute below: 200 may differ by 0.002, but 0.01
      // still by 0.00001.
      EXPECT_NEAR(ours[i], theirs[i], 1e-5 * std::max(1.0f, std::abs(theirs[i]))) << name << " output " << i;
      EXPECT_NEAR(theirs[i], fixture.output[i], 1e-5 * std::max(1.0, std::abs(fixture.output[i])))
          << name << " Arm NN against numpy, output " << i;
    }
  }
}

}  // namespace armnn_cross_check_test
