// The classifier runtime on the conv fixture of its tests (a 96 x 64 log-mel input, two 3 x 3
// convolutions of 8 channels with stride 2, a 2 x 2 max pool, a dense layer of 4 and a softmax):
// - one Invoke of our interpreter (goal: at least 10x faster than Arm NN's reference backend on
//   the same file, BM_ConvArmnnReference, and at most 1.5x the same layers as plain calls,
//   BM_ConvPlainBlas: im2col and sgemm per convolution, the pool loop, sgemv, softmax);
// - threaded Classify of a 1024-sample block while the classifier thread is busy with the conv
//   model, next to a plain copy of the block (alone, and beside such a busy classifier): the
//   counters p50, p99 and p999 are percentiles of one call in nanoseconds (goal: p999 at most
//   5x the copy's).
// On a busy machine run with --benchmark_repetitions=N and compare the "min" rows.
#include <core/classifier/TensorflowLiteModel.h>
#include <core/classifier/ZqClassifierTensorflow.h>
#include <core/features/Pipeline.h>
#include <core/tflite/ZqTfliteInterpreter.h>

#include <zqf/math/linear/ZqPlatformNumerics.h>
#include <zqf/value/ZqValueList.h>

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <armnn/ArmNN.hpp>
#include <armnnTfLiteParser/ITfLiteParser.hpp>

#include "load_average.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kConvModel = std::string(ZQ_TEST_DATA_DIR) + "/tflite/conv_pool_dense.tflite";

std::vector<float> Noise(size_t count) {
  std::vector<float> samples(count);
  unsigned state = 777;
  for (float& s : samples) {
    state = state * 1664525u + 1013904223u;
    s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
  }
  return samples;
}

void BM_ConvInterpreter(benchmark::State& state) {
  ZqTflite::Interpreter interpreter(ZqTflite::Model::FromFile(kConvModel));
  const std::vector<float> input = Noise(96 * 64);
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), interpreter.GetInput().begin());
    interpreter.Invoke();
    benchmark::DoNotOptimize(interpreter.GetOutput()[0]);
  }
  ReportLoadAverage(state);
}
BENCHMARK(BM_ConvInterpreter);

void BM_ConvArmnnReference(benchmark::State& state) {
  auto parser = armnnTfLiteParser::ITfLiteParser::Create();
  armnn::INetworkPtr network = parser->CreateNetworkFromBinaryFile(kConvModel.c_str());
  armnn::IRuntimePtr runtime = armnn::IRuntime::Create(armnn::IRuntime::CreationOptions());
  armnn::NetworkId id = 0;
  runtime->LoadNetwork(id, armnn::Optimize(*network, {armnn::Compute::CpuRef}, runtime->GetDeviceSpec()));
  const auto input = parser->GetNetworkInputBindingInfo(0, parser->GetSubgraphInputTensorNames(0).at(0));
  const auto output = parser->GetNetworkOutputBindingInfo(0, parser->GetSubgraphOutputTensorNames(0).at(0));
  const std::vector<float> values = Noise(96 * 64);
  std::vector<float> scores(output.second.GetNumElements());
  const armnn::InputTensors inputs{{input.first, armnn::ConstTensor(input.second, values.data())}};
  const armnn::OutputTensors outputs{{output.first, armnn::Tensor(output.second, scores.data())}};
  for (auto _ : state) {
    runtime->EnqueueWorkload(id, inputs, outputs);
    benchmark::DoNotOptimize(scores[0]);
  }
  ReportLoadAverage(state);
}
BENCHMARK(BM_ConvArmnnReference)->Unit(benchmark::kMicrosecond);

// im2col for a 3 x 3 filter, stride 2, SAME padding (pad 0 before, 1 after for even sizes).
void Im2Col(const float* image, int h, int w, int c, int oh, int ow, float* columns) {
  for (int oy = 0; oy < oh; ++oy) {
    for (int ox = 0; ox < ow; ++ox) {
      for (int fy = 0; fy < 3; ++fy) {
        for (int fx = 0; fx < 3; ++fx) {
          const int iy = oy * 2 + fy, ix = ox * 2 + fx;
          if (iy >= h || ix >= w) {
            std::fill(columns, columns + c, 0.0f);
          } else {
            std::memcpy(columns, image + (iy * w + ix) * c, c * sizeof(float));
          }
          columns += c;
        }
      }
    }
  }
}

