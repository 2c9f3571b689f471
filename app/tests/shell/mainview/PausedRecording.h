#pragma once

// A paused recording in memory for post-processing: one array of microphones hearing tones
// between 4.5 and 8 kHz from a point 1 m in front, in blocks of 64 frames at 44.1 kHz, about one
// second long. For the main view's tests and benchmarks.
#include "listening/beamformer/BeamRig.h"
#include "signalpath/SignalPathTestSupport.h"

#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mainview_test {

inline constexpr int kPeriodSamples = 64;
inline constexpr int kPeriods = 700;  // about one second
inline const ZqTimeInterval kPassPeriod(std::llround(kPeriodSamples * 1e9 / kBeamRigRate));

// Tones between 4.5 and 8 kHz from a point, at each microphone with its delay.
struct PointTones {
  ZqPoint3<float> position;
  std::vector<ZqPoint3<float>> microphones;
  double operator()(int channel, int frame) const {
    const auto d = position - microphones[static_cast<size_t>(channel)];
    const double delay = std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z) / 343.0;
    const double t = frame / kBeamRigRate - delay;
    double value = 0.0;
    for (int k = 0; k < 12; ++k) value += std::sin(2.0 * M_PI * (4500.0 + 300.0 * k) * t + k * 2.399963);
    return 800.0 * value;
  }
};

// The recording, stopped at its start.
class PausedRecording : public FakeSeekableSource {
 public:
  explicit PausedRecording(const std::vector<ZqPoint3<float>>& microphones)
      : FakeSeekableSource(ZqTimestamp(0LL),
                           ZqTimestamp(0LL) + ZqTimeInterval(kPeriods * kPassPeriod.GetNanoSeconds())),
        array(MakeArray(microphones, kBeamRigRate, kPeriodSamples)) {
    auto group = AddGroup(std::make_shared<FakeArrayStreamGroup>("array", array));
    stream = group->AddStream("ArrayAudio");
    mArrayGroup = MakeArrayGroup({FakeElement{"array"}});
    const auto decoder = std::make_shared<FakeArrayDecoder>();
    const PointTones signal{{0.0f, 0.0f, 1.0f}, microphones};
    for (int period = 0; period < kPeriods; ++period) {
      store.Add(MakeArrayBlock(
          decoder, array, Interleaved(array->GetNumberOfChannels(), kPeriodSamples, period * kPeriodSamples, signal),
          stream->GetStreamIdentifier(), period * kPassPeriod.GetNanoSeconds()));
    }
  }
  // The array's camera: frames of that colour (red) at the instants, in the camera's format.
  void AddCamera(const std::string& format, const std::vector<std::pair<double, uint8_t>>& frames) {
    auto group = std::dynamic_pointer_cast<FakeArrayStreamGroup>(GetInputStreamGroups().front());
    camera = group->AddStream("VideoStream", ZqKeyValueList().Add({"VideoFormat", ZqValue(format)}));
    for (const auto& [seconds, red] : frames) {
      auto picture = std::make_shared<RawRgbImage>(RawRgbImage::Size{16, 8}, 3, 48);
      for (uint64_t i = 0; i < picture->SizeInBytes(); i += 3) {
        picture->Data()[i] = red;
        picture->Data()[i + 1] = 0;
        picture->Data()[i + 2] = 0;
      }
      auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
          MultiplexedStreamBlock{BlockIdentifier{camera->GetStreamIdentifier(), ZqTimestamp(seconds)},
                                 JpegCodec::EncodeRawToJpeg(picture, 0.9f)});
      store.Add(StreamDataBlock::Create("VideoStream", streamBlock, StreamEvent{},
                                        VideoBlockDecoder::CreateForFormat(BlockSourceFormat::Video::JPEG), nullptr,
                                        nullptr, nullptr, false, ZqTimestamp(), nullptr));
    }
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "recording"; }
  bool TriggerNextAudioFrame(ZqTimeRange range) override { return PlayStored(*stream, range); }

  std::shared_ptr<ArrayConfiguration> array;
  std::shared_ptr<FakeBlockSource> stream;
  std::shared_ptr<FakeBlockSource> camera;
};

}  // namespace mainview_test
