/*
 * Validates a key-value description of a simulated recording and reads its parts into typed
 * settings, with defaults for absent keys. Check drives the whole pass: it calls the public
 * readers mainly for the exceptions they throw and keeps only the duration, which it hands to the
 * timing check of each point source. Limits are enforced by throwing std::invalid_argument, often
 * through Refuse, which names the key path at fault. Nothing is stored between calls; the one
 * shared value is the track entry counter, which Check owns and passes by reference down to
 * CheckPosition so that it sums over all sources.
 */
#include <core/simulation/recording/SimulationDescription.h>

#include <core/simulation/arraytypes/SimulatedArrayTypes.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace SimulationDescription {

namespace {

// A missing key and an empty list both give 0, so callers treat an empty list as if the key had
// not been given.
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
  // The condition is negated so that NaN, for which both comparisons are false, is refused too.
  // The bounds are tested on the double before the conversion below, so a huge or infinite value
  // never reaches the cast to int.
  if (!(pixels >= 0.5 && pixels < static_cast<double>(std::numeric_limits<int>::max()))) {
    throw std::invalid_argument("Video dimensions must be two positive numbers [width, height]");
  }
  return static_cast<int>(value.GetInt());
}

// Calls nest to build a full path: the z coordinate of the first waypoint of the third source
// becomes "pointSources[2].position.track[0][1][2]".
std::string Indexed(const std::string& key, size_t index) { return key + "[" + std::to_string(index) + "]"; }

// The number at a key, refused unless finite and within [minimum, maximum].
double CheckedNumber(const ZqValue& value, const std::string& key, double minimum, double maximum,
                     const std::string& limits) {
  const double number = value.ConvertToDouble();
  // Written as a negated range test because NaN fails both comparisons and so lands in the
  // refusal. With finite bounds the infinities are refused as well, which is why callers without a
  // real limit pass plus or minus the largest double.
  if (!(number >= minimum && number <= maximum)) {
    // Refuse always throws, so the return below is reached only with a number in range.
    Refuse(key, NumberText(number), limits);
  }
  return number;
}

// Three numbers, each finite and within the coordinate limit.
void CheckCoordinates(const ZqValue& value, const std::string& key) {
  const ZqValueList& xyz = value.GetValueList();
  if (xyz.Size() != 3) {
    Refuse(key, std::to_string(xyz.Size()) + " numbers", "where a position takes three (x, y, z in metres)");
  }
  for (size_t i = 0; i < 3; ++i) {
    CheckedNumber(xyz[i], Indexed(key, i), -kMaximumCoordinateMetres, kMaximumCoordinateMetres,
                  "is beyond the limit of " + NumberText(kMaximumCoordinateMetres) + " m either way");
  }
}

double CheckedTrackSeconds(const ZqValue& value, const std::string& key) {
  return CheckedNumber(value, key, -kMaximumSeconds, kMaximumSeconds,
                       "is beyond the limit of " + NumberText(kMaximumSeconds) + " s either way");
}

