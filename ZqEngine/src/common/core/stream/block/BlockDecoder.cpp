/*
 * Chooses the concrete decoder for a stream's format, with one factory each for array audio, video
 * and geographic position. Each factory compares the format with the ones it supports and returns
 * a newly made decoder, so decoding state is not shared between calls. A format without a match
 * ends in a runtime_error that names the factory and the format.
 */
#include <core/stream/block/BlockDecoder.h>

#include <core/stream/block/FlacBlockDecoder.h>
#include <core/stream/block/GnssBlockDecoder.h>
#include <core/stream/block/GpsdBlockDecoder.h>
#include <core/stream/block/H264BlockDecoder.h>
#include <core/stream/block/JpegVideoBlockDecoder.h>
#include <core/stream/block/MerrowGPSBlockDecoder.h>
#include <core/stream/block/PassthroughArrayAudioBlockDecoder.h>

#include <stdexcept>
#include <string>

namespace {

// Being noreturn, it lets the factories end with this call and no return statement after it.
[[noreturn]] void ThrowUnsupported(const char* signature, const BlockSourceFormat::FormatType& format) {
  throw std::runtime_error(std::string(signature) + " Unsupported source format " + format.Text());
}

}  // namespace

// FLAC needs the configuration to know the decoded size, and a null one makes the FlacBlockDecoder
// constructor throw. For PCM the configuration goes unused, so null does no harm there.
std::shared_ptr<ArrayAudioBlockDecoder> ArrayAudioBlockDecoder::CreateForFormat(
    const BlockSourceFormat::FormatType& format, std::shared_ptr<const ArrayConfiguration> configuration) {
  if (format == BlockSourceFormat::ArrayAudio::FLAC) {
    return std::make_shared<FlacBlockDecoder>(std::move(configuration));
  }
  if (format == BlockSourceFormat::ArrayAudio::PcmSignedInt16) {
    return std::make_shared<PassthroughArrayAudioBlockDecoder>(format);
  }
  ThrowUnsupported(
      "static std::shared_ptr<ArrayAudioBlockDecoder> ArrayAudioBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType &, std::shared_ptr<const ArrayConfiguration>)",
      format);
}

std::shared_ptr<VideoBlockDecoder> VideoBlockDecoder::CreateForFormat(const BlockSourceFormat::FormatType& format) {
  if (format == BlockSourceFormat::Video::JPEG) {
    return std::make_shared<JpegVideoBlockDecoder>(format);
  }
  // H264BlockDecoder sets its own format, while the JPEG decoder is given the one passed in.
  if (format == BlockSourceFormat::Video::H264) {
    return std::make_shared<H264BlockDecoder>();
  }
  ThrowUnsupported(
      "static std::shared_ptr<VideoBlockDecoder> VideoBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType &)",
      format);
}

// A new position format needs a branch here before the final throw, and a decoder whose
// DecodeToUpdate returns a ZqGnssMessage.
std::shared_ptr<GeoPositionBlockDecoder> GeoPositionBlockDecoder::CreateForFormat(
    const BlockSourceFormat::FormatType& format) {
  if (format == BlockSourceFormat::GeoPosition::Gpsd_Json_v_3_9) {
    return std::make_shared<GpsdBlockDecoder>(format);
  }
  if (format == BlockSourceFormat::GeoPosition::GNSS_1_0) {
    return std::make_shared<GnssBlockDecoder>(format);
  }
  if (format == BlockSourceFormat::GeoPosition::Merrow1_0) {
    return std::make_shared<MerrowGPSBlockDecoder>(format);
  }
  ThrowUnsupported(
      "static std::shared_ptr<GeoPositionBlockDecoder> GeoPositionBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType &)",
      format);
}
