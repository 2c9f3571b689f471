/*
 * Decodes H.264 blocks into YUV images on demand with OpenH264. RegisterBlock() buffers blocks by
 * timestamp, and DecodeToYUVImage() first decodes the buffered blocks that precede the wanted one,
 * because pictures may refer to earlier ones. Buffering and decoding share one lock. After a gap,
 * an overflow or a decoding error with no later IDR picture buffered, blocks are refused until the
 * next IDR picture, which needs no earlier picture.
 */
#include <zqf/codec/H264Decoder.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <wels/codec_api.h>

#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// A created and initialised OpenH264 decoder.
std::unique_ptr<ISVCDecoder, void (*)(ISVCDecoder*)> CreateDecoder() {
  ISVCDecoder* created = nullptr;
  if (WelsCreateDecoder(&created) != 0 || created == nullptr) {
    throw std::runtime_error(std::string("H264Decoder::H264Decoder()") + " Failed to create decoder");
  }
  // Owned from here on, so a failed Initialize() below still destroys the decoder.
  std::unique_ptr<ISVCDecoder, void (*)(ISVCDecoder*)> decoder(created, WelsDestroyDecoderWrapper);
  SDecodingParam parameters;
  std::memset(&parameters, 0, sizeof(parameters));
  parameters.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // With concealment off, lost data shows up as an error state, which the callers use to drop the
  // damaged group, and not as a patched picture.
  parameters.eEcActiveIdc = ERROR_CON_DISABLE;
  if (decoder->Initialize(&parameters) != 0) {
    throw std::runtime_error(std::string("H264Decoder::H264Decoder()") + " Failed to inititalize decoder");
  }
  return decoder;
}

// Lists the names of the set bits for the log: state 0x12 has bits 1 and 4 and gives
// "dsRefLost,dsNoParamSets,". Bits above the sixth add nothing.
std::string StateNames(int state) {
  static constexpr const char* kNames[] = {"dsFramePending,", "dsRefLost,",     "dsBitstreamError,",
                                           "dsDepLayerLost,", "dsNoParamSets,", "dsDataErrorConcealed,"};
  std::string names;
  for (int bit = 0; bit < 6; ++bit) {
    if ((state & (1 << bit)) != 0) names += kNames[bit];
  }
  return names;
}

// Clears the outputs and decodes one block. A null block passes no data, which asks the decoder
// for a picture it still holds back. The planes point into the decoder's own memory, so copy them
// before the next call.
int DecodeBlock(ISVCDecoder& decoder, const ZqDataBlock* block, unsigned char* planes[3], SBufferInfo& info) {
  std::memset(&info, 0, sizeof(info));
  planes[0] = planes[1] = planes[2] = nullptr;
  const auto* bytes = block != nullptr ? static_cast<const unsigned char*>(block->Data()) : nullptr;
  const int size = block != nullptr ? static_cast<int>(block->Size()) : 0;
  return decoder.DecodeFrameNoDelay(bytes, size, planes, &info);
}

// Copies the visible part of each row and leaves out the stride padding: with stride 704 and width
// 640, 64 bytes per row are skipped. The target rows are planeWidth apart, with no padding of
// their own.
std::shared_ptr<ZqDataBlock> CopyPlane(const unsigned char* source, int stride, size_t width, size_t height,
                                       size_t planeWidth, size_t planeHeight) {
  auto plane = ZqHeapDataBlock::Create(planeWidth * planeHeight);
  // A plane larger than the picture has bytes that the loop does not reach. With width 5 and
  // planeWidth 6, the last byte of each row stays zero.
  if (planeWidth != width || planeHeight != height) {
    plane->Zero();
  }
  auto* target = static_cast<unsigned char*>(plane->Data());
  for (size_t row = 0; row < height; ++row) {
    std::memcpy(target + row * planeWidth, source + row * static_cast<size_t>(stride), width);
  }
  return plane;
}

}  // namespace

void WelsDestroyDecoderWrapper(ISVCDecoder* decoder) {
  if (decoder != nullptr) {
    WelsDestroyDecoder(decoder);
  }
}

// No decoder exists yet; the first decode creates it.
H264Decoder::H264Decoder(size_t maxBufferedBlocks, uint64_t maxBufferedBytes)
    : mMaxBlocks(maxBufferedBlocks), mMaxBytes(maxBufferedBytes), mDecoder(nullptr, WelsDestroyDecoderWrapper) {}

H264Decoder::~H264Decoder() {
  if (mDecoder) mDecoder->Uninitialize();
}

