#pragma once

// What the sources of RecordingArchive share: its private state types and small helpers.

#include <core/recording/format/ZqRecordingDecryption.h>
#include <core/recording/format/ZqSourceFile.h>
#include <core/storage/archive/RecordingArchive.h>

#include <zqf/crypto/ZqHashTypes.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/signal/ZqSignal.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class ZqCryptoValue;

struct RecordingArchive::HashCalculationState {
  bool finished = false;
  bool cancelRequested = false;
  std::shared_ptr<ZqCryptoValue> digest;
  std::string folderHash;
  double progress = 0.0;
  std::string typeName;
  std::map<ZqHashTypes, std::shared_ptr<ZqCryptoValue>> results;
  // For a recording with a hash chain: the user's words for each part that does not match it
  // (empty when every part does); none when there is no chain to check.
  std::optional<std::vector<std::string>> hashChainDamage;
};

struct RecordingArchive::Signals {
  ZqSignal<void()> update;
  ZqSignal<void(const ZqSourceFile&)> willBeDeleted;
  ZqSignal<void(const ZqSourceFile&)> willBeTruncated;
  ZqSignal<void(double)> indexUpdate;
};

namespace recording_archive_detail {

inline std::string Clean(const std::string& path) { return ZqFileSystemUtils::GetCleanPath(path).string(); }

// A password callback that refuses with the text: the archive opens no encrypted recording.
inline ZqPasswordOrDecryptionKey RefusingPassword(const char* text) {
  return ZqPasswordCallback([text](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
    throw std::runtime_error(text);
  });
}

// Whether `path` equals `folder` or lies below it, compared by whole path components.
inline bool IsInFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

}  // namespace recording_archive_detail
