#pragma once

// A finished order analysis of a recorded speed ramp (its ranges then set to 600 to 1800 rev/min
// and 0 to 400 Hz, its dynamic range 60 dB) and a fixture matrix of the same square size: the
// order 10 at up to 100 dB, falling by 2 dB per frequency bin to 30 dB (transparent) beside it.
#include "rpm/RpmTestFixture.h"

#include "support/ZqWaitUntil.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/rpm/RpmProcessing.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace spectrogram_test {

constexpr float kRpmMin = 600.0f;
constexpr float kRpmMax = 1800.0f;
constexpr float kDftMin = 0.0f;
constexpr float kDftMax = 400.0f;
constexpr int kOrder = 10;

struct FinishedAnalysis {
  explicit FinishedAnalysis(int bins = 64)
      : start(AtSeconds(1000.0)),
        recording(std::make_shared<PulseRecording>(start, start + 10.0, SpeedRamp{}, 1000.0)),
        endpoint(8000.0),
        file(std::make_shared<FileSessionResource>()),
        renderer(std::make_shared<ToneRenderer>(start, SpeedRamp{}, 0.1, 8000.0)) {
    session.AddSessionResource(file);
    auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>("A1"));
    group->AddStream("ArrayAudio");
    group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 1000.0, 0.1));
    auto render = renderer;
    processing = std::make_shared<RpmProcessing>(
        recording, &endpoint, &session, start, start + 3.0, recording->Sensor(), "A1", kDftMin, kDftMax, 60.0f,
        RpmProcessing::Sizes{bins, bins, 256},
        [render](ZqTimestamp from, ZqTimestamp to, const RpmProcessing::BeamSampleFunction& deliver,
                 ZqSignal<void()>& cancel) { return (*render)(from, to, deliver, cancel); });
  }
  ~FinishedAnalysis() { processing->Stop(); }

  // Runs the analysis to its end and sets the fixture's ranges; false when it failed.
  bool Run() {
    processing->Start();
    if (!ZqWaitUntil([&] {
          const auto state = processing->GetCurrentState();
          return state == RpmProcessing::Finished || state == RpmProcessing::Error;
        })) {
      return false;
    }
    processing->SetRpmMin(kRpmMin);
    processing->SetRpmMax(kRpmMax);
    // The pass sets the range its own cells span.
    processing->SetSpectrogramRange(60.0f);
    return processing->GetCurrentState() == RpmProcessing::Finished && processing->GetProcessingStep() == 2;
  }

  ZqTimestamp start;
  std::shared_ptr<PulseRecording> recording;
  AudioEndpoint endpoint;
  Session session;
  std::shared_ptr<FileSessionResource> file;
  std::shared_ptr<ToneRenderer> renderer;
  std::shared_ptr<RpmProcessing> processing;
};

// The centre of a speed bin and of a frequency bin.
inline float RpmOf(int bin, int bins) { return kRpmMin + (kRpmMax - kRpmMin) * (bin + 0.5f) / bins; }
inline float FrequencyOf(int bin, int bins) { return kDftMin + (kDftMax - kDftMin) * (bin + 0.5f) / bins; }

// The fixture's level in dB of the cell.
inline float LevelOf(int rpmBin, int frequencyBin, int bins) {
  const float lineBin = (kOrder * RpmOf(rpmBin, bins) / 60.0f - kDftMin) / (kDftMax - kDftMin) * bins - 0.5f;
  return std::max(30.0f, 100.0f - 2.0f * std::fabs(static_cast<float>(frequencyBin) - lineBin));
}

// Speed bin r and frequency bin f at f x bins + r, as the processing stores its cells.
inline std::vector<float> FixtureMatrix(int bins) {
  std::vector<float> cells(static_cast<size_t>(bins) * bins);
  for (int f = 0; f < bins; ++f) {
    for (int r = 0; r < bins; ++r) {
      cells[static_cast<size_t>(f) * bins + r] = std::pow(10.0f, (LevelOf(r, f, bins) - 120.0f) / 20.0f);
    }
  }
  return cells;
}

}  // namespace spectrogram_test
