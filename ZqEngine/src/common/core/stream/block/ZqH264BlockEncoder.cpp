#include <core/stream/block/ZqH264BlockEncoder.h>

#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/codec/H264Encoder.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <utility>

namespace {

// Rate-control mode 2: anything but quality (0) and bit rate (1) turns rate control off.
constexpr int32_t kRateControlOff = 2;
// The encoder's base parameter set.
constexpr int32_t kBasePacketization = 0;

// Whether `time` lies strictly more than the key-frame interval after `reference`; exact over
// the whole nanosecond range (an earlier time never does).
bool MoreThanAKeyFrameIntervalAfter(const ZqTimestamp& time, const ZqTimestamp& reference) {
  const long long t = time.GetNanoSeconds();
  const long long r = reference.GetNanoSeconds();
  return t > r && static_cast<unsigned long long>(t) - static_cast<unsigned long long>(r) >
                      static_cast<unsigned long long>(ZqH264BlockEncoder::kKeyFrameIntervalNs);
}

}  // namespace

ZqH264BlockEncoder::ZqH264BlockEncoder(const BlockSourceFormat::FormatType& sourceFormat, float frameRate)
    : mFrameRate(frameRate), mSourceDecoder(VideoBlockDecoder::CreateForFormat(sourceFormat)) {}

ZqH264BlockEncoder::~ZqH264BlockEncoder() = default;

void ZqH264BlockEncoder::Inititalize() {
  const H264Encoder::Options options{ZqSize2<int>(mFrameWidth, mFrameHeight), mFrameRate, kRateControlOff,
                                     kTargetBitrate, kBasePacketization};
  // Release the previous encoder only once the new one exists: a refusal leaves it in place.
  auto encoder = std::make_unique<H264Encoder>(options);
  mEncoder = std::move(encoder);
}

std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqH264BlockEncoder::EncodeBlock(
    const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block) {
  // A video block decoder is told of every frame once, in stream order, before it decodes it;
  // JPEG's ignores that, an H.264 source's needs it.
  const StreamEvent continuing{StreamEvent::Continuing};
  mSourceDecoder->RegistrerBlock(timestamp, block, continuing);
  const auto decoded = mSourceDecoder->DecodeToYUVImage(timestamp, std::move(block), continuing);
  if (!decoded) {
    // No picture for this frame (an H.264 source before its first IDR picture): nothing to
    // encode.
    return std::nullopt;
  }
  const auto image = decoded->GetWithSubsampling(YUVImage::YUV_420);

  if (!mEncoder) {
    mFrameWidth = static_cast<int32_t>(image->GetWidth());
    mFrameHeight = static_cast<int32_t>(image->GetHeight());
    mLastForcedKeyFrame = timestamp;
    Inititalize();
  }

  if (MoreThanAKeyFrameIntervalAfter(timestamp, mLastForcedKeyFrame)) {
    mEncoder->ForceIdrFrame();
    mLastForcedKeyFrame = timestamp;
  }

  std::shared_ptr<const ZqDataBlock> bytes = mEncoder->Encode(*image, timestamp);
  if (!bytes || bytes->Size() == 0) {
    return std::nullopt;
  }
  return EncodedBlock{timestamp, std::move(bytes)};
}

std::optional<ZqBlockStreamEncoder::EncodedBlock> ZqH264BlockEncoder::Close() { return std::nullopt; }
