#include "OfflineCalculations.h"

#include <modules/diagnostics/ZqAudioImageCalculator.h>
#include <modules/diagnostics/ZqBeamCalculator.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>

#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr long long kMaxParametersBytes = 1 << 20;

ZqKeyValueList ReadParameters(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return {};
  const std::shared_ptr<ZqValue> value =
      ZqJsonParser::ParseAsZqValue(std::make_shared<ZqFileIoStream>(arguments[2], ZqStream::Read), kMaxParametersBytes);
  return value->GetKeyValueList();
}

std::shared_ptr<PlaybackStreamGroup> OpenRecording(const std::string& path) {
  auto group =
      PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
  if (!group) throw std::runtime_error("Cannot open the recording " + path);
  return group;
}

ZqKeyValueList AudioImages(const std::vector<std::string>& arguments) {
  const ZqKeyValueList list = ReadParameters(arguments);
  const ZqAudioImageCalculator::AudioImageParameters parameters =
      arguments.size() < 3 ? ZqAudioImageCalculator::AudioImageParameters()
                           : ZqAudioImageCalculator::AudioImageParameters(list);
  return ZqAudioImageCalculator::CalculateAudioImages(OpenRecording(arguments[1]), parameters,
                                                      ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
}

ZqKeyValueList Beam(const std::vector<std::string>& arguments) {
  const ZqBeamCalculator::BeamParameters parameters = ZqBeamCalculator::Deserialize(ReadParameters(arguments));
  const std::unique_ptr<ZqBeamCalculator::BeamResult> result =
      ZqBeamCalculator::CalculateBeam(OpenRecording(arguments[1]), parameters);
  ZqValueList samples;
  for (float sample : result->samples) samples.Add(ZqValue(sample));
  return ZqKeyValueList{
      {"sampleRate", ZqValue(result->sampleRate)},
      {"startTime", ZqValue(static_cast<std::string>(result->startTime))},
      {"firstSampleOffset", ZqValue(static_cast<double>(result->firstSampleOffset.GetNanoSeconds()) * 1e-9)},
      {"lastSampleOffset", ZqValue(static_cast<double>(result->lastSampleOffset.GetNanoSeconds()) * 1e-9)},
      {"samples", ZqValue(samples)},
  };
}

}  // namespace

std::optional<int> RunOfflineCalculation(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != "--audio-images" && arguments[0] != "--beam")) return std::nullopt;
  if (arguments.size() < 2 || arguments.size() > 3) {
    std::fprintf(stderr, "Usage: zq-api-host %s <recording> [<parameters.json>]\n", arguments[0].c_str());
    return 2;
  }
  const ZqKeyValueList result = arguments[0] == "--beam" ? Beam(arguments) : AudioImages(arguments);
  std::printf("%s\n", ZqValue(result).ToJson(false).c_str());
  return 0;
}