// Classifies a block by the last slice found in it. A null or empty block, or one with parameter
// sets only, gives NoSlice.
H264Decoder::FrameType H264Decoder::GetFrameType(std::shared_ptr<const ZqDataBlock> block) {
  const auto* bytes = block != nullptr ? static_cast<const uint8_t*>(block->Data()) : nullptr;
  const size_t size = block != nullptr ? static_cast<size_t>(block->Size()) : 0;
  FrameType type = NoSlice;
  bool sequenceParameters = false, pictureParameters = false, slice = false;
  // Each start code (00 00 00 01 or 00 00 01) is followed by the unit's header byte; the scan
  // goes on after that byte and ends with the data or once all three kinds have been seen.
  for (size_t i = 0; i + 3 <= size && !(sequenceParameters && pictureParameters && slice); ++i) {
    size_t header = 0;
    if (i + 4 <= size && bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 1) {
      header = i + 4;
    } else if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
      header = i + 3;
    } else {
      continue;
    }
    // A start code at the very end has no header byte to read; what was found so far stands.
    if (header >= size) {
      break;
    }
    // The low five bits hold the unit type: header 0x65 gives 5, an IDR slice, and 0x41 gives 1,
    // another slice. Types 7 and 8 are the sequence and picture parameter sets.
    switch (bytes[header] & 0x1F) {
      case 1:
        type = OtherPicture;
        slice = true;
        break;
      case 5:
        type = IdrPicture;
        slice = true;
        break;
      case 7:
        sequenceParameters = true;
        break;
      case 8:
        pictureParameters = true;
        break;
      default:
        break;
    }
    i = header;
  }
  return type;
}

// Empties the whole buffer, not just one group, and refuses further blocks until an IDR picture
// comes.
void H264Decoder::DropGroup() {
  mBlocks.clear();
  mBufferedBytes = 0;
  mWaitingForIdr = true;
}

// Drops blocks from the front up to the first buffered IDR picture. If there is none, it falls
// back to DropGroup() and the wait for a new one.
void H264Decoder::DropUntilNextIdr() {
  auto from = mBlocks.begin();
  while (from != mBlocks.end() && !from->second.idr) ++from;
  if (from == mBlocks.end()) {
    DropGroup();
    return;
  }
  while (mBlocks.begin() != from) Erase(mBlocks.begin());
}

// Spares needless decoding. With IDR pictures at 1 and 3 and others at 2 and 4, a request for 4
// erases 1 and 2 and starts at 3. Without an IDR picture up to the timestamp, nothing is erased,
// as the decoder may already hold the earlier pictures.
void H264Decoder::SkipToLastIdrUpTo(const ZqTimestamp& timestamp) {
  auto last = mBlocks.end();
  for (auto entry = mBlocks.begin(); entry != mBlocks.end() && !(timestamp < entry->first); ++entry) {
    if (entry->second.idr) last = entry;
  }
  if (last == mBlocks.end()) return;
  while (mBlocks.begin() != last) Erase(mBlocks.begin());
}

// Works out the totals as if the block were stored, without storing it. A block with a known
// timestamp replaces the old one: 3 blocks of 900 bytes, with 200 replaced by 300, give 3 blocks
// and 1000 bytes.
H264Decoder::Totals H264Decoder::TotalsWith(const ZqTimestamp& timestamp, uint64_t size) const {
  const auto existing = mBlocks.find(timestamp);
  if (existing == mBlocks.end()) {
    return Totals{mBlocks.size() + 1, mBufferedBytes + size};
  }
  const uint64_t replaced = existing->second.block != nullptr ? existing->second.block->Size() : 0;
  return Totals{mBlocks.size(), mBufferedBytes - replaced + size};
}

bool H264Decoder::Fits(const Totals& totals) const { return totals.blocks <= mMaxBlocks && totals.bytes <= mMaxBytes; }

void H264Decoder::Store(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block, bool idr) {
  const uint64_t size = block != nullptr ? block->Size() : 0;
  // When full, the oldest groups of pictures go first, undecoded; an IDR picture starts a group
  // of its own, so it may push out every buffered block.
  while (!mBlocks.empty() && !Fits(TotalsWith(timestamp, size))) {
    auto next = std::next(mBlocks.begin());
    while (next != mBlocks.end() && !next->second.idr) ++next;
    // Only one group is left and the new block belongs to it, so evicting that group would leave
    // the block without its references. With a limit of 4 and an IDR picture plus three others
    // buffered, a fifth non-IDR block ends here, and everything is dropped below.
    if (next == mBlocks.end() && !idr) break;
    while (mBlocks.begin() != next) Erase(mBlocks.begin());
  }
  // Computed again, as the loop may have evicted blocks. An IDR picture that exceeds the byte
  // limit by itself fails here even with an empty buffer.
  const Totals totals = TotalsWith(timestamp, size);
  if (!Fits(totals)) {
    ZqPrintMessage("%s %s Too many blocks buffered (%zu blocks, %llu bytes), need to wait for new IDR.",
                   "void H264Decoder::RegisterBlock(const ZqTimestamp &, std::shared_ptr<const ZqDataBlock>, bool)",
                   timestamp.GetFormattedString(3, false, false).c_str(), totals.blocks,
                   static_cast<unsigned long long>(totals.bytes));
    DropGroup();
    return;
  }
  mBufferedBytes = totals.bytes;
  mBlocks[timestamp] = Buffered{std::move(block), idr};
}

