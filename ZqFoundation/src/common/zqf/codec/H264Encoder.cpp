/*
 * Encodes YUV 4:2:0 pictures to H.264 with OpenH264. H264Encoder forwards each call to
 * H264EncoderImpl, which sets up the codec once and keeps its options. Both ways of encoding share
 * EncodePicture() for checking and encoding, then walk the resulting NAL units and copy them out,
 * either one block per unit or all joined in one block.
 */
#include <zqf/codec/H264Encoder.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "zqf/codec/H264EncoderImpl.h"

#include <wels/codec_api.h>

#include <cstring>
#include <stdexcept>

namespace {

// Values other than 0 and 1 turn rate control off and are not rejected.
RC_MODES RateControlMode(int32_t rateControl) {
  switch (rateControl) {
    case 0:
      return RC_QUALITY_MODE;
    case 1:
      return RC_BITRATE_MODE;
    default:
      return RC_OFF_MODE;
  }
}

// A template because the base and the extended parameter structs are separate types that share
// these field names.
template <typename Parameters>
void SetBaseParameters(Parameters& parameters, const H264Encoder::Options& options) {
  parameters.iUsageType = CAMERA_VIDEO_REAL_TIME;
  parameters.iPicWidth = options.size.width;
  parameters.iPicHeight = options.size.height;
  parameters.iTargetBitrate = options.targetBitrate;
  parameters.iRCMode = RateControlMode(options.rateControl);
  parameters.fMaxFrameRate = options.maxFrameRate;
}

// Encodes one picture; `info` then points to the codec's NAL units.
void EncodePicture(ISVCEncoder& encoder, const H264Encoder::Options& options, const YUVImage& image,
                   const ZqTimestamp& timestamp, SFrameBSInfo& info) {
  if (image.GetSubsampling() != YUVImage::YUV_420) {
    throw ZqException(ZqErrorKind::InvalidInput, "H.264 encoder input image must be using YUV420 subsampling");
  }
  // For 640x480 the checks below want at least 307200 bytes of luma and 76800 bytes in each chroma
  // plane. The products are formed in 64 bits, so large sizes do not overflow int.
  const int width = options.size.width;
  const int height = options.size.height;
  // The codec reads the planes at the configured size: a picture of another size would be
  // read past its end or misread.
  if (image.GetWidth() != static_cast<size_t>(width) || image.GetHeight() != static_cast<size_t>(height) ||
      image.GetY()->Size() < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) ||
      image.GetU()->Size() < static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height / 2) ||
      image.GetV()->Size() < static_cast<uint64_t>(width / 2) * static_cast<uint64_t>(height / 2)) {
    throw ZqException(ZqErrorKind::InvalidInput, "H.264 encoder input image must have the configured size " +
                                                     std::to_string(width) + "x" + std::to_string(height) + ", got " +
                                                     std::to_string(image.GetWidth()) + "x" +
                                                     std::to_string(image.GetHeight()));
  }
  // Describes the planes to the codec without copying them. The strides equal the plane widths, so
  // rows must be stored without padding.
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iColorFormat = videoFormatI420;
  picture.iStride[0] = width;
  picture.iStride[1] = width / 2;
  picture.iStride[2] = width / 2;
  picture.pData[0] = const_cast<unsigned char*>(static_cast<const unsigned char*>(image.GetY()->Data()));
  picture.pData[1] = const_cast<unsigned char*>(static_cast<const unsigned char*>(image.GetU()->Data()));
  picture.pData[2] = const_cast<unsigned char*>(static_cast<const unsigned char*>(image.GetV()->Data()));
  picture.iPicWidth = width;
  picture.iPicHeight = height;
  // The codec takes milliseconds: 1.5 seconds becomes 1500.
  picture.uiTimeStamp = static_cast<long long>(timestamp.GetSecondsSince1970() * 1000.0);

  std::memset(&info, 0, sizeof(info));
  if (encoder.EncodeFrame(&picture, &info) != 0) {
    throw std::runtime_error("Failed to encode YUV frame to H.264");
  }
}

// Calls visit(bytes, length) for each NAL unit of an encoded picture, in the codec's order.
template <typename Visit>
void ForEachNal(const SFrameBSInfo& info, Visit visit) {
  // A layer stores its units back to back and gives only their lengths, so each start is the sum
  // of the lengths before it: lengths 30 and 200 give offsets 0 and 30. The offset begins at zero
  // again for each layer, which has its own buffer. With no layers, visit is not called.
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& layerInfo = info.sLayerInfo[layer];
    size_t offset = 0;
    for (int nal = 0; nal < layerInfo.iNalCount; ++nal) {
      const auto length = static_cast<unsigned long>(layerInfo.pNalLengthInByte[nal]);
      visit(layerInfo.pBsBuf + offset, length);
      offset += length;
    }
  }
}

}  // namespace

