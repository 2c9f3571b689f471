#include <core/detection/history/LmdbCandidateLog.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/store/lmdb/LmdbConverters.h>
#include <core/store/lmdb/LmdbCursor.h>
#include <core/store/lmdb/LmdbError.h>
#include <core/store/lmdb/LmdbTxn.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValueList.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

const std::string kMetadataKey = "trackMetadata";

Lmdb::Entry IdEntry(const uint64_t& id) { return {&id, sizeof(id)}; }

ZqKeyValueList SerializeDescription(const DbCandidateDescription& description) {
  std::string type;
  switch (description.posType) {
    case DbPositionType::Point:
      type = "point";
      break;
    case DbPositionType::LatLongAlt:
      type = "latLongAlt";
      break;
    default:
      throw std::runtime_error("Unknown position type enum in serialization");
  }
  return ZqKeyValueList{{"candidateId", ZqValue(std::string(description.candidateId))},
                        {"posType", ZqValue(std::move(type))}};
}

DbCandidateDescription DeserializeDescription(const ZqKeyValueList& list) {
  DbCandidateDescription description;
  description.candidateId = list.Get("candidateId").Get<std::string>();
  const std::string type = list.Get("posType").Get<std::string>();
  if (type == "point") {
    description.posType = DbPositionType::Point;
  } else if (type == "latLongAlt") {
    description.posType = DbPositionType::LatLongAlt;
  } else {
    throw std::runtime_error("Unknown position type string in deserialization");
  }
  return description;
}

}  // namespace

std::ostream& operator<<(std::ostream& stream, const DbCandidateTrackPoint& point) {
  ZqValueList position{ZqValue(point.pos[0]), ZqValue(point.pos[1]), ZqValue(point.pos[2])};
  ZqValueList confidences;
  for (double confidence : point.confidences) confidences.push_back(ZqValue(confidence));
  const ZqKeyValueList list{{"timeStamp", ZqValue(point.timeStamp.ToIso8601(9))},
                            {"pos", ZqValue(position)},
                            {"confidences", ZqValue(confidences)}};
  ZqKeyValueJsonStore json(ZqJsonWriter::Compact, ZqJsonWriter::None);
  return stream << json.ToJson(list);
}

std::ostream& operator<<(std::ostream& stream, const DbCandidateTrackEntry& entry) {
  return stream << "candidate:" << entry.candidate << " value:" << entry.value;
}

LmdbCandidateLog::LmdbCandidateLog(const std::filesystem::path& path, const Options& options, uint64_t classCount)
    : mEnv(CreateEnvironment(path, options, classCount)),
      mOptions(options),
      mClassCount(classCount),
      mPositions(Lmdb::Db(), 0, {}) {
  {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    for (uint64_t i = 0; i < classCount; ++i) {
      mConfidences.push_back(
          Lmdb::TimeseriesDatabase::Open(txn, "Confidence" + std::to_string(i), {options.maxTrackPoints}));
    }
    mMetadata = Lmdb::Db::Open(txn, "trackMetadata", Lmdb::Db::Options{false});
    mDescriptions = Lmdb::Db::Open(txn, "CandidateDescriptions", Lmdb::Db::Options{true});
    mPositions = Lmdb::TimeseriesDatabase::Open(txn, "CandidatePositions", {options.maxTrackPoints});
    txn.Commit();
  }
  {
    const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
    mNextDescriptionId = GetNextKey(txn, mDescriptions);
  }
  {
    Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
    if (mMetadata.GetStat(txn) > 0) {
      const ZqKeyValueList stored =
          Lmdb::ZqKvlConverter::Convert(mMetadata.Get(txn, Lmdb::Entry::FromString(kMetadataKey)));
      if (static_cast<uint64_t>(stored.Get("classCount").GetInt()) != classCount) {
        throw std::runtime_error(
            "Invalid database parameters. Cannot change classification shape of existing track database");
      }
    } else {
      const ZqHeapDataBlock block =
          Lmdb::ZqKvlConverter::Serialize(ZqKeyValueList{{"classCount", ZqValue(static_cast<double>(classCount))}});
      mMetadata.Set(txn, Lmdb::Entry::FromString(kMetadataKey), Lmdb::ZqKvlConverter::Convert(block));
    }
    txn.Commit();
  }
  if (options.trackTruncateChunk < options.trackBufferChunk) {
    throw std::runtime_error("Invalid truncate options: truncate chunk cannot be smaller than buffer chunk size");
  }
  if (options.trackBufferChunk > options.maxTrackPoints) {
    throw std::runtime_error("Invalid buffering options: buffer chunk size cannot exceed max size allowed by database");
  }
  mWriter = std::make_unique<BufferedWriteWrapper<QueuedPoint>>(
      options.maxTrackPoints, options.trackBufferChunk,
      [this](BufferedWriteWrapper<QueuedPoint>::Iterator first, BufferedWriteWrapper<QueuedPoint>::Iterator last) {
        WriteBatch(first, last);
      });
}

