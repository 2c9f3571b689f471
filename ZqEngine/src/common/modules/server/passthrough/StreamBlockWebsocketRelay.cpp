#include <modules/server/passthrough/StreamBlockWebsocketRelay.h>

#include <core/engine/ZqPolicyManager.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqVariLengthUint.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kArrayAudio = "ArrayAudio";
constexpr const char* kVideo = "VideoStream";

enum class Payload { Bytes, Silence, Dropped };

Payload ChoosePayload(const std::string& type, const ZqPolicyManager* policies, bool recordingOrExporting) {
  if (policies == nullptr) return Payload::Bytes;
  if (type == kArrayAudio) {
    switch (policies->GetLiveAudioPolicy()) {
      case ZqPolicyManager::Off:
        return Payload::Silence;
      case ZqPolicyManager::OnlyWhileRecording:
        return recordingOrExporting ? Payload::Bytes : Payload::Silence;
      case ZqPolicyManager::OnlyWhileNotRecording:
        return recordingOrExporting ? Payload::Silence : Payload::Bytes;
      default:
        return Payload::Bytes;
    }
  }
  if (type == kVideo) {
    switch (policies->GetLiveVideoPolicy()) {
      case ZqPolicyManager::Off:
        return Payload::Dropped;
      case ZqPolicyManager::OnlyWhileRecording:
        return recordingOrExporting ? Payload::Bytes : Payload::Dropped;
      default:
        return Payload::Bytes;
    }
  }
  return Payload::Bytes;
}

}  // namespace

StreamBlockWebsocketRelay::StreamBlockWebsocketRelay(Sink sink, const MetaDataSection_4_X& section,
                                                     std::shared_ptr<BlockInputStream> stream,
                                                     const ZqPolicyManager* policies)
    : mSink(std::move(sink)), mSection(section), mStream(std::move(stream)), mPolicies(policies) {
  if (!mStream) throw std::invalid_argument("StreamBlockWebsocketRelay: no stream");
}

StreamBlockWebsocketRelay::~StreamBlockWebsocketRelay() {
  if (mSubscribed) mStream->RemoveConsumer(*this);
}

void StreamBlockWebsocketRelay::Subscribe() {
  mStream->AddConsumer(*this, mStream->GetType() == kArrayAudio ? BlockInputStream::Direct : BlockInputStream::Lossy);
  mSubscribed = true;
}

void StreamBlockWebsocketRelay::DataReady(std::shared_ptr<StreamDataBlock> block) {
  static constexpr const char* kSignature = "virtual void StreamBlockWebsocketRelay::DataReady(StreamDataBlockPtr)";
  try {
    if (!block) throw std::invalid_argument("no block");
    const Payload payload = ChoosePayload(mStream->GetType(), mPolicies, mRecording.load() || mExporting.load());
    if (payload == Payload::Dropped) return;
    const auto metadata = mSection.GetStreamMetaData(block->GetStreamIdentifier());
    if (!metadata) throw std::runtime_error("no stream metadata for the block's stream");
    const uint64_t size = block->GetSize();
    uint8_t header[8 + 8 + 8];
    int length = ZqVariLengthUint::Encode(metadata->GetStreamBlockIdentifier(), header);
    const auto time = static_cast<uint64_t>(block->GetSampleTimestamp().GetNanoSeconds());
    for (int i = 0; i < 8; ++i) header[length++] = static_cast<uint8_t>(time >> (8 * i));
    length += ZqVariLengthUint::Encode(static_cast<long long>(size), header + length);
    auto frame = ZqHeapDataBlock::Create(static_cast<unsigned long>(length + size));
    auto* bytes = static_cast<uint8_t*>(frame->Data());
    std::memcpy(bytes, header, static_cast<size_t>(length));
    if (payload == Payload::Silence) {
      std::memset(bytes + length, 0, size);
    } else if (size > 0) {
      std::memcpy(bytes + length, block->GetRawData(), size);
    }
    mSink(std::move(frame));
  } catch (const std::exception& e) {
    ZqPrintMessage("%s : %s", kSignature, e.what());
  }
}