void CheckPosition(const ZqKeyValueList& position, const std::string& key, uint64_t& trackEntries) {
  // A "point" takes precedence: when it is present the function returns before looking at "track",
  // so a track beside it is neither checked nor counted.
  if (position.HasKey("point")) {
    CheckCoordinates(position.Get("point"), key + ".point");
    if (position.HasKey("duration")) {
      CheckedTrackSeconds(position.Get("duration"), key + ".duration");
    }
    // A standing source: one or two entries.
    trackEntries += 2;
    return;
  }
  // A position with neither key passes here and adds nothing to the counter.
  if (!position.HasKey("track")) {
    return;
  }
  // The minimum is enforced before the value serves as a divisor below, which bounds how many
  // entries a single segment can yield. Without the key, 0.1 s is used.
  const double resolution =
      position.HasKey("trackResolutionInSeconds")
          ? CheckedNumber(position.Get("trackResolutionInSeconds"), key + ".trackResolutionInSeconds",
                          kMinimumTrackResolutionSeconds, kMaximumSeconds,
                          "is below the limit of " + NumberText(kMinimumTrackResolutionSeconds) + " s")
          : 0.1;
  const ZqValueList& waypoints = position.Get("track").GetValueList();
  std::optional<double> previous;
  for (size_t i = 0; i < waypoints.Size(); ++i) {
    const std::string waypointKey = Indexed(key + ".track", i);
    const ZqValueList& waypoint = waypoints[i].GetValueList();
    if (waypoint.Size() != 2) {
      Refuse(waypointKey, std::to_string(waypoint.Size()) + " values",
             "where a waypoint takes two ([time in seconds, [x, y, z]])");
    }
    const double seconds = CheckedTrackSeconds(waypoint[0], waypointKey + "[0]");
    CheckCoordinates(waypoint[1], waypointKey + "[1]");
    // Only a step forward in time adds entries; an equal or earlier time adds none but still
    // becomes the start of the next segment. Times 0, 2, 1, 3 at 0.1 s count 20 + 0 + 20 = 40.
    if (previous && seconds > *previous) {
      // As many entries as the interpolation makes of this segment.
      trackEntries += static_cast<uint64_t>((seconds - *previous) / resolution);
      // Tested after each segment rather than at the end, so a long track is refused early. The
      // total includes the sources checked before this one, so the key named is the one that
      // crossed the limit, not necessarily the largest contributor.
      if (trackEntries > kMaximumTrackEntries) {
        Refuse(key + ".trackResolutionInSeconds", NumberText(resolution),
               "makes more than " + std::to_string(kMaximumTrackEntries) +
                   " track entries for the point sources, the limit");
      }
    }
    previous = seconds;
  }
}

void CheckSoundSource(const ZqKeyValueList& source, const std::string& key) {
  if (source.HasKey("spl")) {
    // The lower bound is the most negative finite double, so there is no practical minimum level,
    // yet minus infinity and NaN are still refused.
    CheckedNumber(source.Get("spl"), key + ".spl", -std::numeric_limits<double>::max(), kMaximumLevelDb,
                  "is above the limit of " + NumberText(kMaximumLevelDb) + " dB SPL");
  }
  if (source.HasKey("frequency")) {
    // With the whole finite range allowed, this refuses only NaN and the infinities.
    CheckedNumber(source.Get("frequency"), key + ".frequency", -std::numeric_limits<double>::max(),
                  std::numeric_limits<double>::max(), "is no frequency in Hz");
  }
  if (source.HasKey("frequencyBand")) {
    const ZqValueList& band = source.Get("frequencyBand").GetValueList();
    if (band.Size() != 2) {
      Refuse(key + ".frequencyBand", std::to_string(band.Size()) + " numbers",
             "where a band takes two (lower and upper frequency in Hz)");
    }
    for (size_t i = 0; i < 2; ++i) {
      CheckedNumber(band[i], Indexed(key + ".frequencyBand", i), -std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max(), "is no frequency in Hz");
    }
  }
}

}  // namespace

// The reason must read on from the value, as in: Refused "pointSources[0].position.point": 2
// numbers where a position takes three (x, y, z in metres).
void Refuse(const std::string& key, const std::string& value, const std::string& reason) {
  throw std::invalid_argument("Refused \"" + key + "\": " + value + " " + reason);
}

std::string NumberText(double value) {
  char text[32];
  // %g keeps six significant digits and drops trailing zeros, so 0.1 prints as 0.1 and 1234567 as
  // 1.23457e+06. The text is meant for messages, not for reading the exact value back. The longest
  // result fits the buffer easily.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

double CheckedSeconds(double seconds, const char* key) {
  // The limit applies to both signs, and the negated test also refuses NaN. The value is returned
  // unchanged so that the call can wrap an expression.
  if (!(std::fabs(seconds) <= kMaximumSeconds)) {
    throw std::invalid_argument(std::string("Time value of \"") + key + "\" is out of range (" +
                                std::to_string(seconds) + ")");
  }
  return seconds;
}

bool RequestsHelp(const ZqKeyValueList& description) {
  // Only these exact spellings count, and the value is not looked at: "help" set to false is still
  // a request.
  for (const char* key : {"help", "Help", "HELP", "h", "H"}) {
    if (description.HasKey(key)) {
      return true;
    }
  }
  return false;
}

// A given "fileDuration" always wins. Without it, the default applies only if there are neither
// background files nor point sources; otherwise the result is empty, meaning that these keys alone
// do not settle the duration.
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
  return SimulatedArrayTypes::ResolveType(
      description.HasKey("array") ? std::optional<std::string>(description.Get("array").GetString()) : std::nullopt);
}