LmdbCandidateLog::~LmdbCandidateLog() { mWriter.reset(); }

Lmdb::Env LmdbCandidateLog::CreateEnvironment(const std::filesystem::path& path, const Options& options,
                                              uint64_t classCount) {
  Lmdb::EnvBase::Options envOptions;
  envOptions.maxDbCount = classCount + 3;
  envOptions.maxSize = EstimateMapSize(options, classCount);
  // A damaged log is kept aside for inspection; a fresh one starts.
  envOptions.assertHandler = Lmdb::EnvBase::Options::AssertHandler::MoveAside;
  return Lmdb::Env::Create(path, envOptions);
}

uint64_t LmdbCandidateLog::EstimateMapSize(const Options& options, uint64_t classCount) {
  const uint64_t perPoint = (sizeof(LmdbCandidateTrackEntry) + 8) + classCount * (8 + 8);
  const DbCandidateDescription sample{"SomeCandidateId-" + ZqTimestamp::DistantFuture().ToIso8601(9),
                                      DbPositionType::Point};
  const uint64_t perDescription = Lmdb::ZqKvlConverter::Serialize(SerializeDescription(sample)).Size() + 8;
  const uint64_t total = perPoint * options.maxTrackPoints + perDescription * options.maxCandidateDescriptions;
  const uint64_t size = Lmdb::EnvBase::EstimateMapSize(total);
  if (size == 0) {
    ZqPrintMessage("TrackingCandidateStore: Using estimated database mapsize set to default value");
  } else {
    ZqPrintMessage("TrackingCandidateStore: Using estimated database mapsize of %zu bytes", static_cast<size_t>(size));
  }
  return size;
}

uint64_t LmdbCandidateLog::GetNextKey(const Lmdb::RdOnlyTxn& txn, const Lmdb::Db& descriptions) {
  Lmdb::Cursor cursor = descriptions.GetCursor(txn);
  for (cursor.SeekToLast(); cursor.Valid(); cursor.Prev()) {
    if (cursor.Key().size == sizeof(uint64_t)) {
      uint64_t key = 0;
      std::memcpy(&key, cursor.Key().data, sizeof(key));
      return key + 1;
    }
    ZqPrintWarning("Skipping entry with a key of %zu bytes in CandidateDescriptions (damaged database)",
                   static_cast<size_t>(cursor.Key().size));
  }
  return 0;
}

void LmdbCandidateLog::AddCandidateTrackPoint(const DbCandidateTrackEntry& entry) {
  if (entry.value.confidences.size() != mClassCount) {
    throw std::runtime_error("Mismatch in detector labels and track point confidence");
  }
  LmdbCandidateTrackEntry record;
  record.timeStampNs = entry.value.timeStamp.GetNanoSeconds();
  record.candidate = entry.candidate;
  record.x = entry.value.pos[0];
  record.y = entry.value.pos[1];
  record.z = entry.value.pos[2];
  mWriter->Push(QueuedPoint(record, entry.value.confidences));
}