void BM_ConvPlainBlas(benchmark::State& state) {
  const std::vector<float> f1 = Noise(8 * 9), c1 = Noise(8), f2 = Noise(8 * 9 * 8), c2 = Noise(8);
  const std::vector<float> dense = Noise(4 * 768), bias = Noise(4);
  const std::vector<float> input = Noise(96 * 64);
  std::vector<float> columns(48 * 32 * 9 * 8), a(48 * 32 * 8), b(24 * 16 * 8), pooled(768), logits(4);
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(PlatformNumericsMutex());
    Im2Col(input.data(), 96, 64, 1, 48, 32, columns.data());
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 48 * 32, 8, 9, 1.0f, columns.data(), 9, f1.data(), 9, 0.0f,
                a.data(), 8);
    for (size_t i = 0; i < a.size(); ++i) a[i] = std::max(a[i] + c1[i % 8], 0.0f);
    Im2Col(a.data(), 48, 32, 8, 24, 16, columns.data());
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, 24 * 16, 8, 72, 1.0f, columns.data(), 72, f2.data(), 72, 0.0f,
                b.data(), 8);
    for (size_t i = 0; i < b.size(); ++i) b[i] = std::clamp(b[i] + c2[i % 8], 0.0f, 6.0f);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 8; ++x) {
        for (int c = 0; c < 8; ++c) {
          const auto at = [&](int yy, int xx) { return b[(yy * 16 + xx) * 8 + c]; };
          pooled[(y * 8 + x) * 8 + c] = std::max(std::max(at(2 * y, 2 * x), at(2 * y, 2 * x + 1)),
                                                 std::max(at(2 * y + 1, 2 * x), at(2 * y + 1, 2 * x + 1)));
        }
      }
    }
    cblas_sgemv(CblasRowMajor, CblasNoTrans, 4, 768, 1.0f, dense.data(), 768, pooled.data(), 1, 0.0f, logits.data(), 1);
    float largest = -1e30f, sum = 0.0f;
    for (int i = 0; i < 4; ++i) largest = std::max(largest, logits[i] += bias[i]);
    for (int i = 0; i < 4; ++i) sum += logits[i] = std::exp(logits[i] - largest);
    for (int i = 0; i < 4; ++i) logits[i] /= sum;
    benchmark::DoNotOptimize(logits[0]);
  }
  ReportLoadAverage(state);
}
BENCHMARK(BM_ConvPlainBlas);

// Percentiles of the call durations, as counters.
void ReportPercentiles(benchmark::State& state, std::vector<double>& nanoseconds) {
  std::sort(nanoseconds.begin(), nanoseconds.end());
  if (nanoseconds.empty()) return;
  state.counters["p50"] = nanoseconds[nanoseconds.size() / 2];
  state.counters["p99"] = nanoseconds[std::min(nanoseconds.size() - 1, nanoseconds.size() * 99 / 100)];
  state.counters["p999"] = nanoseconds[std::min(nanoseconds.size() - 1, nanoseconds.size() * 999 / 1000)];
}

// The threaded classifier of the conv fixture: 1024-sample blocks become [96, 64] inputs, and
// every block completes one (64 x 16 new values), so its classifier thread is always busy.
std::unique_ptr<ZqClassifierTensorflow<ZqNDArray<float, 2>, false>> BusyClassifier() {
  using A1 = ZqNDArray<float, 1>;
  using A2 = ZqNDArray<float, 2>;
  ZqValueList shape;
  shape.Add(ZqValue(96));
  shape.Add(ZqValue(64));
  ZqKeyValueList resize;
  ZqValueList one;
  one.Add(ZqValue(64));
  resize.Add({"outputShape", ZqValue(one)});
  ZqKeyValueList accumulate;
  accumulate.Add({"outputShape", ZqValue(shape)});
  accumulate.Add({"overlap", ZqValue(95)});
  auto pre = std::make_unique<ZqPreProcessing::Pipeline<A1, A2>>(
      A1::ShapeType{1024}, ZqTimeInterval(21'333'333),
      std::vector<ZqPreProcessing::Config>{{"ResizeNearestNeighbor", resize}, {"Accumulate", accumulate}});
  return std::make_unique<ZqClassifierTensorflow<A2, false>>(
      std::move(pre), nullptr, TensorflowLiteModel(kConvModel, {1, 96, 64, 1}, 4), [](ZqTimeInterval) {},
      [](ZqTimeInterval) {});
}

void BM_ThreadedClassify(benchmark::State& state) {
  const auto classifier = BusyClassifier();
  const std::vector<float> block = Noise(1024);
  std::vector<double> durations;
  durations.reserve(1 << 20);
  long long t = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    classifier->Classify(ZqTimestamp(++t * 21'333'333), block);
    durations.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  ReportPercentiles(state, durations);
  ReportLoadAverage(state);
}
BENCHMARK(BM_ThreadedClassify);

// The copy alone, and beside a classifier whose threads another thread keeps busy: the second
// shows what the busy threads alone cost a caller on this machine.
void BM_PlainCopyOfABlock(benchmark::State& state) {
  std::unique_ptr<ZqClassifierTensorflow<ZqNDArray<float, 2>, false>> classifier;
  std::atomic<bool> feeding{state.range(0) != 0};
  std::thread feeder;
  if (feeding) {
    classifier = BusyClassifier();
    feeder = std::thread([&] {
      const std::vector<float> samples = Noise(1024);
      for (long long t = 1; feeding.load(std::memory_order_relaxed); ++t) {
        classifier->Classify(ZqTimestamp(t * 21'333'333), samples);
      }
    });
  }
  const std::vector<float> block = Noise(1024);
  std::vector<double> durations;
  durations.reserve(1 << 20);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> copy(block.begin(), block.end());
    benchmark::DoNotOptimize(copy.data());
    durations.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  feeding = false;
  if (feeder.joinable()) feeder.join();
  ReportPercentiles(state, durations);
  ReportLoadAverage(state);
}
BENCHMARK(BM_PlainCopyOfABlock)->ArgName("busyClassifier")->Arg(0)->Arg(1);

}  // namespace
