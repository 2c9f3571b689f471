#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class ISVCDecoder;
class YUVImage;
class ZqDataBlock;

// Decodes H.264 video blocks (Annex B, one coded picture per block) with OpenH264. It keeps the
// registered blocks that are not decoded yet, from an IDR picture on and across later IDR
// pictures, so that blocks registered ahead of their decoding all decode in order, and a later
// picture can be decoded after a jump (from the last IDR picture before it). After a lost block
// or a decoding failure it decodes nothing until an IDR picture, buffered or registered later.
// It keeps at most a given number of blocks and of their bytes: a block that would pass either
// limit first pushes out the oldest buffered groups of pictures, and counts as lost (its group
// is dropped, with a log line) when its own group alone passes the limit. All operations lock;
// blocks may be registered and decoded from different threads.
class H264Decoder {
 public:
  // 1024 blocks are 41 seconds of a 25 frames per second stream; 128 MB hold that many blocks
  // of 1 MB, several times the size of a coded 4K picture.
  static constexpr size_t kMaxBufferedBlocks = 1024;
  static constexpr uint64_t kMaxBufferedBytes = uint64_t{128} << 20;

  // OpenH264's decoder is made for the first picture decoded; DecodeToYUVImage throws
  // std::runtime_error when OpenH264 cannot create or initialise it.
  explicit H264Decoder(size_t maxBufferedBlocks = kMaxBufferedBlocks, uint64_t maxBufferedBytes = kMaxBufferedBytes);
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Records a block in arrival order; `continuous` is false when it does not follow the block
  // registered before (a jump or a new start), which drops every buffered block.
  void RegisterBlock(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block, bool continuous);

  // The 4:2:0 picture of `block` registered under `timestamp`, decoding the earlier blocks from
  // the last IDR picture before it first (earlier ones are dropped undecoded); an empty pointer
  // while waiting for an IDR picture, for a timestamp not registered or already passed, and when
  // decoding fails (the decoder then goes on from the next IDR picture).
  std::shared_ptr<const YUVImage> DecodeToYUVImage(const ZqTimestamp& timestamp,
                                                   std::shared_ptr<const ZqDataBlock> block);

  // What a block holds: an IDR picture, another coded picture, or no slice.
  enum FrameType { IdrPicture = 0, OtherPicture = 1, NoSlice = 2 };
  static FrameType GetFrameType(std::shared_ptr<const ZqDataBlock> block);

 private:
  struct Buffered {
    std::shared_ptr<const ZqDataBlock> block;
    bool idr = false;
  };
  using Blocks = std::map<ZqTimestamp, Buffered>;

  void DropGroup();
  // Drops the blocks before the first buffered IDR picture; all, waiting for an IDR picture,
  // when none is buffered.
  void DropUntilNextIdr();
  // Drops the blocks before the last IDR picture at or before `timestamp`.
  void SkipToLastIdrUpTo(const ZqTimestamp& timestamp);
  struct Totals {
    size_t blocks;
    uint64_t bytes;
  };
  // The buffer's totals once `size` bytes are stored under `timestamp`.
  Totals TotalsWith(const ZqTimestamp& timestamp, uint64_t size) const;
  bool Fits(const Totals& totals) const;
  void Store(const ZqTimestamp& timestamp, std::shared_ptr<const ZqDataBlock> block, bool idr);
  void Erase(Blocks::iterator entry);

  const size_t mMaxBlocks;
  const uint64_t mMaxBytes;
  std::mutex mLock;
  Blocks mBlocks;
  uint64_t mBufferedBytes = 0;
  std::unique_ptr<ISVCDecoder, void (*)(ISVCDecoder*)> mDecoder;
  bool mWaitingForIdr = true;
};

// Destroys an OpenH264 decoder instance.
void WelsDestroyDecoderWrapper(ISVCDecoder* decoder);
