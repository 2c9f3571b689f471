// The two costs of the RPM spectrogram at the analysis's own dimensions (1024 band frequencies,
// 2048 samples a frame, 44.1 kHz): building the zoom-DFT table once per spectral pass, and one
// frame, the product of the table with the frame's samples, beside the same product as a plain
// loop. A pass takes up to 20 frames for each of the 1024 speed bins.

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/rpm/RpmProcessing.h>

#include <zqf/math/linear/ZqMatrixProducts.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>

namespace {

std::unique_ptr<RpmProcessing> MakeAnalysis(AudioEndpoint& endpoint) {
  return std::make_unique<RpmProcessing>(nullptr, &endpoint, nullptr, ZqTimestamp(), ZqTimestamp(), nullptr, "", 20.0f,
                                         2000.0f, 60.0f);
}

ZqMatrix<std::complex<float>> Frame(int length) {
  ZqMatrix<std::complex<float>> frame(length, 1);
  for (int j = 0; j < length; ++j) {
    frame.At(j, 0) = std::complex<float>(std::sin(0.05f * static_cast<float>(j)), 0.0f);
  }
  return frame;
}

void BM_DftTable(benchmark::State& state) {
  AudioEndpoint endpoint(44100.0);
  auto analysis = MakeAnalysis(endpoint);
  for (auto _ : state) {
    benchmark::DoNotOptimize(analysis->InitDftLookupTable());
  }
}
BENCHMARK(BM_DftTable)->Unit(benchmark::kMillisecond);

void BM_FrameByMatrixMultiply(benchmark::State& state) {
  AudioEndpoint endpoint(44100.0);
  auto analysis = MakeAnalysis(endpoint);
  analysis->InitDftLookupTable();
  const auto frame = Frame(analysis->GetBlockLength());
  for (auto _ : state) {
    auto spectrum = MatrixMultiply(analysis->GetDftTable(), frame);
    benchmark::DoNotOptimize(spectrum.At(0, 0));
  }
}
BENCHMARK(BM_FrameByMatrixMultiply)->Unit(benchmark::kMicrosecond);

void BM_FrameByPlainLoop(benchmark::State& state) {
  AudioEndpoint endpoint(44100.0);
  auto analysis = MakeAnalysis(endpoint);
  analysis->InitDftLookupTable();
  const auto frame = Frame(analysis->GetBlockLength());
  const auto& table = analysis->GetDftTable();
  const int rows = table.GetNumberOfRows();
  const int columns = table.GetNumberOfColumns();
  std::vector<std::complex<float>> spectrum(static_cast<size_t>(rows));
  for (auto _ : state) {
    for (int i = 0; i < rows; ++i) {
      const std::complex<float>* row = &table.At(i, 0);
      std::complex<float> sum(0.0f, 0.0f);
      for (int j = 0; j < columns; ++j) {
        sum += row[j] * frame.At(j, 0);
      }
      spectrum[static_cast<size_t>(i)] = sum;
    }
    benchmark::DoNotOptimize(spectrum.data());
  }
}
BENCHMARK(BM_FrameByPlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