// Blocks that leave one by one go through here, so that mBufferedBytes stays the sum of the
// buffered sizes.
void H264Decoder::Erase(Blocks::iterator entry) {
  mBufferedBytes -= entry->second.block != nullptr ? entry->second.block->Size() : 0;
  mBlocks.erase(entry);
}

void H264Decoder::RegisterBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block,
                                bool continuous) {
  // Scanned before locking, since it touches only the block and no member.
  const FrameType type = GetFrameType(block);
  std::lock_guard<std::mutex> lock(mLock);
  // After a gap, the buffered blocks and the new one no longer form a chain, so even this block is
  // kept only if it is an IDR picture.
  if (!continuous) {
    DropGroup();
  }
  if (type == IdrPicture) {
    // Cleared before Store(), which may set it again when the picture does not fit.
    mWaitingForIdr = false;
    Store(timestamp, std::move(block), true);
  } else if (!mWaitingForIdr) {
    Store(timestamp, std::move(block), false);
  }
}

// Returns the picture for a registered timestamp, or null if it is not buffered, its group was
// lost or no picture came out. The request uses up the buffered entry and all earlier ones, so a
// second request for the same timestamp gives null unless it is registered again.
std::shared_ptr<const YUVImage> H264Decoder::DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                              std::shared_ptr<const ZqDataBlock> block) {
  std::lock_guard<std::mutex> lock(mLock);
  if (mWaitingForIdr || mBlocks.find(timestamp) == mBlocks.end()) {
    return nullptr;
  }
  SkipToLastIdrUpTo(timestamp);
  // Made for the first picture decoded: a stream whose blocks are only passed on (a selection
  // read for its blocks alone) never pays for it.
  if (!mDecoder) mDecoder = CreateDecoder();
  unsigned char* planes[3];
  SBufferInfo info;
  // A failure here loses the rest of its group: decoding goes on from the next IDR picture,
  // which may still lie before `timestamp`.
  while (!mBlocks.empty() && mBlocks.begin()->first < timestamp) {
    const int state = DecodeBlock(*mDecoder, mBlocks.begin()->second.block.get(), planes, info);
    Erase(mBlocks.begin());
    if (state != 0) {
      DropUntilNextIdr();
    }
  }
  // Looked up again, because an error in the loop may have dropped the wanted block along with its
  // group.
  const auto entry = mBlocks.find(timestamp);
  if (entry == mBlocks.end()) {
    return nullptr;
  }
  // The entry only confirms that the block is in sequence; the bytes decoded next are those passed
  // in by the caller.
  Erase(entry);
  int state = DecodeBlock(*mDecoder, block.get(), planes, info);
  if (state != 0) {
    ZqPrintMessage("%s %s Decode failed due to lost frame, need to wait for new IDR. Flags:%s",
                   "std::shared_ptr<const YUVImage> H264Decoder::DecodeToYUVImage(const ZqTimestamp &, "
                   "std::shared_ptr<const ZqDataBlock>)",
                   timestamp.GetFormattedString(3, false, false).c_str(), StateNames(state).c_str());
    DropUntilNextIdr();
    return nullptr;
  }
  // Status 1 means a picture is ready. Otherwise one more call without data asks for a delayed
  // picture before giving up.
  if (info.iBufferStatus != 1) {
    state = DecodeBlock(*mDecoder, nullptr, planes, info);
    if (state != 0 || info.iBufferStatus != 1) {
      return nullptr;
    }
  }
  const auto& picture = info.UsrData.sSystemBuffer;
  const size_t width = static_cast<size_t>(picture.iWidth);
  const size_t height = static_cast<size_t>(picture.iHeight);
  const size_t lumaWidth = YUVImage::GetLumaWidthForSubsampling(YUVImage::YUV_420, width);
  const size_t lumaHeight = YUVImage::GetLumaHeightForSubsampling(YUVImage::YUV_420, height);
  const size_t chromaWidth = YUVImage::GetChromaWidthForSubsampling(YUVImage::YUV_420, width);
  const size_t chromaHeight = YUVImage::GetChromaHeightForSubsampling(YUVImage::YUV_420, height);
  auto y = CopyPlane(planes[0], picture.iStride[0], width, height, lumaWidth, lumaHeight);
  // Both chroma planes share the second stride.
  auto u = CopyPlane(planes[1], picture.iStride[1], chromaWidth, chromaHeight, chromaWidth, chromaHeight);
  auto v = CopyPlane(planes[2], picture.iStride[1], chromaWidth, chromaHeight, chromaWidth, chromaHeight);
  return YUVImage::Create(y, u, v, picture.iWidth, picture.iHeight, YUVImage::YUV_420);
}