// Creates and configures the codec. Packetization 0 uses the base parameters, 1 the extended ones,
// and other values throw.
H264EncoderImpl::H264EncoderImpl(const H264Encoder::Options& options) : mOptions(options) {
  if (WelsCreateSVCEncoder(&mEncoder) != 0 || mEncoder == nullptr) {
    throw std::runtime_error("Failed to create H.264 encoder");
  }
  try {
    if (options.packetization == 0) {
      SEncParamBase parameters;
      std::memset(&parameters, 0, sizeof(parameters));
      SetBaseParameters(parameters, options);
      if (mEncoder->Initialize(&parameters) != 0) {
        throw std::runtime_error("Failed to initialize H.264 encoder using base parameters");
      }
    } else if (options.packetization == 1) {
      SEncParamExt parameters;
      // Fills the whole struct, so it must come before the settings below, which it would
      // otherwise overwrite.
      mEncoder->GetDefaultParams(&parameters);
      SetBaseParameters(parameters, options);
      // These apply to packetization 1 only: pictures may be skipped to hold the bitrate, the
      // quantiser stays between 12 and 42, and the NAL size limit is set to 1200 bytes.
      parameters.bEnableFrameSkip = true;
      parameters.iMaxQp = 42;
      parameters.iMinQp = 12;
      parameters.uiMaxNalSize = 1200;
      if (mEncoder->InitializeExt(&parameters) != 0) {
        throw std::runtime_error("Failed to initialize H.264 encoder using extended parameters");
      }
    } else {
      throw ZqException(ZqErrorKind::InvalidInput, "Unknown H.264 encoder packetization method");
    }
    int format = videoFormatI420;
    if (mEncoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) {
      throw std::runtime_error("Failed to set correct data format");
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the encoder must be released here.
    mEncoder->Uninitialize();
    WelsDestroySVCEncoder(mEncoder);
    throw;
  }
}

H264EncoderImpl::~H264EncoderImpl() {
  mEncoder->Uninitialize();
  WelsDestroySVCEncoder(mEncoder);
}

// Returns one block per NAL unit in the codec's order, or an empty list if the codec produced
// none.
std::vector<std::shared_ptr<ZqDataBlock>> H264EncoderImpl::EncodeToNals(const YUVImage& image,
                                                                        const ZqTimestamp& timestamp) {
  SFrameBSInfo info;
  EncodePicture(*mEncoder, mOptions, image, timestamp, info);
  std::vector<std::shared_ptr<ZqDataBlock>> nals;
  ForEachNal(info, [&nals](const unsigned char* bytes, unsigned long length) {
    // Copied, because the bytes belong to the codec and do not outlast its next picture.
    nals.push_back(ZqHeapDataBlock::CreateByCopyingData(bytes, length));
  });
  return nals;
}

// Joins the NAL units of a picture in one block. The first pass adds up the lengths, so that the
// block can be allocated once at its exact size, and the second copies the bytes. Both passes must
// finish before the encoder is used again.
std::unique_ptr<ZqHeapDataBlock> H264EncoderImpl::Encode(const YUVImage& image, const ZqTimestamp& timestamp) {
  SFrameBSInfo info;
  EncodePicture(*mEncoder, mOptions, image, timestamp, info);
  unsigned long total = 0;
  ForEachNal(info, [&total](const unsigned char*, unsigned long length) { total += length; });
  auto block = std::make_unique<ZqHeapDataBlock>(total, std::nullopt);
  auto* target = static_cast<unsigned char*>(block->Data());
  ForEachNal(info, [&target](const unsigned char* bytes, unsigned long length) {
    std::memcpy(target, bytes, length);
    target += length;
  });
  return block;
}

// Makes the next encoded picture an IDR picture, from which a decoder can start afresh.
void H264EncoderImpl::ForceIdrFrame() { mEncoder->ForceIntraFrame(true, -1); }

void H264EncoderImpl::SetBitrateTarget(int bitsPerSecond) {
  SBitrateInfo bitrate;
  // The new rate is set for all spatial layers together, not for a single one.
  bitrate.iLayer = SPATIAL_LAYER_ALL;
  bitrate.iBitrate = bitsPerSecond;
  mEncoder->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
}

// Changes at run time whether the codec may leave pictures out; throws if it refuses.
void H264EncoderImpl::SetFrameSkip(bool allowed) {
  if (mEncoder->SetOption(ENCODER_OPTION_RC_FRAME_SKIP, &allowed) != 0) {
    throw std::runtime_error("The H.264 encoder refuses to change its frame skipping");
  }
}

H264Encoder::H264Encoder(const Options& options) : mImpl(std::make_unique<H264EncoderImpl>(options)) {}
H264Encoder::~H264Encoder() = default;

std::unique_ptr<ZqHeapDataBlock> H264Encoder::Encode(const YUVImage& image, const ZqTimestamp& timestamp) {
  return mImpl->Encode(image, timestamp);
}

std::vector<std::shared_ptr<ZqDataBlock>> H264Encoder::EncodeToNals(const YUVImage& image,
                                                                    const ZqTimestamp& timestamp) {
  return mImpl->EncodeToNals(image, timestamp);
}

void H264Encoder::ForceIdrFrame() { mImpl->ForceIdrFrame(); }
void H264Encoder::SetBitrateTarget(int bitsPerSecond) { mImpl->SetBitrateTarget(bitsPerSecond); }
void H264Encoder::SetFrameSkip(bool allowed) { mImpl->SetFrameSkip(allowed); }
