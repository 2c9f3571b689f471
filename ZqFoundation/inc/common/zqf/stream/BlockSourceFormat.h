#pragma once

#include <compare>
#include <ostream>
#include <string>

// Names of the payload formats of stream blocks. A format is identified by its text alone.
namespace BlockSourceFormat {

class FormatType {
 public:
  FormatType() = default;
  explicit FormatType(std::string text) : mText(std::move(text)) {}

  const std::string& Text() const { return mText; }
  bool operator==(const FormatType&) const = default;
  auto operator<=>(const FormatType&) const = default;

 private:
  std::string mText;
};

inline std::ostream& operator<<(std::ostream& stream, const FormatType& format) { return stream << format.Text(); }

extern const FormatType Unknown;

namespace Video {
extern const FormatType H264;
extern const FormatType JPEG;
extern const FormatType RAW10;
}  // namespace Video

namespace ArrayAudio {
extern const FormatType PcmSignedInt16;
extern const FormatType FLAC;
}  // namespace ArrayAudio

namespace GeoPosition {
extern const FormatType Gpsd_Json_v_3_9;
extern const FormatType GNSS_1_0;
extern const FormatType Merrow1_0;
}  // namespace GeoPosition

namespace Audio {
extern const FormatType InterleavedPcm16LE;
}  // namespace Audio

}  // namespace BlockSourceFormat
