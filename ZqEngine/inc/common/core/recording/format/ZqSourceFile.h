#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <string>

class ZqKeyValueList;

// The kind of a recording file; any other value counts as broken or unknown.
enum class ZqSourceType : int {
  ZqlArrayRecording = 1,
  ZqlArrayRecordingAudioOnly = 2,
  ZqlOmniAudioRecording = 3,
  ZqlCameraRecording = 4,
  OtherVideoFile = 5,
  OtherAudioFile = 6,
  BrokenOrUnknownFile = 7,
  EncryptedFile = 8,
};

// The descriptor of one recording file: its kind, the host and path it lies at, the unique
// identifier of the source device that recorded it, and its start, end and last-modified times.
// A plain copyable value with a fixed key-value list form (AsList), which is how it is stored
// in the recording index and passed in command replies and to remote clients.
//
// operator== compares path, identifier, start, end and last-modified time (not type or host);
// callers that look a recording up by its file alone compare filePath. operator< orders by
// start, then by end.
class ZqSourceFile {
 public:
  // Host: the local host name of the platform (ZqPlatform::GetHostname); other texts empty;
  // start and end ZqTimestamp::DistantPast(), last modified ZqTimestamp(); type broken or
  // unknown.
  ZqSourceFile();
  ZqSourceFile(ZqSourceType type, std::string host, std::string filePath, std::string uniqueIdentifier,
               ZqTimestamp start, ZqTimestamp end, ZqTimestamp lastModified);
  // From the list form. "type" (default "ZqlArrayRecording"), "host" (default the local host
  // name) and "lastModified" (default 0) may be absent; "filePath", "uniqueIdentifier",
  // "start" and "end" are required (std::invalid_argument "ZqKeyValueList::Get() Invalid key:
  // <key>"). A "type" that is none of the eight names throws std::out_of_range "bimap<>: invalid
  // key"; a value of the wrong kind throws the value accessor's error. Other keys are ignored.
  explicit ZqSourceFile(const ZqKeyValueList& list);

  // Seven entries in this order: "type" (its name), "host", "filePath", "uniqueIdentifier",
  // "start", "end", "lastModified". Throws std::out_of_range "bimap<>: invalid key" for a type
  // outside 1 to 8.
  ZqKeyValueList AsList() const;

  // The name of a type ("ZqlArrayRecording", ..., "EncryptedFile"); std::out_of_range
  // "bimap<>: invalid key" for a value outside 1 to 8.
  static std::string TypeName(ZqSourceType type);
  // The reverse; the same error for any other text (names are case-sensitive).
  static ZqSourceType TypeFromName(const std::string& name);

  ZqSourceType type = ZqSourceType::BrokenOrUnknownFile;
  std::string host;
  std::string filePath;
  std::string uniqueIdentifier;
  ZqTimestamp start = ZqTimestamp::DistantPast();
  ZqTimestamp end = ZqTimestamp::DistantPast();
  ZqTimestamp lastModified;

  bool operator==(const ZqSourceFile& other) const {
    return filePath == other.filePath && uniqueIdentifier == other.uniqueIdentifier && start == other.start &&
           end == other.end && lastModified == other.lastModified;
  }
  // By start, then by end.
  bool operator<(const ZqSourceFile& other) const {
    return start < other.start || (start == other.start && end < other.end);
  }
};
