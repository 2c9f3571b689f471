#pragma once

#include <core/recording/format/FileVersion.h>

#include <string>

// What the archive needs to know of a recording file before it indexes, recovers, deletes or
// cuts it.

// Whether the name ends in one of the recording formats' extensions.
bool HasRecordingExtension(const std::string& nameOrPath);
// Whether the recording asks for a password when it is opened; false for a recording that
// opens without one. Errors of opening pass out.
bool IsEncryptedRecording(const std::string& path);
// Whether the recording's format may be read while it is written.
bool RecordingSupportsReadWhileWriting(const std::string& path);
// Whether the recording's format can be cut at its start.
bool RecordingSupportsTruncation(const std::string& path);
// Renames the recording to its standard name (ZqlFileUtils::RenameRecordingToStandardName);
// returns the new path. Never replaces a file of that name: that throws std::runtime_error.
std::string RenameRecordingToStandardName(const std::string& path);
