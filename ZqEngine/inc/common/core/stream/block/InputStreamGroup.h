#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class BlockInputStream;
class ZqKeyValueList;

// The block input streams that one device offers as a unit (an array with its audio and sensor
// streams, a camera, a recorder), with the attributes that describe the device. The group index
// is the first number of the identifier of every stream of the group; 0 for a new group.
//
// The base keeps nothing but the group index: every lookup asks the concrete group for its
// streams again and works on that copy. Concrete groups guard their own streams and
// attributes; the lookups may then be called from any thread. Stream and group types are
// compared as whole, case-sensitive texts.
class InputStreamGroup {
 public:
  InputStreamGroup() = default;
  virtual ~InputStreamGroup() = default;

  InputStreamGroup(const InputStreamGroup&) = delete;
  InputStreamGroup& operator=(const InputStreamGroup&) = delete;

  // Describes the device; "Type" holds the group type ("MicrophoneArray", "ExternalVideoFeed",
  // "OmniAudio" or another text).
  virtual ZqKeyValueList GetInputStreamGroupAttributes() const = 0;
  // Stores the index, then moves every stream of GetBlockInputStreams() to it, in order (which
  // drops the streams' queued blocks and subscriptions, see BlockInputStream::SetGroupIndex).
  virtual void SetGroupIndex(uint64_t groupIndex);
  virtual uint64_t GetGroupIndex() const;
  // The group's streams in the group's own order.
  virtual std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const = 0;

  // The text of the attributes' "Type". Throws the key-value list's invalid-key error when it
  // is missing and the value's type error when it is no text.
  std::string GetType() const;
  // GetShortNameFromAttributes of the group attributes and the attributes of every stream.
  std::string GetShortName() const;
  // A short human-readable name of a group from its attributes and its streams' attributes:
  // "OmniAudio": "MWZ-" + "SerialNumber" as text ("UNKNOWN" when missing);
  // "ExternalVideoFeed": camera name + " at " + camera address, from the group's "CameraName"
  //   and "CameraIdentifier" when it has either, else from the first stream of "Type"
  //   "VideoStream" ("CameraName", "CameraAddress"), else "Network camera at unknown address";
  // "MicrophoneArray": "ArraySerial" ("Unknown mic array" when missing);
  // any other type: "Unknown source".
  // Throws as GetType, and the value's type error for a camera or serial entry, or a stream
  // "Type", that is present but no text.
  static std::string GetShortNameFromAttributes(const ZqKeyValueList& groupAttributes,
                                                const std::vector<ZqKeyValueList>& streamAttributes);

  // The lookups never throw; a stream whose "Type" cannot be read matches no type.
  // The first stream whose BlockInputStream::GetType() equals streamType, or empty.
  std::shared_ptr<BlockInputStream> GetFirstBlockInputStreamOfType(const std::string& streamType) const;
  // Every stream of that type, in the group's order.
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreamsOfType(const std::string& streamType) const;
  // The stream at index among the streams of that type, or empty when index is not below their
  // number.
  std::shared_ptr<BlockInputStream> GetBlockInputStreamOfTypeAndIndex(const std::string& streamType,
                                                                      uint64_t index) const;

 private:
  // Atomic so that a renumbering source and a reading consumer never tear it.
  std::atomic<uint64_t> mGroupIndex{0};
};
