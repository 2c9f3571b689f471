#include <core/detection/recordinglog/DeprecatedAutomaticRecordingManagerLogDb.h>

#include <core/detection/recordinglog/AutomaticRecordingManagerLogDb.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <algorithm>

namespace {
const std::string kOldRecordings = "recordings";
const std::string kOldMetadata = "metadata";
}  // namespace

DeprecatedAutomaticRecordingManagerLogDbImpl::DeprecatedAutomaticRecordingManagerLogDbImpl(
    const std::filesystem::path& directory, Options options)
    : mOptions(options),
      mEnv(Lmdb::Env::Create(directory,
                             {2, EstimateMapSize(options), Lmdb::EnvBase::Options::AssertHandler::MoveAside})),
      mRecordings(Lmdb::TimeseriesDatabase(Lmdb::Db(), 0, {})) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mMetadata = Lmdb::Db::Open(txn, kOldMetadata, {});
  mRecordings = decltype(mRecordings)::Open(txn, kOldRecordings, {options.maxCount});
  txn.Commit();
}

uint64_t DeprecatedAutomaticRecordingManagerLogDbImpl::EstimateMapSize(Options options) {
  // A session identifier of 66 characters: a name, "_" and an ISO 8601 time.
  const std::string id = "Automatic recording session name " + std::string(8, 'x') + "_2020-11-10T14:36:23.000Z";
  const ScopedRecordingDescription sample{
      {std::string(117, 'p')}, ZqTimestamp::DistantPast(), ZqTimestamp::DistantPast()};
  const uint64_t size = Lmdb::ZqKvlConverter::Serialize(SerializeRecordingEntry(id, sample)).Size();
  return Lmdb::EnvBase::EstimateMapSize(options.additionalBytes + options.maxCount * size);
}

ZqKeyValueList DeprecatedAutomaticRecordingManagerLogDbImpl::SerializeRecordingEntry(
    const std::string& sessionId, const ScopedRecordingDescription& description) {
  ZqValueList recordings;
  for (const auto& path : description.filePaths) recordings.push_back(ZqValue(path));
  return ZqKeyValueList{{"sessionId", ZqValue(sessionId)},
                        {"recordings", ZqValue(std::move(recordings))},
                        {"startStamp", ZqValue(description.start)},
                        {"endStamp", ZqValue(description.end)}};
}

DeprecatedAutomaticRecordingManagerLogDbImpl::Session
DeprecatedAutomaticRecordingManagerLogDbImpl::DeserializeRecordingEntry(ZqKeyValueList list) {
  ScopedRecordingDescription description;
  for (const ZqValue& path : list.Get("recordings").GetValueList()) description.filePaths.push_back(path.GetString());
  description.start = list.GetDefault("startStamp", ZqValue(ZqTimestamp::DistantPast())).GetTimeStamp();
  description.end = list.GetDefault("endStamp", ZqValue(ZqTimestamp::DistantPast())).GetTimeStamp();
  return {list.Get("sessionId").GetString(), std::move(description)};
}

void DeprecatedAutomaticRecordingManagerLogDbImpl::AddLogEntry(const std::string& sessionId,
                                                               const ScopedRecordingDescription& description,
                                                               const ZqKeyValueList& metadata) {
  const ZqHeapDataBlock document = Lmdb::ZqKvlConverter::Serialize(metadata);
  const ZqHeapDataBlock record = Lmdb::ZqKvlConverter::Serialize(SerializeRecordingEntry(sessionId, description));
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mRecordings.Append(txn, Lmdb::ZqKvlConverter::Convert(record));
  mMetadata.Set(txn, Lmdb::Entry::FromString(sessionId), Lmdb::ZqKvlConverter::Convert(document));
  txn.Commit();
}

std::vector<DeprecatedAutomaticRecordingManagerLogDbImpl::Session>
DeprecatedAutomaticRecordingManagerLogDbImpl::GetRecordings() const {
  std::vector<Session> sessions;
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  mRecordings.ForwardLoad(txn, [&](const ZqKeyValueList& value) {
    sessions.push_back(DeserializeRecordingEntry(value));
    return true;
  });
  return sessions;
}

ZqKeyValueList DeprecatedAutomaticRecordingManagerLogDbImpl::GetLogEntry(const std::string& sessionId) const {
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  const std::optional<Lmdb::Entry> value = mMetadata.Find(txn, Lmdb::Entry::FromString(sessionId));
  if (!value) throw AutomaticRecordingManagerLogDatabaseKeyError("No metadata stored for recording: " + sessionId);
  return Lmdb::ZqKvlConverter::Convert(*value);
}

void DeprecatedAutomaticRecordingManagerLogDbImpl::DeleteLogEntry(const std::string& sessionId) {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  Lmdb::Cursor cursor = mRecordings.GetCursor(txn);
  for (cursor.SeekToFirst(); cursor.Valid(); cursor.Next()) {
    if (DeserializeRecordingEntry(Lmdb::ZqKvlConverter::Convert(cursor.Value())).first != sessionId) continue;
    cursor.DeleteCurrent();
    Lmdb::Cursor metadata = mMetadata.GetCursor(txn);
    metadata.SeekTo(Lmdb::Entry::FromString(sessionId));
    if (metadata.Valid()) metadata.DeleteCurrent();
  }
  txn.Commit();
}

void DeprecatedAutomaticRecordingManagerLogDbImpl::Clear() {
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  mRecordings.Clear(txn);
  mMetadata.Drop(txn);
  txn.Commit();
}

void AutomaticRecordingManagerLogDbImpl::TransferFromDeprecated(
    DeprecatedAutomaticRecordingManagerLogDbImpl& deprecated, AutomaticRecordingManagerLogDbImpl& current) {
  for (const auto& [oldId, description] : deprecated.GetRecordings()) {
    try {
      std::string newId = oldId;
      std::replace(newId.begin(), newId.end(), ':', '.');
      const ZqKeyValueList metadata = deprecated.GetLogEntry(oldId);
      current.AddLogEntry(newId, description, metadata);
      deprecated.DeleteLogEntry(oldId);
    } catch (const std::exception&) {
      ZqPrintWarning("Could not move recording session %s to new format. Likely storage location is full.",
                     oldId.c_str());
    }
  }
}