std::optional<ZqVersion> Firmware(const ZqKeyValueList& description) {
  if (!description.HasKey("firmware")) {
    return std::nullopt;
  }
  const std::string& text = description.Get("firmware").GetString();
  const ZqVersion version(text);
  // Each part is tested separately, so 1.2.9999 is refused for its build number alone if that
  // exceeds the limit.
  for (const int number : {version.GetMajor(), version.GetMinor(), version.GetBuild()}) {
    if (number < 0 || number > kMaximumFirmwareNumber) {
      Refuse("firmware", text,
             "has a number above " + std::to_string(kMaximumFirmwareNumber) +
                 ", which no array reports (major, minor and build are one byte each)");
    }
  }
  return version;
}

double SampleRate(const ZqKeyValueList& description) {
  if (!description.HasKey("sampleRate")) {
    return 44100.0;
  }
  const ZqValue& rate = description.Get("sampleRate");
  // A rate may be given as text or as a number; text goes through the converting call, other types
  // through the plain getter.
  return rate.GetValueType() == ZqValue::ZqValueType::String ? rate.ConvertToDouble() : rate.GetDouble();
}

void CheckBackgroundArrayKeys(const ZqKeyValueList& description) {
  if (BackgroundEntryCount(description) == 0) {
    return;
  }
  // Mere presence of a key is enough for refusal, whatever its value. The array type is resolved
  // only for the message, so it can name a type the description did not give.
  if (description.HasKey("array") || description.HasKey("sampleRate") || description.HasKey("firmware")) {
    throw std::invalid_argument(BackgroundArrayKeysRefusal(ArrayTypeInEffect(description)));
  }
}

std::string BackgroundArrayKeysRefusal(const std::string& arrayType) {
  return "Do not specify array type ('" + arrayType + "'), sample rate or firmware when using array background files";
}

