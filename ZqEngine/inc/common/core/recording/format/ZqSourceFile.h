#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <string>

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
// A plain copyable value. Two descriptors denote the same recording when their file paths are
// equal (operator==); operator< orders by start, then by end.
class ZqSourceFile {
 public:
  // Host: the local host name of the platform (ZqPlatform::GetHostname); other texts empty;
  // start and end ZqTimestamp::DistantPast(), last modified ZqTimestamp(); type broken or
  // unknown.
  ZqSourceFile();
  ZqSourceFile(ZqSourceType type, std::string host, std::string filePath, std::string uniqueIdentifier,
               ZqTimestamp start, ZqTimestamp end, ZqTimestamp lastModified);

  ZqSourceType type = ZqSourceType::BrokenOrUnknownFile;
  std::string host;
  std::string filePath;
  std::string uniqueIdentifier;
  ZqTimestamp start = ZqTimestamp::DistantPast();
  ZqTimestamp end = ZqTimestamp::DistantPast();
  ZqTimestamp lastModified;

  // The file paths only.
  bool operator==(const ZqSourceFile& other) const { return filePath == other.filePath; }
  // By start, then by end.
  bool operator<(const ZqSourceFile& other) const {
    return start < other.start || (start == other.start && end < other.end);
  }
};
