#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>

#include <core/storage/location/RecordingMetadataManager.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>

namespace {

const std::string kRecordings = "recordings";

// A stored name is used only as a file in a partition's root folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

AutomaticRecordingManagerLogDb::Session ToSession(
    std::pair<std::string, AutomaticRecordingManagerLogDbImpl::RecordingEntry> record) {
  return {std::move(record.first),
          ScopedRecordingDescription{std::move(record.second.filePaths), record.second.start, record.second.end}};
}

}  // namespace

AutomaticRecordingManagerLogDbImpl::AutomaticRecordingManagerLogDbImpl(
    std::shared_ptr<RecordingMetadataManager> metadata, const std::filesystem::path& directory, Options options)
    : mMetadata(std::move(metadata)),
      mOptions(options),
      mEnv(Lmdb::Env::Create(directory,
                             {1, EstimateMapSize(options), Lmdb::EnvBase::Options::AssertHandler::MoveAside})),
      mRecordings(Lmdb::TimeseriesDatabase(Lmdb::Db(), 0, {})) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  // The surplus above a smaller maximum is dropped at opening; the metadata files of its
  // sessions stay where they are.
  mRecordings = decltype(mRecordings)::Open(txn, kRecordings, {options.maxCount});
  txn.Commit();
}

std::string AutomaticRecordingManagerLogDbImpl::MetadataFileName(const std::string& sessionId) {
  std::string name = sessionId + ".json";
  for (char& c : name) {
    if (std::string_view("/: ?\\*\"<>|").find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

uint64_t AutomaticRecordingManagerLogDbImpl::EstimateMapSize(Options options) {
  // A session identifier of 68 characters, shaped as the sessions name theirs.
  const std::string id = "Automatic recording session name " + std::string(9, 'x') + "_2020-11-10T14.36.23.00UTC";
  RecordingEntry sample{id + ".json", {std::string(117, 'p')}, ZqTimestamp::DistantPast(), ZqTimestamp::DistantPast()};
  const uint64_t size = Lmdb::ZqKvlConverter::Serialize(SerializeRecordingEntry(id, sample)).Size();
  return Lmdb::EnvBase::EstimateMapSize(options.maxCount * size);
}

ZqKeyValueList AutomaticRecordingManagerLogDbImpl::SerializeRecordingEntry(std::string sessionId,
                                                                           RecordingEntry entry) {
  ZqValueList recordings;
  for (auto& path : entry.filePaths) recordings.push_back(ZqValue(std::move(path)));
  return ZqKeyValueList{{"sessionId", ZqValue(std::move(sessionId))},
                        {"metadata", ZqValue(std::move(entry.metadataFile))},
                        {"recordings", ZqValue(std::move(recordings))},
                        {"startStamp", ZqValue(entry.start)},
                        {"endStamp", ZqValue(entry.end)}};
}

std::pair<std::string, AutomaticRecordingManagerLogDbImpl::RecordingEntry>
AutomaticRecordingManagerLogDbImpl::DeserializeRecordingEntry(ZqKeyValueList list) {
  RecordingEntry entry;
  entry.metadataFile = list.Get("metadata").GetString();
  for (const ZqValue& path : list.Get("recordings").GetValueList()) entry.filePaths.push_back(path.GetString());
  entry.start = list.Get("startStamp").GetTimeStamp();
  entry.end = list.Get("endStamp").GetTimeStamp();
  return {list.Get("sessionId").GetString(), std::move(entry)};
}

void AutomaticRecordingManagerLogDbImpl::AddLogEntry(const std::string& sessionId,
                                                     const ScopedRecordingDescription& description,
                                                     const ZqKeyValueList& metadata) {
  const std::string fileName = MetadataFileName(sessionId);
  const ZqHeapDataBlock record = Lmdb::ZqKvlConverter::Serialize(
      SerializeRecordingEntry(sessionId, {fileName, description.filePaths, description.start, description.end}));
  mMetadata->Store(fileName, metadata);
  try {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    // A full log drops its oldest sessions; their metadata files stay on disk.
    if (mRecordings.GetCount(txn) >= mRecordings.GetMaxCount() && mOptions.truncationCount > 0) {
      mRecordings.Truncate(txn, mOptions.truncationCount);
    }
    mRecordings.Append(txn, Lmdb::ZqKvlConverter::Convert(record));
    txn.Commit();
  } catch (...) {
    // No record names the document just written.
    try {
      mMetadata->Delete(fileName);
    } catch (const std::exception& error) {
      ZqPrintWarning("Automatic recording log: %s", error.what());
    }
    throw;
  }
}

std::vector<AutomaticRecordingManagerLogDb::Session> AutomaticRecordingManagerLogDbImpl::GetRecordings(
    const ZqTimestamp& from, const ZqTimestamp& to) const {
  std::vector<Session> sessions;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mRecordings.BackwardLoad(txn, [&](const ZqKeyValueList& value) {
    auto record = DeserializeRecordingEntry(value);
    if (!(record.second.end < from) && !(to < record.second.start)) sessions.push_back(ToSession(std::move(record)));
    return true;
  });
  std::reverse(sessions.begin(), sessions.end());
  return sessions;
}

std::vector<AutomaticRecordingManagerLogDb::Session> AutomaticRecordingManagerLogDbImpl::GetRecordings(
    unsigned long count) const {
  std::vector<Session> sessions;
  if (count == 0) return sessions;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mRecordings.BackwardLoad(txn, [&](const ZqKeyValueList& value) {
    sessions.push_back(ToSession(DeserializeRecordingEntry(value)));
    return sessions.size() < count;
  });
  std::reverse(sessions.begin(), sessions.end());
  return sessions;
}

std::vector<AutomaticRecordingManagerLogDb::Session> AutomaticRecordingManagerLogDbImpl::GetRecordings() const {
  std::vector<Session> sessions;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mRecordings.ForwardLoad(txn, [&](const ZqKeyValueList& value) {
    sessions.push_back(ToSession(DeserializeRecordingEntry(value)));
    return true;
  });
  return sessions;
}

AutomaticRecordingManagerLogDbImpl::RecordingEntry AutomaticRecordingManagerLogDbImpl::GetLogEntryInternal(
    const std::string& sessionId) const {
  std::optional<RecordingEntry> found;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mRecordings.BackwardLoad(txn, [&](const ZqKeyValueList& value) {
    auto record = DeserializeRecordingEntry(value);
    if (record.first != sessionId) return true;
    found = std::move(record.second);
    return false;
  });
  if (!found) throw AutomaticRecordingManagerLogDatabaseKeyError("Could not find session: " + sessionId);
  return std::move(*found);
}

ScopedRecordingDescription AutomaticRecordingManagerLogDbImpl::GetLogEntry(const std::string& sessionId) const {
  RecordingEntry entry = GetLogEntryInternal(sessionId);
  return {std::move(entry.filePaths), entry.start, entry.end};
}

std::filesystem::path AutomaticRecordingManagerLogDbImpl::GetMetadataFile(const std::string& sessionId) const {
  const RecordingEntry entry = GetLogEntryInternal(sessionId);
  if (!IsPlainFileName(entry.metadataFile)) {
    throw AutomaticRecordingManagerLogDatabaseKeyError("Invalid metadata file name of session: " + sessionId);
  }
  return mMetadata->GetFilePath(entry.metadataFile);
}

void AutomaticRecordingManagerLogDbImpl::DeleteMatching(const std::function<bool(const std::string&)>& matches) {
  std::set<std::string> names;
  {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    Lmdb::Cursor cursor = mRecordings.GetCursor(txn);
    cursor.SeekToFirst();
    while (cursor.Valid()) {
      auto record = DeserializeRecordingEntry(Lmdb::ZqKvlConverter::Convert(cursor.Value()));
      if (matches(record.first)) {
        names.insert(std::move(record.second.metadataFile));
        cursor.DeleteCurrent();
      }
      cursor.Next();
    }
    txn.Commit();
  }
  DeleteFiles({names.begin(), names.end()});
}

void AutomaticRecordingManagerLogDbImpl::DeleteLogEntry(const std::string& sessionId) {
  DeleteMatching([&](const std::string& id) { return id == sessionId; });
}

void AutomaticRecordingManagerLogDbImpl::Clear() {
  DeleteMatching([](const std::string&) { return true; });
}

void AutomaticRecordingManagerLogDbImpl::DeleteFiles(const std::vector<std::string>& names) {
  std::string failures;
  for (const std::string& name : names) {
    if (!IsPlainFileName(name)) {
      ZqPrintWarning("Automatic recording log: skipping metadata file name \"%s\" that is not a plain name",
                     name.c_str());
      continue;
    }
    try {
      mMetadata->Delete(name);
    } catch (const std::exception& error) {
      failures += (failures.empty() ? "" : "; ") + std::string(error.what());
    }
  }
  if (!failures.empty()) throw std::runtime_error(failures);
}
