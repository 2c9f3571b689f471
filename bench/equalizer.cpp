// The parametric equaliser of the listening path on 256-sample blocks at 44.1 kHz: a high-pass
// and a low-pass of six sections each and four peaks (16 second-order sections in all), through
// ParametricEqualizerEffect with its coefficient lookup filters, next to a plain loop of the
// same 16 sections over the same coefficients (direct form I in single precision, histories
// kept between blocks) as the floor. A third figure is a block during which one peak is retuned:
// the lookup of its new coefficients and the block that fades into them. Goals: the equaliser
// at most 1.5 times the plain loop, the retuned block at most 2 times a plain block of the
// equaliser. "realtime" is the audio time processed per second of wall time.
//
// The built-in coefficient tables are written by scripts/make-eq-filter-tables.py (python3-scipy
// and python3-cryptography) into a store of the benchmark's own.
#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/FilterEffectProvider.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqScopedXdgFolders.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double kSampleRateHz = 44100.0;
constexpr int kBlock = 256;

struct PeakSetting {
  double frequencyHz;
  double gainDb;
  double q;
};
constexpr PeakSetting kPeaks[] = {{250.0, 6.0, 2.0}, {1000.0, -9.0, 1.6}, {3000.0, 4.0, 1.0}, {6000.0, -3.0, 4.0}};

// The tables, the factory and an equaliser of the benchmark's band, made once.
struct Fixture {
  Fixture() {
    if (!ZqEqualizerFilterTables::ToolsPresent() || !ZqEqualizerFilterTables::WriteStore()) {
      std::fprintf(stderr, "%s\n", ZqEqualizerFilterTables::kNotWritten);
      return;
    }
    provider = std::make_unique<FilterEffectProvider>();
    equalizer = std::make_unique<ParametricEqualizerEffect>(provider.get(), kSampleRateHz);
    const auto config = equalizer->GetConfig();
    config->GetHighpassFilter()->SetCutoffFrequency(100.0);
    config->GetLowpassFilter()->SetCutoffFrequency(10000.0);
    for (const PeakSetting& setting : kPeaks) {
      auto peak = std::make_shared<EqPeakFilter>(setting.frequencyHz);
      peak->SetGain(setting.gainDb);
      peak->SetQ(setting.q);
      config->AddPassbandFilter(peak);
      peaks.push_back(peak);
    }
    // The same sections, one coefficient set each, for the plain loop.
    const auto addStage = [this](CoefficientLookupFilter& stage) {
      const auto filter = stage.GetFilter();
      const ZqVector<float> b = filter->GetFeedforwardCoefficients();
      const ZqVector<float> a = filter->GetFeedbackCoefficients();
      for (int k = 0; k < filter->GetCascadingFactor(); ++k) {
        sections.push_back({b[0], b[1], b[2], a[1], a[2]});
      }
    };
    auto highpass = provider->CreateCoefficientLookupFilter(FilterEffectProvider::Highpass, kSampleRateHz);
    highpass->SetCascadingFactor(6);
    highpass->SetBaseFrequency(static_cast<float>(config->GetHighpassFilter()->GetAnchorFrequency()));
    addStage(*highpass);
    auto lowpass = provider->CreateCoefficientLookupFilter(FilterEffectProvider::Lowpass, kSampleRateHz);
    lowpass->SetCascadingFactor(6);
    lowpass->SetBaseFrequency(static_cast<float>(config->GetLowpassFilter()->GetAnchorFrequency()));
    addStage(*lowpass);
    for (const PeakSetting& setting : kPeaks) {
      auto peak = provider->CreateCoefficientLookupFilter(FilterEffectProvider::Peak, kSampleRateHz);
      peak->SetValueForKey("gain", ZqValue(setting.gainDb));
      peak->SetValueForKey("q", ZqValue(setting.q));
      peak->SetBaseFrequency(static_cast<float>(setting.frequencyHz));
      addStage(*peak);
    }
    for (int i = 0; i < kBlock; ++i) {
      input[static_cast<size_t>(i)] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    }
  }

  bool Ready() const { return equalizer != nullptr; }

  std::shared_ptr<ProcessingBlock> Block() const {
    auto data = ZqHeapDataBlock::CreateByCopyingData(input.data(), sizeof input);
    return std::make_shared<AudioProcessingBlock>(ZqTimestamp(), StreamEvent{}, std::move(data),
                                                  AudioProcessingBlock::kAudioDataTypeFloat, kSampleRateHz, 1, 0);
  }

  struct Section {
    float b0, b1, b2, a1, a2;
  };

  ZqScopedXdgFolders xdg;
  std::unique_ptr<FilterEffectProvider> provider;
  std::unique_ptr<ParametricEqualizerEffect> equalizer;
  std::vector<std::shared_ptr<EqPeakFilter>> peaks;
  std::vector<Section> sections;
  std::array<float, kBlock> input{};
};

Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void SetCounters(benchmark::State& state) {
  state.counters["realtime"] =
      benchmark::Counter(kBlock / kSampleRateHz, benchmark::Counter::kIsIterationInvariantRate);
}

// The fixture, or none with the benchmark skipped where the filter tables could not be made.
Fixture* ReadyFixture(benchmark::State& state) {
  Fixture& f = TheFixture();
  if (!f.Ready()) {
    state.SkipWithError(ZqEqualizerFilterTables::kNotWritten);
    return nullptr;
  }
  return &f;
}

// Blocks through the equaliser, each a fresh copy of the input (as the plain loop takes one),
// `beforeBlock` called before each.
template <typename BeforeBlock>
void EqualizerBlocks(benchmark::State& state, BeforeBlock beforeBlock) {
  Fixture* f = ReadyFixture(state);
  if (f == nullptr) return;
  const auto block = f->Block();
  auto* samples = static_cast<float*>(block->GetData()->Data());
  for (auto _ : state) {
    std::copy(f->input.begin(), f->input.end(), samples);
    beforeBlock(*f);
    benchmark::DoNotOptimize(f->equalizer->ProcessAudioData(block));
  }
  SetCounters(state);
}

void BM_EqualizerBlock(benchmark::State& state) {
  EqualizerBlocks(state, [](Fixture&) {});
}

// The floor: the 16 sections in a plain loop over the block, in place.
void BM_PlainBiquadCascade(benchmark::State& state) {
  Fixture* ready = ReadyFixture(state);
  if (ready == nullptr) return;
  Fixture& f = *ready;
  struct History {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  std::vector<History> histories(f.sections.size());
  std::array<float, kBlock> samples{};
  for (auto _ : state) {
    samples = f.input;
    for (size_t s = 0; s < f.sections.size(); ++s) {
      const Fixture::Section& c = f.sections[s];
      History& h = histories[s];
      for (float& x : samples) {
        const float y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        x = y;
      }
    }
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state);
}

// One peak retuned before each block: its gain moves between two grid points, so every block
// looks up a new set and fades into it.
void BM_EqualizerBlockWithRetunedPeak(benchmark::State& state) {
  bool up = false;
  EqualizerBlocks(state, [&up](Fixture& f) {
    up = !up;
    f.peaks[1]->SetGain(up ? -8.0 : -9.0);
  });
}

BENCHMARK(BM_EqualizerBlock);
BENCHMARK(BM_PlainBiquadCascade);
BENCHMARK(BM_EqualizerBlockWithRetunedPeak);

}  // namespace