double AmbientNoiseLevelDb(const ZqKeyValueList& description) {
  const double levelDb = NumberOr(description, "ambientNoiseLevel", 30.0);
  // Tested before the upper limit because NaN would pass the comparison below, and so would minus
  // infinity. A finite level has no lower limit.
  if (!std::isfinite(levelDb)) {
    throw std::invalid_argument("Ambient noise level must be a finite number (" + std::to_string(levelDb) + ")");
  }
  if (levelDb > kMaximumLevelDb) {
    Refuse("ambientNoiseLevel", NumberText(levelDb),
           "is above the limit of " + NumberText(kMaximumLevelDb) + " dB SPL");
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
  // An absent "end" falls back to the duration in effect, then to the default. With "fileDuration"
  // 3 and "start" 5, the end becomes 3 and the source is refused.
  timing.endSeconds =
      NumberOr(element, "end", durationInEffectSeconds.value_or(SimulationFolder::kDefaultDurationSeconds));
  // NaN in either time fails this comparison. An infinite end passes it and is caught by the range
  // checks below.
  if (!(timing.startSeconds < timing.endSeconds)) {
    throw std::invalid_argument("Point source start time must be < than the end time (" +
                                std::to_string(timing.startSeconds) + " vs " + std::to_string(timing.endSeconds) + ")");
  }
  CheckedSeconds(timing.startSeconds, "start");
  CheckedSeconds(timing.endSeconds, "end");
  return timing;
}

void CheckPointSourceCount(const ZqKeyValueList& description) {
  const size_t count = PointSourceCount(description);
  if (count > kMaximumPointSources) {
    Refuse("pointSources", std::to_string(count) + " point sources",
           "are more than the limit of " + std::to_string(kMaximumPointSources));
  }
}

// The counter must start at zero for the first source and be carried on to the next ones, since
// the track limit applies to their sum. Absent keys are skipped, not refused.
void CheckPointSource(const ZqKeyValueList& element, size_t index, uint64_t& trackEntries) {
  const std::string key = Indexed("pointSources", index);
  if (element.HasKey("soundSpeed")) {
    CheckedNumber(element.Get("soundSpeed"), key + ".soundSpeed", kMinimumSoundSpeed, kMaximumSoundSpeed,
                  "is outside the limits of " + NumberText(kMinimumSoundSpeed) + " to " +
                      NumberText(kMaximumSoundSpeed) + " m/s");
  }
  if (element.HasKey("simulationParameters")) {
    const ZqKeyValueList& parameters = element.Get("simulationParameters").GetKeyValueList();
    const std::string parametersKey = key + ".simulationParameters";
    if (parameters.HasKey("gain")) {
      CheckedNumber(parameters.Get("gain"), parametersKey + ".gain", -kMaximumGainDb, kMaximumGainDb,
                    "is beyond the limit of " + NumberText(kMaximumGainDb) + " dB either way");
    }
    if (parameters.HasKey("temperature")) {
      CheckedNumber(parameters.Get("temperature"), parametersKey + ".temperature", -100.0, 100.0,
                    "is outside the limits of -100 to 100 degrees Celsius");
    }
    if (parameters.HasKey("humidity")) {
      CheckedNumber(parameters.Get("humidity"), parametersKey + ".humidity", 0.0, 100.0,
                    "is outside the limits of 0 to 100 %");
    }
  }
  if (element.HasKey("position")) {
    CheckPosition(element.Get("position").GetKeyValueList(), key + ".position", trackEntries);
  }
  if (element.HasKey("soundSource")) {
    CheckSoundSource(element.Get("soundSource").GetKeyValueList(), key + ".soundSource");
  }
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
  // Widened to 64 bits before multiplying: 100000 x 100000 is 10000000000, which a 32-bit int
  // cannot hold. Default dimensions go through the same limit as given ones.
  const uint64_t pixels = static_cast<uint64_t>(settings.width) * static_cast<uint64_t>(settings.height);
  if (pixels > ZqPictureSizeLimit::MaxPixels()) {
    throw std::invalid_argument("Video dimensions " + std::to_string(settings.width) + " x " +
                                std::to_string(settings.height) + " exceed the limit of " +
                                std::to_string(ZqPictureSizeLimit::MaxPixels()) + " pixels");
  }
  const double frameRate = NumberOr(video, "frameRate", 1.0);
  // Refuses zero, negative rates and NaN before the division below.
  if (!(frameRate > 0.0)) {
    throw std::invalid_argument("Video frame rate must be > 0 (" + std::to_string(frameRate) + ")");
  }
  if (frameRate > kMaximumFrameRate) {
    Refuse("video.frameRate", NumberText(frameRate),
           "is above the limit of " + NumberText(kMaximumFrameRate) + " frames per second");
  }
  // A rate of 25 gives a period of 0.04 s. A tiny positive rate passes the tests above but yields
  // a huge or infinite period, which the seconds limit refuses here.
  settings.framePeriod = ZqTimeInterval::Seconds(CheckedSeconds(1.0 / frameRate, "frameRate"));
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
  // SampleRate is skipped with background files because the key's presence is itself refused in
  // that case.
  if (BackgroundEntryCount(description) > 0) {
    CheckBackgroundArrayKeys(description);
  } else {
    SampleRate(description);
  }
  // Comes before the loop so that an overlong list is refused without reading its elements.
  CheckPointSourceCount(description);
  if (description.HasKey("pointSources")) {
    // Declared outside the loop so that the tracks of all sources count towards one limit.
    uint64_t trackEntries = 0;
    size_t index = 0;
    for (const ZqValue& element : description.Get("pointSources").GetValueList()) {
      ReadPointSourceTiming(element.GetKeyValueList(), duration);
      CheckPointSource(element.GetKeyValueList(), index++, trackEntries);
    }
  }
  AmbientNoiseLevelDb(description);
  StartTimestamp(description);
  ReadVideo(description);
}

}  // namespace SimulationDescription
