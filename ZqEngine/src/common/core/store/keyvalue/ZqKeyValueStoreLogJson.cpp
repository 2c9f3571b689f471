#include <core/store/keyvalue/ZqKeyValueStoreLogJson.h>

#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <cstdio>

ZqKeyValueStoreLogJson::ZqKeyValueStoreLogJson(const std::filesystem::path& folder, const std::string& namePrefix)
    : ZqKeyValueStoreLogJson(folder, namePrefix, SizeLimits()) {}

ZqKeyValueStoreLogJson::ZqKeyValueStoreLogJson(const std::filesystem::path& folder, const std::string& namePrefix,
                                               SizeLimits limits)
    : mFolder(folder), mNamePrefix(namePrefix), mLimits(limits) {
  // The logged lists are the user's, as the store's are.
  ZqFileSystemUtils::CreatePrivateFolder(mFolder);
  for (const FileInfo& file : ListLogFiles()) mClosedSize += file.size;
}

ZqKeyValueStoreLogJson::~ZqKeyValueStoreLogJson() {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    EndFile();
  } catch (const std::exception&) {
    // The file keeps what was written; an unclosed array is what an abrupt end leaves too.
  }
}

std::vector<ZqKeyValueStoreLogJson::FileInfo> ZqKeyValueStoreLogJson::ListLogFiles() const {
  std::vector<FileInfo> files;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(mFolder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.size() < mNamePrefix.size() + 5 || name.compare(0, mNamePrefix.size(), mNamePrefix) != 0 ||
        name.compare(name.size() - 5, 5, ".json") != 0) {
      continue;
    }
    files.push_back(FileInfo{entry.path(), static_cast<int64_t>(entry.file_size())});
  }
  return files;
}

void ZqKeyValueStoreLogJson::EndFile() {
  // Whatever fails here, no file is open afterwards.
  std::unique_ptr<ZqJsonWriter> writer = std::move(mCurrentWriter);
  std::shared_ptr<ZqIoStream> file = std::move(mCurrentFile);
  if (writer) {
    writer->EndArray();
    mClosedSize += file->GetWritePosition();
    writer->Close();
  }
}

void ZqKeyValueStoreLogJson::AbandonFile() {
  std::unique_ptr<ZqJsonWriter> writer = std::move(mCurrentWriter);
  std::shared_ptr<ZqIoStream> file = std::move(mCurrentFile);
  if (file) mClosedSize += file->GetWritePosition();
}

void ZqKeyValueStoreLogJson::BeginFile(const std::string& namePrefix, const ZqTimestamp& timestamp) {
  EndFile();
  // Names carry whole seconds: a file begun in the same second as an earlier one gets a
  // numbered name that sorts after it, never the earlier file's name.
  const std::string stem = namePrefix + "-" + timestamp.ToFileNameFriendlyUtcString(0);
  std::filesystem::path path = mFolder / (stem + ".json");
  for (int number = 1; std::filesystem::exists(path); ++number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%04d", number);
    path = mFolder / (stem + suffix + ".json");
  }
  ZqFileSystemUtils::CreatePrivateFile(path);
  mCurrentFile = ZqFileIoStream::Open(path, ZqStream::WriteTruncate);
  mCurrentWriter = std::make_unique<ZqJsonWriter>(mCurrentFile, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  mCurrentWriter->StartArray();
}

void ZqKeyValueStoreLogJson::WriteEntry(const ZqTimestamp& timestamp, const std::string& key,
                                        const ZqKeyValueList& value) {
  ZqKeyValueList entry;
  entry.Add({"time", timestamp.ToIso8601(3)});
  entry.Add({"key", key});
  entry.Add({"value", value});
  mCurrentWriter->WriteValue(ZqValue(std::move(entry)));
}

void ZqKeyValueStoreLogJson::LogEntry(const std::string& key, const ZqKeyValueList& value) {
  const ZqTimestamp now = ZqTimestamp::Now();
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mCurrentWriter) BeginFile(mNamePrefix, now);
  try {
    WriteEntry(now, key, value);
  } catch (...) {
    // The writer is left inside the failed entry; later entries go to a new file rather than
    // into the middle of this one.
    AbandonFile();
    throw;
  }
  if (mCurrentFile->GetWritePosition() >= mLimits.fileSizeLimit) BeginFile(mNamePrefix, now);
  if (mClosedSize + mCurrentFile->GetWritePosition() >= mLimits.totalSizeLimit) {
    EndFile();
    DeleteOldLogFiles();
  }
}

void ZqKeyValueStoreLogJson::DeleteOldLogFiles() {
  std::vector<FileInfo> files = ListLogFiles();
  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path.string() < b.path.string(); });
  // Count from what is on disk: files removed or changed by others would otherwise keep the
  // count above the threshold for good.
  mClosedSize = 0;
  for (const FileInfo& file : files) mClosedSize += file.size;
  const int64_t threshold = static_cast<int64_t>(0.9 * static_cast<double>(mLimits.totalSizeLimit));
  for (const FileInfo& file : files) {
    if (mClosedSize <= threshold) break;
    std::filesystem::remove(file.path);
    mClosedSize -= file.size;
  }
}

int64_t ZqKeyValueStoreLogJson::LogSizeOnFileSystem() const {
  int64_t total = 0;
  for (const FileInfo& file : ListLogFiles()) total += file.size;
  return total;
}