void LmdbCandidateLog::WriteBatch(BufferedWriteWrapper<QueuedPoint>::Iterator first,
                                  BufferedWriteWrapper<QueuedPoint>::Iterator last) {
  const auto count = static_cast<uint64_t>(std::distance(first, last));
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  auto makeRoom = [&](Lmdb::TimeseriesDatabase& series) {
    if (series.GetCount(txn) + count > mOptions.maxTrackPoints) series.Truncate(txn, mOptions.trackTruncateChunk);
  };
  makeRoom(mPositions);
  for (Lmdb::TimeseriesDatabase& series : mConfidences) makeRoom(series);
  Lmdb::Cursor positions = mPositions.GetCursor(txn);
  std::vector<Lmdb::Cursor> confidences;
  confidences.reserve(mConfidences.size());
  for (Lmdb::TimeseriesDatabase& series : mConfidences) confidences.push_back(series.GetCursor(txn));
  for (auto it = first; it != last; ++it) {
    QueuedPoint point = *it;
    int rc = mPositions.Append(positions, {&point.first, sizeof(point.first)});
    if (rc != 0) throw Lmdb::LmdbError("Unable to append candidate position", rc);
    for (std::size_t i = 0; i < mConfidences.size(); ++i) {
      const double value = point.second.at(i);
      rc = mConfidences[i].Append(confidences[i], {&value, sizeof(value)});
      if (rc != 0) throw Lmdb::LmdbError("Unable to append candidate confidence", rc);
    }
  }
  txn.Commit();
}

std::vector<DbCandidateTrackEntry> LmdbCandidateLog::LoadCandidateTracks(
    const Tracking::CandidateStoreFilter<LmdbCandidateTrackEntry>& filter) const {
  mWriter->Sync();
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  Lmdb::Cursor positions = mPositions.GetCursor(txn);
  std::vector<Lmdb::Cursor> confidences;
  confidences.reserve(mConfidences.size());
  for (const Lmdb::TimeseriesDatabase& series : mConfidences) confidences.push_back(series.GetCursor(txn));
  positions.SeekToFirst();
  for (Lmdb::Cursor& cursor : confidences) cursor.SeekToFirst();
  auto allValid = [&] {
    if (!positions.Valid()) return false;
    for (const Lmdb::Cursor& cursor : confidences) {
      if (!cursor.Valid()) return false;
    }
    return true;
  };
  std::vector<DbCandidateTrackEntry> result;
  std::size_t damaged = 0;
  for (; allValid(); positions.Next()) {
    bool whole = positions.Key().size == sizeof(uint64_t) && positions.Value().size == sizeof(LmdbCandidateTrackEntry);
    for (const Lmdb::Cursor& cursor : confidences) {
      whole = whole && cursor.Key().size == sizeof(uint64_t) && cursor.Value().size == sizeof(double);
    }
    if (!whole) {
      ++damaged;
    } else {
      LmdbCandidateTrackEntry record;
      std::memcpy(&record, positions.Value().data, sizeof(record));
      if (filter.Accept(record)) {
        DbCandidateTrackEntry entry;
        entry.candidate = record.candidate;
        entry.value.timeStamp = ZqTimestamp(record.timeStampNs);
        entry.value.pos = {record.x, record.y, record.z};
        entry.value.confidences.reserve(confidences.size());
        for (const Lmdb::Cursor& cursor : confidences) {
          double value = 0;
          std::memcpy(&value, cursor.Value().data, sizeof(value));
          entry.value.confidences.push_back(value);
        }
        result.push_back(std::move(entry));
      }
    }
    for (Lmdb::Cursor& cursor : confidences) cursor.Next();
  }
  if (damaged > 0) {
    ZqPrintWarning("Skipped %zu damaged track points in CandidatePositions (damaged database)", damaged);
  }
  return result;
}

uint64_t LmdbCandidateLog::AddCandidateDescription(const DbCandidateDescription& description) {
  const ZqHeapDataBlock value = Lmdb::ZqKvlConverter::Serialize(SerializeDescription(description));
  const uint64_t id = mNextDescriptionId.fetch_add(1);
  Lmdb::Txn txn = Lmdb::Txn::Create(mEnv);
  if (mDescriptions.GetStat(txn) >= mOptions.maxCandidateDescriptions) {
    Lmdb::TruncateDatabase(txn, mDescriptions, mOptions.descriptionTruncateChunk);
  }
  mDescriptions.Set(txn, IdEntry(id), Lmdb::ZqKvlConverter::Convert(value));
  txn.Commit();
  return id;
}

DbCandidateDescription LmdbCandidateLog::LoadCandidateDescription(uint64_t id) const {
  const Lmdb::RdOnlyTxn txn = Lmdb::RdOnlyTxn::Create(mEnv);
  ZqKeyValueList list;
  try {
    list = Lmdb::ZqKvlConverter::Convert(mDescriptions.Get(txn, IdEntry(id)));
  } catch (const Lmdb::KeyError&) {
    throw Tracking::KeyError("Cannot get entity from database. No entry for given identifier.");
  }
  return DeserializeDescription(list);
}
