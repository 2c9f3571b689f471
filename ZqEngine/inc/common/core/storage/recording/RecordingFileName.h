#pragma once

#include <core/recording/format/FileVersion.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/time/ZqTimestamp.h>

#include <string>

// What the standard name of a finished recording file is made of.
struct FileNamingMetadata {
  ZqTimestamp start;
  ZqTimestamp end;
  StreamGroupSourceIdentifier sourceIdentifier;
  FileVersion version = FileVersion::Storage_Version_5_1;
};

// The identifier as it may stand in a file name: letters, digits, "-", "_" and "." are kept, every
// other byte ("/" included) becomes "_", so the name never leaves its folder.
std::string FileNameSafeIdentifier(const StreamGroupSourceIdentifier& identifier);

// "<now>[_<identifier>]<extension>", the time in its file-name form; the identifier only when
// not empty.
std::string CreateRecordingFileName(const StreamGroupSourceIdentifier& identifier, const std::string& extension);

// "<start>_to_<end>[_<identifier>]<extension of the version>".
std::string CalculateRecordingStandardFileName(const FileNamingMetadata& metadata, bool withSourceIdentifier);

// Whether the path names a recording in the format that can be read while it is written (4.1).
bool RecordingSupportsSimultaneousReadAndWrite(const std::string& path);
