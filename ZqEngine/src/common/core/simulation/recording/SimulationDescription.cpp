#include <core/simulation/recording/SimulationDescription.h>

#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace SimulationDescription {

namespace {

size_t EntryCount(const ZqKeyValueList& description, const char* key) {
  return description.HasKey(key) ? description.Get(key).GetValueList().Size() : 0;
}

double NumberOr(const ZqKeyValueList& list, const char* key, double fallback) {
  return list.HasKey(key) ? list.Get(key).GetDouble() : fallback;
}

std::string TextOr(const ZqKeyValueList& list, const char* key, const char* fallback) {
  return list.HasKey(key) ? list.Get(key).GetString() : std::string(fallback);
}

// A positive whole number of pixels that an int holds.
int ReadPixels(const ZqValue& value) {
  const double pixels = value.GetDouble();
  if (!(pixels >= 0.5 && pixels < static_cast<double>(std::numeric_limits<int>::max()))) {
    throw std::invalid_argument("Video dimensions must be two positive numbers [width, height]");
  }
  return static_cast<int>(value.GetInt());
}

}  // namespace

double CheckedSeconds(double seconds, const char* key) {
  if (!(std::fabs(seconds) <= kMaximumSeconds)) {
    throw std::invalid_argument(std::string("Time value of \"") + key + "\" is out of range (" +
                                std::to_string(seconds) + ")");
  }
  return seconds;
}

bool RequestsHelp(const ZqKeyValueList& description) {
  for (const char* key : {"help", "Help", "HELP", "h", "H"}) {
    if (description.HasKey(key)) {
      return true;
    }
  }
  return false;
}

std::optional<double> DurationInEffectSeconds(const ZqKeyValueList& description) {
  if (description.HasKey("fileDuration") ||
      (BackgroundEntryCount(description) == 0 && PointSourceCount(description) == 0)) {
    return CheckedSeconds(NumberOr(description, "fileDuration", SimulationFolder::kDefaultDurationSeconds),
                          "fileDuration");
  }
  return std::nullopt;
}

size_t BackgroundEntryCount(const ZqKeyValueList& description) {
  return EntryCount(description, "backgroundArrayFiles");
}

size_t PointSourceCount(const ZqKeyValueList& description) { return EntryCount(description, "pointSources"); }

std::string ArrayTypeInEffect(const ZqKeyValueList& description) {
  return SimulatedArrayTypes::ResolveType(description.HasKey("array")
                                              ? std::optional<std::string>(description.Get("array").GetString())
                                              : std::nullopt);
}

std::optional<ZqVersion> Firmware(const ZqKeyValueList& description) {
  if (!description.HasKey("firmware")) {
    return std::nullopt;
  }
  return ZqVersion(description.Get("firmware").GetString());
}

double SampleRate(const ZqKeyValueList& description) {
  if (!description.HasKey("sampleRate")) {
    return 44100.0;
  }
  const ZqValue& rate = description.Get("sampleRate");
  return rate.GetValueType() == ZqValue::ZqValueType::String ? rate.ConvertToDouble() : rate.GetDouble();
}

void CheckBackgroundArrayKeys(const ZqKeyValueList& description) {
  if (BackgroundEntryCount(description) == 0) {
    return;
  }
  if (description.HasKey("array") || description.HasKey("sampleRate") || description.HasKey("firmware")) {
    throw std::invalid_argument(BackgroundArrayKeysRefusal(ArrayTypeInEffect(description)));
  }
}

std::string BackgroundArrayKeysRefusal(const std::string& arrayType) {
  return "Do not specify array type ('" + arrayType + "'), sample rate or firmware when using array background files";
}

double AmbientNoiseLevelDb(const ZqKeyValueList& description) {
  const double levelDb = NumberOr(description, "ambientNoiseLevel", 30.0);
  if (!std::isfinite(levelDb)) {
    throw std::invalid_argument("Ambient noise level must be a finite number (" + std::to_string(levelDb) + ")");
  }
  return levelDb;
}

