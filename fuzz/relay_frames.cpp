// Feeds arbitrary bytes to the reader of the stream relay: as the metadata message, as a
// control event, and as a block or selection frame of a fixed two-group relay. A frame that
// decodes must hold a payload inside the message and name a stream of the relay.
#include <core/storage/remote/StreamRelayProtocol.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <exception>
#include <string>

namespace {

const streamrelay::Metadata& Relay() {
  static const streamrelay::Metadata metadata = streamrelay::ParseMetadata(
      R"({"version":"1.0.0","streamGroupCount":2,"sourceAttributes":{},"streamGroups":[)"
      R"({"streamCount":3,"groupMetaData":{},"streams":[{"Type":"ArrayAudio"},{"Type":"ArrayAudio"},{"Type":"Audio"}]},)"
      R"({"streamCount":2,"groupMetaData":{},"streams":[{"Type":"VideoStream"},{"Type":"ArraySensor"}]}]})");
  return metadata;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    streamrelay::ParseMetadata(text);
  } catch (const std::exception&) {
  }
  try {
    streamrelay::ParseControlEvent(text);
  } catch (const std::exception&) {
  }
  const auto message = ZqHeapDataBlock::CreateByCopyingData(data, size);
  try {
    const streamrelay::Frame frame = streamrelay::DecodeFrame(message, *Relay().section);
    const auto* begin = static_cast<const uint8_t*>(message->Data());
    const auto* payload = static_cast<const uint8_t*>(frame.block.data->Data());
    if (frame.block.data->Size() == 0 || payload < begin || payload + frame.block.data->Size() > begin + size) {
      __builtin_trap();
    }
    if (Relay().section->FindStreamMetaData(frame.streamBlockIdentifier) == nullptr) __builtin_trap();
  } catch (const std::exception&) {
  }
  return 0;
}
