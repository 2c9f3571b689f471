#include <core/stream/block/InputStreamGroup.h>

#include <core/stream/block/BlockInputStream.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <exception>

namespace {

// The text under key, or fallback when the key is missing; a value of another kind throws.
std::string TextOr(const ZqKeyValueList& attributes, const char* key, const char* fallback) {
  return attributes.HasKey(key) ? attributes.Get(key).GetString() : std::string(fallback);
}

std::string CameraName(const ZqKeyValueList& attributes, const char* nameKey, const char* addressKey) {
  return TextOr(attributes, nameKey, "Network camera") + " at " + TextOr(attributes, addressKey, "unknown address");
}

// A stream without a readable "Type" matches no type: the lookups never throw.
bool HasType(const BlockInputStream& stream, const std::string& streamType) {
  try {
    return stream.GetType() == streamType;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void InputStreamGroup::SetGroupIndex(uint64_t groupIndex) {
  mGroupIndex = groupIndex;
  for (const auto& stream : GetBlockInputStreams()) {
    stream->SetGroupIndex(groupIndex);
  }
}

uint64_t InputStreamGroup::GetGroupIndex() const { return mGroupIndex; }

std::string InputStreamGroup::GetType() const { return GetInputStreamGroupAttributes().Get("Type").GetString(); }

std::string InputStreamGroup::GetShortName() const {
  std::vector<ZqKeyValueList> streamAttributes;
  for (const auto& stream : GetBlockInputStreams()) {
    streamAttributes.push_back(stream->GetBlockInputStreamAttributes());
  }
  return GetShortNameFromAttributes(GetInputStreamGroupAttributes(), streamAttributes);
}

std::string InputStreamGroup::GetShortNameFromAttributes(const ZqKeyValueList& groupAttributes,
                                                         const std::vector<ZqKeyValueList>& streamAttributes) {
  const std::string& type = groupAttributes.Get("Type").GetString();
  if (type == "OmniAudio") {
    return "MWZ-" + (groupAttributes.HasKey("SerialNumber") ? groupAttributes.Get("SerialNumber").ConvertToString()
                                                            : std::string("UNKNOWN"));
  }
  if (type == "ExternalVideoFeed") {
    if (!groupAttributes.HasKey("CameraIdentifier") && !groupAttributes.HasKey("CameraName")) {
      for (const auto& stream : streamAttributes) {
        if (TextOr(stream, "Type", "") == "VideoStream") {
          return CameraName(stream, "CameraName", "CameraAddress");
        }
      }
    }
    return CameraName(groupAttributes, "CameraName", "CameraIdentifier");
  }
  if (type == "MicrophoneArray") {
    return TextOr(groupAttributes, "ArraySerial", "Unknown mic array");
  }
  return "Unknown source";
}

std::shared_ptr<BlockInputStream> InputStreamGroup::GetFirstBlockInputStreamOfType(
    const std::string& streamType) const {
  for (auto& stream : GetBlockInputStreams()) {
    if (HasType(*stream, streamType)) {
      return stream;
    }
  }
  return nullptr;
}

std::vector<std::shared_ptr<BlockInputStream>> InputStreamGroup::GetBlockInputStreamsOfType(
    const std::string& streamType) const {
  std::vector<std::shared_ptr<BlockInputStream>> streams;
  for (auto& stream : GetBlockInputStreams()) {
    if (HasType(*stream, streamType)) {
      streams.push_back(stream);
    }
  }
  return streams;
}

std::shared_ptr<BlockInputStream> InputStreamGroup::GetBlockInputStreamOfTypeAndIndex(const std::string& streamType,
                                                                                      uint64_t index) const {
  auto streams = GetBlockInputStreamsOfType(streamType);
  return index < streams.size() ? streams[index] : nullptr;
}
