/*
 * Produces JPEG previews for recordings, external movie files and source types that have a fixed
 * picture. A recording is sought to a fraction of its length and decoded block by block until one
 * gives an image, which is then reprojected to the requested size and encoded. Movies and source
 * types ignore the requested size and encode their picture as it comes. Named pictures come
 * through a process-wide lookup that ScopedPictureLookup installs and clears under a mutex.
 * Mostly, a missing picture shows up as a null result and not as an exception.
 */
#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <core/projection/MipMappedProjectionConverter.h>
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/BlockDecoder.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/codec/PngCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/movie/MovieFileProbe.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/stream/BlockSourceFormat.h>
#include <zqf/value/ZqValue.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

namespace {

constexpr float kZoom = 1.5f;
constexpr float kJpegQuality = 1.0f;
// The quality of the fixed pictures and of the movie files' pictures.
constexpr float kPictureJpegQuality = 0.9f;

constexpr const char* kDestroyedFilePicture = "destroyed-file-overlay";
constexpr const char* kOmniAudioPicture = "merrowRecPreview";

std::shared_ptr<JpegImage> Encode(const std::shared_ptr<const RawRgbImage>& image) {
  auto jpeg = std::make_shared<JpegImage>();
  jpeg->data = JpegCodec::EncodeRawToJpeg(image, kJpegQuality);
  return jpeg;
}

std::shared_ptr<JpegImage> EncodePicture(const std::shared_ptr<const RawRgbImage>& picture) {
  auto jpeg = std::make_shared<JpegImage>();
  jpeg->data = JpegCodec::EncodeRawToJpeg(picture, kPictureJpegQuality);
  return jpeg;
}

std::mutex& LookupMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared by the whole process; touch the returned reference only while holding LookupMutex.
MediaFileThumbnailGenerator::PictureLookup& Lookup() {
  static MediaFileThumbnailGenerator::PictureLookup lookup;
  return lookup;
}

// A picture as JPEG; null when there is none.
std::shared_ptr<JpegImage> EncodeIfAny(const std::shared_ptr<const RawRgbImage>& picture) {
  if (!picture || picture->size.width <= 0 || picture->size.height <= 0) {
    return nullptr;
  }
  return EncodePicture(picture);
}

// One of the application's pictures by name; null when it cannot be found or read.
std::shared_ptr<JpegImage> NamedPictureJpeg(const char* name) {
  MediaFileThumbnailGenerator::PictureLookup lookup;
  {
    // The lookup is copied under the lock and called after its release, so a slow callback does
    // not hold up other threads, and one that installs a lookup itself cannot deadlock on this
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(LookupMutex());
    lookup = Lookup();
  }
  if (!lookup) {
    return nullptr;
  }
  try {
    return EncodeIfAny(lookup(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// A PNG file as JPEG; null when it cannot be read.
std::shared_ptr<JpegImage> PictureFileJpeg(const std::filesystem::path& file) {
  try {
    // With an error code the file test reports false for a missing or unreachable path and does
    // not throw; the empty path from EncryptedPicturePath is turned away here too.
    std::error_code error;
    if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
      return nullptr;
    }
    return EncodeIfAny(
        PngCodec::DecodePngToRaw(ZqHeapDataBlock::CreateFromString(ZqIoUtils::GetFileContentAsString(file.string()))));
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Empty when the platform has no web interface folder.
std::filesystem::path EncryptedPicturePath() {
  try {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::WebUi) / "img" / "filebrowser" /
           "encryptedRecPreview.png";
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

MediaFileThumbnailGenerator::ScopedPictureLookup::ScopedPictureLookup(PictureLookup lookup) {
  std::lock_guard<std::mutex> lock(LookupMutex());
  Lookup() = std::move(lookup);
}

// Clears the lookup and does not bring back an earlier one, so scopes must not overlap. Afterwards
// NamedPictureJpeg returns null until another scope is opened.
MediaFileThumbnailGenerator::ScopedPictureLookup::~ScopedPictureLookup() {
  std::lock_guard<std::mutex> lock(LookupMutex());
  Lookup() = nullptr;
}

std::shared_ptr<JpegImage> MediaFileThumbnailGenerator::GenerateThumbnail(
    std::shared_ptr<MultiplexedInputStreams> recording, int width, int height, double position) {
  const ZqKeyValueList groupAttributes = recording->GetGroupAttributes(0);
  // The value type is checked before GetString, so a "Type" that is not a string counts as an
  // ordinary recording. The video is stream 0 of group 0 for an external feed and stream 1
  // otherwise.
  const bool externalFeed = groupAttributes.HasKey("Type") &&
                            groupAttributes.Get("Type").GetValueType() == ZqValue::ZqValueType::String &&
                            groupAttributes.Get("Type").GetString() == "ExternalVideoFeed";
  const StreamIdentifier video{0, externalFeed ? 0u : 1u};
  const ZqKeyValueList streamAttributes = recording->GetStreamAttributes(video);
  const auto decoder = VideoBlockDecoder::CreateForFormat(ZqlFileUtils::FormatFromStreamAttributes(streamAttributes));

  // Stays null when the stream carries no calibration, and the converter is then built without a
  // lens. A missing serial is passed on as an empty string.
  std::shared_ptr<const CameraLens> lens;
  if (streamAttributes.HasKey("CameraCalibration")) {
    const std::string serial =
        groupAttributes.HasKey("ArraySerial") ? groupAttributes.Get("ArraySerial").GetString() : std::string();
    lens = std::make_shared<const CameraLens>(streamAttributes.Get("CameraCalibration").GetKeyValueList(), serial);
  }
  MipMappedProjectionConverter converter(lens);

  const ZqTimestamp start = recording->GetStartTimestamp();
  const ZqTimestamp end = recording->GetEndTimestamp();
  // Position is a fraction of the time span: 0.25 in a recording of 40 s seeks to 10 s after its
  // start.
  const auto offset = static_cast<long long>(static_cast<double>((end - start).GetNanoSeconds()) * position);
  recording->SetReadPosition(ZqTimestamp(start.GetNanoSeconds() + offset));

  const StreamEvent event{StreamEvent::Continuing};
  // Skipped and undecodable blocks use up attempts as well, which bounds the work on a damaged
  // recording.
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = recording->ReadNextBlockOfStream(video);
    } catch (const ZqEndOfStreamException&) {
      // The end of the stream is treated like a null block and ends the search; other read errors
      // go on to the caller.
      block = nullptr;
    }
    if (!block) {
      ZqPrintWarning("No image blocks, aborting thumbnail creation");
      return nullptr;
    }
    if (!block->data || block->data->Size() > kMaxPayloadBytes) continue;
    const ZqTimestamp timestamp = block->blockIdentifier.sampleTimestamp;
    // Registration comes before decoding, and a block whose decoding fails has still been
    // registered when the next one is tried.
    decoder->RegistrerBlock(timestamp, block->data, event);
    std::shared_ptr<const RawRgbImage> picture;
    try {
      const auto yuv = decoder->DecodeToYUVImage(timestamp, block->data, event);
      if (yuv) picture = yuv->GetRgbImage();
    } catch (const std::exception&) {
      // A decoding error costs just this block; the loop moves on to the next.
      picture = nullptr;
    }
    if (!picture) continue;
    // Three bytes per pixel with no padding between rows: a width of 320 gives a stride of 960.
    auto thumbnail = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
    converter.SetPanAndZoom(0, 0, kZoom, ZqAngle<float>());
    converter.ReprojectToRectilinearImage(picture, thumbnail);
    return Encode(thumbnail);
  }
  return nullptr;
}

ExternalMovieThumbnail MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(std::string path, int /*width*/,
                                                                                      int /*height*/) {
  const MovieFileProbe::Summary movie = MovieFileProbe::Probe(path);
  ExternalMovieThumbnail result;
  result.durationInSeconds = static_cast<float>(movie.durationSeconds);
  result.thumbnail = movie.firstPicture ? EncodePicture(movie.firstPicture) : NamedPictureJpeg(kDestroyedFilePicture);
  return result;
}

std::shared_ptr<JpegImage> MediaFileThumbnailGenerator::GenericThumbnailForSourceType(ZqSourceType type, int /*width*/,
                                                                                      int /*height*/) {
  switch (type) {
    case ZqSourceType::EncryptedFile:
      return PictureFileJpeg(EncryptedPicturePath());
    case ZqSourceType::ZqlOmniAudioRecording:
      return NamedPictureJpeg(kOmniAudioPicture);
    default:
      // Null tells the caller that this type has no fixed picture.
      return nullptr;
  }
}
