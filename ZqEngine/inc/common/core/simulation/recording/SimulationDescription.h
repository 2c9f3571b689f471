#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/version/ZqVersion.h>

#include <cstddef>
#include <cstdint>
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

// Limits that keep an open bounded in time and memory. A value beyond one is refused with
// std::invalid_argument "Refused \"<key>\": <value> <reason>", the key written as a path into the
// description ("pointSources[1].position.trackResolutionInSeconds").
inline constexpr size_t kMaximumPointSources = 256;
// The entries of all point-source tracks together, after interpolation.
inline constexpr uint64_t kMaximumTrackEntries = 1000000;
inline constexpr double kMinimumTrackResolutionSeconds = 0.001;
inline constexpr double kMaximumFrameRate = 120.0;
inline constexpr double kMinimumSoundSpeed = 1.0;  // metres per second
inline constexpr double kMaximumSoundSpeed = 100000.0;
inline constexpr double kMaximumCoordinateMetres = 1e6;
// Sound-pressure levels ("spl", "ambientNoiseLevel") and gains, in dB.
inline constexpr double kMaximumLevelDb = 200.0;
inline constexpr double kMaximumGainDb = 200.0;
// The arrays' status replies carry each number of a firmware version in one byte.
inline constexpr int kMaximumFirmwareNumber = 255;
// Samples of all channels in one audio block of the simulated array (the noise table holds ten).
inline constexpr uint64_t kMaximumBlockValues = uint64_t{1} << 22;
// The size of "config.json".
inline constexpr uint64_t kMaximumDescriptionBytes = uint64_t{16} << 20;

// Throws std::invalid_argument "Refused \"<key>\": <value> <reason>".
[[noreturn]] void Refuse(const std::string& key, const std::string& value, const std::string& reason);
// A number as the refusals write it (printf's %g).
std::string NumberText(double value);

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
// "firmware" as a version, when present. Refuses a version with a number above
// kMaximumFirmwareNumber.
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
// be a finite number (<level>)" otherwise, and the refusal of a level above kMaximumLevelDb.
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

// Refuses more than kMaximumPointSources entries of "pointSources".
void CheckPointSourceCount(const ZqKeyValueList& description);

// The values of point source `index` that the simulator would take without limit: "soundSpeed"
// (kMinimumSoundSpeed to kMaximumSoundSpeed), the simulation parameters' "gain" (at most
// kMaximumGainDb either way), "temperature" (-100 to 100 degrees Celsius) and "humidity" (0 to
// 100 %), the position ("point" and every track position: three finite numbers of at most
// kMaximumCoordinateMetres either way; "duration" and the waypoint times within kMaximumSeconds;
// a "trackResolutionInSeconds" of at least kMinimumTrackResolutionSeconds) and the sound source
// ("spl" finite and at most kMaximumLevelDb, "frequency" finite, "frequencyBand" two finite
// numbers). `trackEntries` counts the track entries of the sources checked so far; more than
// kMaximumTrackEntries in all are refused. Keys the simulator requires are left to it.
void CheckPointSource(const ZqKeyValueList& element, size_t index, uint64_t& trackEntries);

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
// ("Video frame rate must be > 0 (<rate>)") or above kMaximumFrameRate, and "dimensions" that are
// not two positive whole numbers whose picture stays within the picture size limit ("Video
// dimensions must be two positive numbers [width, height]", "Video dimensions <w> x <h> exceed
// the limit of <n> pixels").
std::optional<VideoSettings> ReadVideo(const ZqKeyValueList& description);

// Runs every reader above in the order the open does: the refusals of the description itself,
// without files, arrays or simulators.
void Check(const ZqKeyValueList& description);

}  // namespace SimulationDescription