std::optional<ZqTimestamp> StartTimestamp(const ZqKeyValueList& description) {
  if (!description.HasKey("timestamp")) {
    return std::nullopt;
  }
  return description.Get("timestamp").GetTimeStamp();
}

PointSourceTiming ReadPointSourceTiming(const ZqKeyValueList& element, std::optional<double> durationInEffectSeconds) {
  PointSourceTiming timing;
  timing.label = TextOr(element, "label", "");
  timing.startSeconds = NumberOr(element, "start", 0.0);
  timing.endSeconds =
      NumberOr(element, "end", durationInEffectSeconds.value_or(SimulationFolder::kDefaultDurationSeconds));
  if (!(timing.startSeconds < timing.endSeconds)) {
    throw std::invalid_argument("Point source start time must be < than the end time (" +
                                std::to_string(timing.startSeconds) + " vs " + std::to_string(timing.endSeconds) +
                                ")");
  }
  CheckedSeconds(timing.startSeconds, "start");
  CheckedSeconds(timing.endSeconds, "end");
  return timing;
}

std::optional<VideoSettings> ReadVideo(const ZqKeyValueList& description) {
  if (!description.HasKey("video")) {
    return std::nullopt;
  }
  const ZqKeyValueList& video = description.Get("video").GetKeyValueList();
  VideoSettings settings;
  settings.openingAngleDegrees = NumberOr(video, "openingAngle", settings.openingAngleDegrees);
  if (video.HasKey("dimensions")) {
    const ZqValueList& dimensions = video.Get("dimensions").GetValueList();
    if (dimensions.Size() != 2) {
      throw std::invalid_argument("Video dimensions must be two positive numbers [width, height]");
    }
    settings.width = ReadPixels(dimensions[0]);
    settings.height = ReadPixels(dimensions[1]);
  }
  const uint64_t pixels = static_cast<uint64_t>(settings.width) * static_cast<uint64_t>(settings.height);
  if (pixels > ZqPictureSizeLimit::MaxPixels()) {
    throw std::invalid_argument("Video dimensions " + std::to_string(settings.width) + " x " +
                                std::to_string(settings.height) + " exceed the limit of " +
                                std::to_string(ZqPictureSizeLimit::MaxPixels()) + " pixels");
  }
  const double frameRate = NumberOr(video, "frameRate", 1.0);
  if (!(frameRate > 0.0)) {
    throw std::invalid_argument("Video frame rate must be > 0 (" + std::to_string(frameRate) + ")");
  }
  const ZqTimeInterval period = ZqTimeInterval::Seconds(CheckedSeconds(1.0 / frameRate, "frameRate"));
  if (period.GetNanoSeconds() < 1) {
    throw std::invalid_argument("Video frame rate is too high (" + std::to_string(frameRate) + ")");
  }
  settings.framePeriod = period;
  settings.labelFgColor = TextOr(video, "labelFgColor", "#000000");
  settings.labelBgColor = TextOr(video, "labelBgColor", "#FFFFFF");
  if (video.HasKey("globalImage")) {
    settings.globalImage = video.Get("globalImage").GetString();
  }
  settings.globalColor = TextOr(video, "globalColor", "#303030");
  return settings;
}

void Check(const ZqKeyValueList& description) {
  RequestsHelp(description);
  const std::optional<double> duration = DurationInEffectSeconds(description);
  ArrayTypeInEffect(description);
  Firmware(description);
  if (BackgroundEntryCount(description) > 0) {
    CheckBackgroundArrayKeys(description);
  } else {
    SampleRate(description);
  }
  if (description.HasKey("pointSources")) {
    for (const ZqValue& element : description.Get("pointSources").GetValueList()) {
      ReadPointSourceTiming(element.GetKeyValueList(), duration);
    }
  }
  AmbientNoiseLevelDb(description);
  StartTimestamp(description);
  ReadVideo(description);
}

}  // namespace SimulationDescription
