#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/storage/thumbnail/MipMappedProjectionConverter.h>
#include <core/stream/block/BlockDecoder.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <cstring>

namespace {

constexpr float kZoom = 1.5f;
constexpr float kJpegQuality = 1.0f;

std::shared_ptr<JpegImage> Encode(const std::shared_ptr<const RawRgbImage>& image) {
  auto jpeg = std::make_shared<JpegImage>();
  jpeg->data = JpegCodec::EncodeRawToJpeg(image, kJpegQuality);
  return jpeg;
}

}  // namespace

std::shared_ptr<JpegImage> MediaFileThumbnailGenerator::GenerateThumbnail(
    std::shared_ptr<MultiplexedInputStreams> recording, int width, int height, double position) {
  const ZqKeyValueList groupAttributes = recording->GetGroupAttributes(0);
  const bool externalFeed = groupAttributes.HasKey("Type") &&
                            groupAttributes.Get("Type").GetValueType() == ZqValue::ZqValueType::String &&
                            groupAttributes.Get("Type").GetString() == "ExternalVideoFeed";
  const StreamIdentifier video{0, externalFeed ? 0u : 1u};
  const ZqKeyValueList streamAttributes = recording->GetStreamAttributes(video);
  const auto decoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(streamAttributes));

  std::shared_ptr<const CameraLens> lens;
  if (streamAttributes.HasKey("CameraCalibration")) {
    const std::string serial =
        groupAttributes.HasKey("ArraySerial") ? groupAttributes.Get("ArraySerial").GetString() : std::string();
    lens = std::make_shared<const CameraLens>(streamAttributes.Get("CameraCalibration").GetKeyValueList(), serial);
  }
  MipMappedProjectionConverter converter(lens);

  const ZqTimestamp start = recording->GetStartTimestamp();
  const ZqTimestamp end = recording->GetEndTimestamp();
  const auto offset = static_cast<long long>(static_cast<double>((end - start).GetNanoSeconds()) * position);
  recording->SetReadPosition(ZqTimestamp(start.GetNanoSeconds() + offset));

  const StreamEvent event{StreamEvent::Continuing};
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = recording->ReadNextBlockOfStream(video);
    } catch (const ZqEndOfStreamException&) {
      block = nullptr;
    }
    if (!block) {
      ZqPrintWarning("No image blocks, aborting thumbnail creation");
      return nullptr;
    }
    if (!block->data || block->data->Size() > kMaxPayloadBytes) continue;
    const ZqTimestamp timestamp = block->blockIdentifier.sampleTimestamp;
    decoder->RegistrerBlock(timestamp, block->data, event);
    std::shared_ptr<const RawRgbImage> picture;
    try {
      const auto yuv = decoder->DecodeToYUVImage(timestamp, block->data, event);
      if (yuv) picture = yuv->GetRgbImage();
    } catch (const std::exception&) {
      picture = nullptr;
    }
    if (!picture) continue;
    auto thumbnail = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
    converter.SetPanAndZoom(0, 0, kZoom, 0);
    converter.ReprojectToRectilinearImage(*picture, *thumbnail);
    return Encode(thumbnail);
  }
  return nullptr;
}

std::pair<float, std::shared_ptr<JpegImage>> MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(
    const std::string& /*path*/, int /*width*/, int /*height*/) {
  return {0.0f, nullptr};
}

std::shared_ptr<JpegImage> MediaFileThumbnailGenerator::GenericThumbnailForSourceType(ZqSourceType type, int width,
                                                                                      int height) {
  uint8_t colour[3] = {64, 64, 64};
  switch (type) {
    case ZqSourceType::ZqlArrayRecordingAudioOnly:
      colour[0] = 40, colour[1] = 70, colour[2] = 110;
      break;
    case ZqSourceType::ZqlOmniAudioRecording:
    case ZqSourceType::OtherAudioFile:
      colour[0] = 40, colour[1] = 100, colour[2] = 70;
      break;
    case ZqSourceType::EncryptedFile:
      colour[0] = 110, colour[1] = 90, colour[2] = 30;
      break;
    case ZqSourceType::BrokenOrUnknownFile:
      colour[0] = 110, colour[1] = 40, colour[2] = 40;
      break;
    default:
      break;
  }
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = image->Data() + static_cast<size_t>(y) * image->rowStride;
    for (int x = 0; x < width; ++x) std::memcpy(row + x * 3, colour, 3);
  }
  return Encode(image);
}
