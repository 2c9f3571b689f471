/*
 * Formats times as text, either from a timecode counted in frames at 30 per second or from seconds
 * held in a double. The clock forms cut fractions instead of rounding them, and their hours are
 * neither padded nor wrapped at 24.
 */
#include <zqf/text/ZqFormat.h>

#include <zqf/time/ZqTimestamp.h>

#include "zqf/time/internal/ZqTimecodeText.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace {
constexpr unsigned int kFramesPerSecond = 30;
constexpr unsigned int kFramesPerMinute = 60 * kFramesPerSecond;
constexpr unsigned int kFramesPerHour = 60 * kFramesPerMinute;
}  // namespace

std::string ZqFormat::GetTimecodeAsString(unsigned int timecode) { return ZqTimecodeText(timecode); }

// Frame 44 is one second and 14 frames: 14 * 3.3333335 is 46.67, so the text is "0:00:01,46". The
// last frame of a second shows 96.
std::string ZqFormat::GetTimecodeAsClockString(unsigned int timecode) {
  // The hundredths come from a single-precision factor, as they always have.
  const auto hundredths = static_cast<unsigned int>(static_cast<float>(timecode % kFramesPerSecond) * 3.3333335f);
  char text[32];
  std::snprintf(text, sizeof(text), "%u:%02u:%02u,%02u", timecode / kFramesPerHour, timecode / kFramesPerMinute % 60,
                timecode / kFramesPerSecond % 60, hundredths);
  return text;
}

std::string ZqFormat::GetTimecodeAsSecondPrecisionString(unsigned int timecode) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u:%02u:%02u", timecode / kFramesPerHour, timecode / kFramesPerMinute % 60,
                timecode / kFramesPerSecond % 60);
  return text;
}

std::string ZqFormat::GetDoubleSecondsAsClockString(double seconds, bool withHundredths) {
  const auto whole = static_cast<long long>(seconds);
  char text[64];
  int length = std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  if (withHundredths) {
    const auto hundredths = static_cast<long long>((seconds - static_cast<double>(whole)) * 100.0);
    // The first text ended at length, so the hundredths overwrite its terminating null: 3725.5
    // gives "1:02:05" and then ",50".
    std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length), ",%02lld", hundredths);
  }
  return text;
}

std::string ZqFormat::GetDoubleWithPrecisionAsString(double value, int precision) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(precision) << value;
  return text.str();
}
