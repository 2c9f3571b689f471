#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstddef>
#include <optional>
#include <string>

// The values of a simulation description ("config.json" of a simulation folder) that the
// simulated recording reads itself, each read with its default when the key is absent. The point
// sources' own keys (position, sound source) and the background entries are read by the
// point-source simulator and the background files.
//
// Wrong kinds of values fail with ZqValue's errors; invalid values with std::invalid_argument
// texts given at each reader. Stateless functions, any thread.
namespace SimulationDescription {

// Times of a description are limited to this many seconds either way, so that every offset
// from a start timestamp stays within the nanosecond range.
inline constexpr double kMaximumSeconds = 1e9;

// The seconds as given; throws std::invalid_argument "Time value of \"<key>\" is out of range
// (<seconds>)" for a magnitude above kMaximumSeconds or NaN.
double CheckedSeconds(double seconds, const char* key);

// "help", "Help", "HELP", "h" or "H" present.
bool RequestsHelp(const ZqKeyValueList& description);

// "fileDuration" when it is present, or when neither "pointSources" nor "backgroundArrayFiles"
// holds an entry (then 10 s when absent); otherwise none: the duration follows the sources.
std::optional<double> DurationInEffectSeconds(const ZqKeyValueList& description);

// The number of entries of "backgroundArrayFiles" and "pointSources" (0 when absent).
size_t BackgroundEntryCount(const ZqKeyValueList& description);
size_t PointSourceCount(const ZqKeyValueList& description);

// "array" with its alias resolved; "QRD910" when absent.
std::string ArrayTypeInEffect(const ZqKeyValueList& description);
// "firmware" as a version, when present.
std::optional<ZqVersion> Firmware(const ZqKeyValueList& description);
// "sampleRate": a number, or a text holding one (the schema offers texts); 44100 when absent.
double SampleRate(const ZqKeyValueList& description);
// With background entries none of "array", "sampleRate" and "firmware" may be given: throws
// std::invalid_argument with the refusal below, naming the array type in effect.
void CheckBackgroundArrayKeys(const ZqKeyValueList& description);
// "Do not specify array type ('<type>'), sample rate or firmware when using array background
// files".
std::string BackgroundArrayKeysRefusal(const std::string& arrayType);

// "ambientNoiseLevel" in dB SPL, 30 when absent; std::invalid_argument "Ambient noise level must
// be a finite number (<level>)" otherwise.
double AmbientNoiseLevelDb(const ZqKeyValueList& description);
// "timestamp" when present.
std::optional<ZqTimestamp> StartTimestamp(const ZqKeyValueList& description);

// What the recording keeps of one element of "pointSources".
struct PointSourceTiming {
  std::string label;
  double startSeconds = 0.0;
  double endSeconds = 0.0;
};
// "label" (default empty), "start" (default 0) and "end" (default: the duration in effect, or
// 10 s). Throws std::invalid_argument "Point source start time must be < than the end time
// (<start> vs <end>)", both with six decimals, unless start < end, then CheckedSeconds' error.
PointSourceTiming ReadPointSourceTiming(const ZqKeyValueList& element, std::optional<double> durationInEffectSeconds);

// The synthetic camera of "video".
struct VideoSettings {
  double openingAngleDegrees = 45.0;
  int width = 1600;
  int height = 1200;
  // Whole nanoseconds, at least 1.
  ZqTimeInterval framePeriod{1000000000};
  std::string labelFgColor = "#000000";
  std::string labelBgColor = "#FFFFFF";
  std::optional<std::string> globalImage;
  std::string globalColor = "#303030";
};
// None without "video". Refuses with std::invalid_argument a "frameRate" that is not above 0
// ("Video frame rate must be > 0 (<rate>)") or whose period is below one nanosecond ("Video frame
// rate is too high (<rate>)"), and "dimensions" that are not two positive whole numbers whose
// picture stays within the picture size limit ("Video dimensions must be two positive numbers
// [width, height]", "Video dimensions <w> x <h> exceed the limit of <n> pixels").
std::optional<VideoSettings> ReadVideo(const ZqKeyValueList& description);

// Runs every reader above in the order the open does: the refusals of the description itself,
// without files, arrays or simulators.
void Check(const ZqKeyValueList& description);

}  // namespace SimulationDescription
