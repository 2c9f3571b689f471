// Configuration generation for a 64-microphone spiral (the size of the demo array) and a
// 256-microphone synthetic spiral. Generator 1.0: the whole high-quality-audio generation (seven
// optimal-weight subarrays and their band filters at both rates) and one optimal-weight solve,
// next to the plain product of the whole steering matrix with itself (the correlation matrix
// without blocks) through the foundation's matrix product. The latest generator: every usage one
// after the other (what filling the cache for an array costs), the high-quality-audio usage
// alone (subarrays in parallel on the processing pool) and one of its subarrays' weights.
#include <core/array/ArrayGroup.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_1_0.h>
#include <core/beamforming/generator/BeamformerConfigGenerator_3_0.h>
#include <core/beamforming/generator/ElementWeightGenerator.h>

#include <zqf/math/linear/ZqMatrix.h>
#include <zqf/math/linear/ZqMatrixProducts.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

namespace {

ArrayDescription::MicrophoneElementVector Spiral(int count, float radius) {
  ArrayDescription::MicrophoneElementVector elements;
  for (int i = 0; i < count; ++i) {
    ArrayDescription::MicrophoneElement element;
    const float r = radius * std::sqrt((i + 0.5f) / static_cast<float>(count));
    const float angle = 2.39996323f * static_cast<float>(i);
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'm');
    element.name = ArrayDescription::MicrophoneName(name);
    element.position = ZqPoint3<float>(r * std::cos(angle), r * std::sin(angle), 0.0f);
    element.enabled = true;
    elements.push_back(element);
  }
  return elements;
}

std::shared_ptr<const ArrayGroup> SingleGroup() {
  return ArrayGroup::CreateSingleArrayGroup("bench", ArrayDescription::ArrayOutline(), {});
}

void BM_GenerateHighQualityAudio(benchmark::State& state) {
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{Spiral(static_cast<int>(state.range(0)), 0.35f)};
  const auto group = SingleGroup();
  for (auto _ : state) {
    BeamformerConfigGenerator_1_0 generator;
    benchmark::DoNotOptimize(
        generator.GenerateConfig(BeamformingConfiguration::HighQualityAudio, vectors, group, nullptr, {}));
  }
}

void BM_OptimalWeights(benchmark::State& state) {
  const auto elements = Spiral(static_cast<int>(state.range(0)), 0.35f);
  ZqVector<float> x;
  ZqVector<float> y;
  for (const auto& e : elements) {
    x.Push(e.position.x);
    y.Push(e.position.y);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(BeamformerConfigGenerator_1_0::CalculateOptimalWeights(x, y, 1750.0f, 6.0f));
  }
}

// The whole steering matrix (n x 32400) filled and multiplied by its conjugate transpose once.
void BM_WholeSteeringMatrixProduct(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto elements = Spiral(n, 0.35f);
  for (auto _ : state) {
    ZqMatrix<std::complex<float>> a(n, 180 * 180);
    for (int j = 0; j < n; ++j) {
      auto row = a.Row(static_cast<unsigned long>(j));
      for (int t = 0; t < 180; ++t) {
        const float theta = (18.0f + 72.0f * static_cast<float>(t) / 179.0f) * 0.0174532925f;
        for (int p = 0; p < 180; ++p) {
          const float phi = 6.28318531f * static_cast<float>(p) / 179.0f;
          const float phase = 1750.0f * 0.010294118f * 3.14159265f * std::sin(theta) *
                              (elements[j].position.x * std::cos(phi) + elements[j].position.y * std::sin(phi));
          row[static_cast<size_t>(t * 180 + p)] = {std::cos(phase), std::sin(phase)};
        }
      }
    }
    benchmark::DoNotOptimize(
        MatrixMultiply(a, a, ZqMatrixTransposeAction::None, ZqMatrixTransposeAction::ConjugateTranspose));
  }
}

void BM_LatestEveryUsage(benchmark::State& state) {
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{Spiral(static_cast<int>(state.range(0)), 0.35f)};
  const auto group = SingleGroup();
  for (auto _ : state) {
    for (auto usage : BeamformingConfiguration::ListConfigMainUsages()) {
      benchmark::DoNotOptimize(BeamformerConfigGenerator::Generate(
          BeamformerConfigGenerator::GetLatestGeneratorVersion(), usage, vectors, group, nullptr, {}));
    }
  }
}

void BM_LatestHighQualityAudio(benchmark::State& state) {
  const std::vector<ArrayDescription::MicrophoneElementVector> vectors{Spiral(static_cast<int>(state.range(0)), 0.35f)};
  const auto group = SingleGroup();
  for (auto _ : state) {
    benchmark::DoNotOptimize(BeamformerConfigGenerator::Generate(BeamformerConfigGenerator::GetLatestGeneratorVersion(),
                                                                 BeamformingConfiguration::HighQualityAudio, vectors,
                                                                 group, nullptr, {}));
  }
}

void BM_LatestOptimalWeights(benchmark::State& state) {
  const auto elements = Spiral(static_cast<int>(state.range(0)), 0.35f);
  std::vector<float> x;
  std::vector<float> y;
  for (const auto& e : elements) {
    x.push_back(e.position.x);
    y.push_back(e.position.y);
  }
  const BeamformerConfigGenerator::Parameters::SubarrayWeightParameters subarray{1750.0, 1.9952623149688797, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ElementWeightGenerator::CalculateOptimalWeights(x, y, subarray));
  }
}

}  // namespace

BENCHMARK(BM_LatestEveryUsage)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatestHighQualityAudio)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LatestOptimalWeights)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateHighQualityAudio)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimalWeights)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeSteeringMatrixProduct)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
