#pragma once

#include <string>

// Clock and number texts. Timecodes count frames at 30 frames per second. Hours take as many
// digits as they need; the other fields two.
class ZqFormat {
 public:
  // "1:02:03:04": hours, minutes, seconds, frames.
  static std::string GetTimecodeAsString(unsigned int timecode);
  // "1:02:03,50": hours, minutes, seconds, hundredths of the frame.
  static std::string GetTimecodeAsClockString(unsigned int timecode);
  // "1:02:03".
  static std::string GetTimecodeAsSecondPrecisionString(unsigned int timecode);
  // "1:02:05" or "1:02:05,67" for 3725.678; fields truncated.
  static std::string GetDoubleSecondsAsClockString(double seconds, bool withHundredths);
  // Fixed-point notation with `precision` digits after the point.
  static std::string GetDoubleWithPrecisionAsString(double value, int precision);
};
