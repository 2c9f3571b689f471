/*
 * Picks the decoder for a block's source format, separately for array audio and for video. Each
 * factory compares the format with those it supports and returns a new decoder on every call. An
 * unsupported format ends in an exception, so callers never receive a null pointer.
 */
#include <core/stream/BlockDecoder.h>

#include <core/stream/FlacBlockDecoder.h>
#include <core/stream/H264BlockDecoder.h>
#include <core/stream/JpegVideoBlockDecoder.h>
#include <core/stream/PassthroughArrayAudioBlockDecoder.h>

#include <stdexcept>
#include <string>

namespace {

// Being noreturn, this lets the factories end with a call to it instead of a return value. The
// signature passed in opens the message and shows which factory refused the format.
[[noreturn]] void ThrowUnsupported(const char* signature, const BlockSourceFormat::FormatType& format) {
  throw std::runtime_error(std::string(signature) + " Unsupported source format " + format.Text());
}

}  // namespace

// The array configuration is used only for FLAC; 16-bit PCM gets a passthrough decoder built from
// the format alone.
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
  if (format == BlockSourceFormat::Video::H264) {
    return std::make_shared<H264BlockDecoder>();
  }
  ThrowUnsupported(
      "static std::shared_ptr<VideoBlockDecoder> VideoBlockDecoder::CreateForFormat(const "
      "BlockSourceFormat::FormatType &)",
      format);
}
