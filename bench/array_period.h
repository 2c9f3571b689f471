#pragma once

// What the listening benchmarks share: an array of microphones on a golden-angle spiral, a
// publisher that puts one audio period of it into a beamformer buffer per call, and the cost of
// an iteration as a share of that period.
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/config/MicrophonePositionId.h>
#include <core/dsp/filter/ZqFilter.h>
#include <core/listening/buffer/BeamformerBuffer.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/PassthroughArrayAudioBlockDecoder.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/geometry/ZqAffineTransform.h>
#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// Microphones within a disc of radius 0.5 m in the plane z = 0.
inline std::shared_ptr<ArrayConfiguration> MakeSpiralArray(int microphones, double rate, int frames) {
  ArrayDescription description;
  description.SetElementCount(microphones);
  description.SetGood(true);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < microphones; ++k) {
    const double r = 0.5 * std::sqrt((k + 0.5) / microphones);
    std::string name = "M";
    name += std::to_string(k);
    description.InitiateElement(k, ArrayDescription::MicrophoneName(name), static_cast<float>(r * std::cos(k * golden)),
                                static_cast<float>(r * std::sin(k * golden)), 0.0f, {});
  }
  return std::make_shared<ArrayConfiguration>(description, rate, frames);
}

// One spiral array alone in its group, an endpoint processing at the array rate and a buffer of
// 270 frames per pull, ready for beamformers.
struct SingleArrayRig {
  SingleArrayRig(int microphones, double rate, int frames)
      : array(MakeSpiralArray(microphones, rate, frames)),
        group(std::make_shared<const ArrayGroup>(
            "Bench",
            std::vector<ArrayGroup::ArrayGroupElement>{{0, "A0",
                                                        ZqAffineTransform<float>(ZqAffineTransform<float>::Prepend),
                                                        ArrayDescription::ArrayOutline()}},
            std::vector<ArrayGroup::SecondaryVideoSource>{})),
        vectors{array->GetMicrophoneElements()},
        buffer(std::make_shared<BeamformerBuffer>(270)) {
    endpoint.SetProcessingRate(StreamGroupSource::ArrayRate);
  }

  // The position identifiers of the microphones, as the configurations key their weights.
  std::vector<BeamformingConfig::MicrophonePositionId> PositionIds() const {
    const auto transform = BeamformingConfig::MassCentredTransform(*group, 0, group->GetArrayGroupMassCenter(vectors));
    std::vector<BeamformingConfig::MicrophonePositionId> ids;
    for (const auto& element : vectors[0]) {
      ids.emplace_back(element, transform);
    }
    return ids;
  }

  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<const ArrayGroup> group;
  std::vector<ArrayDescription::MicrophoneElementVector> vectors;
  AudioEndpoint endpoint;
  std::shared_ptr<BeamformerBuffer> buffer;
};

// A 129-tap low-pass band filter (windowless sinc) whose cut-off grows with `multiple`.
inline std::shared_ptr<ZqFilter> BandFilter(int multiple) {
  ZqVector<float> taps(129);
  for (int i = 0; i < taps.Size(); ++i) {
    taps[i] = static_cast<float>(std::sin(0.1 * (i - 64) * multiple) / (M_PI * (i - 64 == 0 ? 1 : i - 64)));
  }
  return std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(taps, 1));
}

// Publishes the same int16 block of every microphone as the next period, stamped one period
// after the last, into the buffer and triggers the buffer sequentially.
class ArrayPeriodPublisher {
 public:
  ArrayPeriodPublisher(std::shared_ptr<ArrayConfiguration> array, std::shared_ptr<BeamformerBuffer> buffer,
                       int microphones, int frames, double rate)
      : mArray(std::move(array)), mBuffer(std::move(buffer)), mFrames(frames), mRate(rate) {
    std::vector<int16_t> samples(static_cast<size_t>(microphones) * frames);
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    }
    mData = ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t));
  }

  // The frame number of the period just published, for the pulls of that period.
  unsigned long long Publish() {
    const ZqTimestamp timestamp(static_cast<long long>(mFrame * mFrames * 1e9 / mRate));
    auto block = StreamDataBlock::Create(
        "ArrayAudio",
        std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{BlockIdentifier{{}, timestamp}, mData}),
        StreamEvent{}, mDecoder, nullptr, nullptr, mArray, false, timestamp, nullptr);
    mBuffer->DataReady(std::move(block));
    mBuffer->TriggerData(ZqTimeRange(timestamp, timestamp), BeamformerBuffer::Sequential);
    return ++mFrame;
  }

  double PeriodMilliseconds() const { return mFrames / mRate * 1e3; }

 private:
  std::shared_ptr<ArrayConfiguration> mArray;
  std::shared_ptr<BeamformerBuffer> mBuffer;
  int mFrames;
  double mRate;
  std::shared_ptr<PassthroughArrayAudioBlockDecoder> mDecoder = std::make_shared<PassthroughArrayAudioBlockDecoder>();
  std::shared_ptr<ZqDataBlock> mData;
  unsigned long long mFrame = 0;
};

inline double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Measures the iterations of a benchmark loop against the audio period: "period_ms", the share
// of the period that one iteration takes in real time ("share_pct") and the processor time of
// all the process's threads per iteration ("cpu_ms", which a loaded machine inflates less than
// the real time), beside the machine's load average ("load1"). Start it just before the loop and
// call Report after it.
class PeriodShare {
 public:
  explicit PeriodShare(double periodMilliseconds)
      : mPeriodMilliseconds(periodMilliseconds),
        mStart(std::chrono::steady_clock::now()),
        mCpuStart(ProcessCpuSeconds()) {}

  void Report(benchmark::State& state) const {
    const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double realMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mStart).count();
    state.counters["period_ms"] = mPeriodMilliseconds;
    state.counters["share_pct"] = 100.0 * realMs / iterations / mPeriodMilliseconds;
    state.counters["cpu_ms"] = 1e3 * (ProcessCpuSeconds() - mCpuStart) / iterations;
    ReportLoadAverage(state);
  }

 private:
  double mPeriodMilliseconds;
  std::chrono::steady_clock::time_point mStart;
  double mCpuStart;
};

}  // namespace bench
