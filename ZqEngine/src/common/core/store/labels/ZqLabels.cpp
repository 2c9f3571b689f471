/*
 * Converts labels, with their tracks and ambient intervals, to a key-value list and back, and
 * keeps that list as a JSON file. Loading parses the file and then rebuilds the objects, where
 * badly shaped ranges, unsorted timestamps and columns of unequal length are refused with
 * exceptions. Storing writes a temporary file beside the target and renames it over the target
 * once complete. Checking against the JSON schema is a separate step that neither loading nor
 * storing performs, so a caller who wants it has to ask for it.
 */
#include <core/store/labels/ZqLabels.h>

#include <core/store/keyvalue/ZqKeyValueJsonStore.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/jsonschema/ValidateResult.h>
#include <zqf/jsonschema/Validator.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>

using ZqLabelTypes::LabelsIntervals;
using ZqLabelTypes::TrackPath;

namespace {

constexpr const char* kTimestampsKey = "timestamps_epoch_ns";
constexpr const char* kAzimuthsKey = "relative_azimuth_deg";
constexpr const char* kElevationsKey = "relative_elevation_deg";
constexpr const char* kDistancesKey = "relative_distance_m";

// Written as an integer because a double is exact for whole numbers only up to 2^53, about 9.0e15,
// while present-day epoch nanoseconds are around 1.7e18.
ZqValue LabelsNanoseconds(ZqTimestamp t) { return ZqValue(static_cast<long long>(t.GetNanoSeconds())); }

// Each label becomes a key holding a list of [start, end] pairs. A label without ranges is still
// written, with an empty list.
ZqKeyValueList SerializeIntervals(const LabelsIntervals& labels) {
  ZqKeyValueList object;
  for (const auto& [name, ranges] : labels.intervals) {
    ZqValueList list;
    for (const ZqTimeRange& range : ranges) {
      list.push_back(ZqValueList{LabelsNanoseconds(range.GetStart()), LabelsNanoseconds(range.GetEnd())});
    }
    object.Add({name, std::move(list)});
  }
  return object;
}

ZqKeyValueList SerializeTrackPath(const TrackPath& track) {
  ZqValueList timestamps;
  for (ZqTimestamp t : track.timestamps) timestamps.push_back(LabelsNanoseconds(t));
  ZqValueList azimuths;
  for (ZqAngle<double> angle : track.relativeAzimuths) azimuths.push_back(angle.Deg());
  ZqValueList elevations;
  for (ZqAngle<double> angle : track.relativeElevations) elevations.push_back(angle.Deg());
  ZqKeyValueList object{{kTimestampsKey, std::move(timestamps)},
                        {kAzimuthsKey, std::move(azimuths)},
                        {kElevationsKey, std::move(elevations)}};
  // A track without distances gets no distance key at all; DeserializeTrackPath takes the missing
  // key as an empty column.
  if (track.HasDistances()) {
    ZqValueList distances;
    for (double metres : track.relativeDistances) distances.push_back(metres);
    object.Add({kDistancesKey, std::move(distances)});
  }
  for (const auto& [name, column] : track.additionalColumns) {
    ZqValueList values;
    for (double value : column) values.push_back(value);
    object.AddOrOverwrite({name, std::move(values)});
  }
  return object;
}

std::vector<double> ReadNumbers(const ZqValue& value) {
  std::vector<double> numbers;
  for (const ZqValue& entry : value.GetValueList()) numbers.push_back(entry.GetDouble());
  return numbers;
}

std::vector<ZqAngle<double>> ReadDegrees(const ZqValue& value) {
  std::vector<ZqAngle<double>> angles;
  for (const ZqValue& entry : value.GetValueList()) angles.push_back(ZqAngle<double>::Deg(entry.GetDouble()));
  return angles;
}

LabelsIntervals DeserializeIntervals(const ZqKeyValueList& object) {
  LabelsIntervals labels;
  for (const ZqKeyValuePair& pair : object) {
    // The lookup creates the entry before any range is read, so a label with an empty list
    // survives a round trip.
    std::vector<ZqTimeRange>& ranges = labels.intervals[pair.Key()];
    for (const ZqValue& range : pair.Value().GetValueList()) {
      std::vector<long long> ends;
      for (const ZqValue& end : range.GetValueList()) ends.push_back(end.GetInt());
      // Guards the two index accesses below. Values after the second must still read as integers
      // but are otherwise ignored.
      if (ends.size() < 2) throw std::out_of_range("ZqLabels: a time range needs a start and an end");
      ranges.emplace_back(ZqTimestamp(ends[0]), ZqTimestamp(ends[1]));
    }
  }
  return labels;
}

// Keys other than the fixed ones become additional columns under their own names, so each of them
// must hold a list of numbers.
TrackPath DeserializeTrackPath(const ZqKeyValueList& object) {
  ZqKeyValueList columns = object;
  columns.Remove(kTimestampsKey);
  columns.Remove(kAzimuthsKey);
  columns.Remove(kElevationsKey);
  // Distances are optional, unlike the three columns above, so their key is looked up before it is
  // removed.
  if (columns.HasKey(kDistancesKey)) columns.Remove(kDistancesKey);

  std::vector<ZqTimestamp> timestamps;
  for (const ZqValue& entry : object.Get(kTimestampsKey).GetValueList()) {
    const ZqTimestamp t(entry.GetInt());
    // Equal neighbours pass; only a step back is refused. This is the place that secures the order
    // the binary searches in TrackPath need, since its constructor compares lengths only.
    if (!timestamps.empty() && t < timestamps.back()) {
      throw std::invalid_argument("ZqLabelTypes::Track: Timestamps are not sorted");
    }
    timestamps.push_back(t);
  }
  std::map<std::string, std::vector<double>> additional;
  for (const ZqKeyValuePair& pair : columns) additional[pair.Key()] = ReadNumbers(pair.Value());
  std::vector<ZqAngle<double>> azimuths = ReadDegrees(object.Get(kAzimuthsKey));
  std::vector<ZqAngle<double>> elevations = ReadDegrees(object.Get(kElevationsKey));
  std::vector<double> distances;
  if (object.HasKey(kDistancesKey)) distances = ReadNumbers(object.Get(kDistancesKey));
  return TrackPath(std::move(timestamps), std::move(azimuths), std::move(elevations), std::move(distances),
                   std::move(additional));
}

// Differs between stores in progress at the same time, in this and in other processes.
std::string LabelsTemporarySuffix() {
  static std::atomic<uint32_t> counter{0};
  // The process id fills the upper 32 bits and the counter the lower, so neither can spill into
  // the other. Process 4660 (hex 1234) with counter 5 gives ".temp-0000123400000005".
  const uint64_t value = (static_cast<uint64_t>(static_cast<uint32_t>(::getpid())) << 32) | counter.fetch_add(1);
  // Sixteen hex digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return std::string(".temp-") + text;
}

}  // namespace

ZqLabels::ZqLabels(const ZqLabelTypes::FileId& fileId_, const std::vector<Tracks>& tracks_,
                   const ZqLabelTypes::LabelsIntervals& ambient_)
    : fileId(fileId_), tracks(tracks_), ambient(ambient_) {}

// Compares the serialized forms, so what counts is what would be stored, not lookup state such as
// a track's last segment. Both sides are serialized in full on each call, which is costly for long
// tracks.
bool operator==(const ZqLabels& a, const ZqLabels& b) {
  return ZqLabelsSerializer::Serialize(a) == ZqLabelsSerializer::Serialize(b);
}

ZqKeyValueList ZqLabelsSerializer::Serialize(const ZqLabels& labels) {
  ZqValueList tracks;
  for (const ZqLabels::Tracks& track : labels.tracks) {
    tracks.push_back(ZqKeyValueList{{"track_path", SerializeTrackPath(track.trackPath)},
                                    {"labels", SerializeIntervals(track.labels)}});
  }
  ZqKeyValueList fileId{{"source", labels.fileId.source},
                        {"start_epoch_ns", LabelsNanoseconds(labels.fileId.start)},
                        {"end_epoch_ns", LabelsNanoseconds(labels.fileId.end)}};
  return ZqKeyValueList{
      {"file_id", std::move(fileId)}, {"tracks", std::move(tracks)}, {"ambient", SerializeIntervals(labels.ambient)}};
}

ZqLabels ZqLabelsSerializer::Deserialize(const ZqKeyValueList& list) {
  const ZqKeyValueList& fileIdObject = list.Get("file_id").GetKeyValueList();
  ZqLabelTypes::FileId fileId;
  fileId.source = fileIdObject.Get("source").GetString();
  fileId.start = ZqTimestamp(fileIdObject.Get("start_epoch_ns").GetInt());
  fileId.end = ZqTimestamp(fileIdObject.Get("end_epoch_ns").GetInt());

  std::vector<ZqLabels::Tracks> tracks;
  for (const ZqValue& entry : list.Get("tracks").GetValueList()) {
    const ZqKeyValueList& object = entry.GetKeyValueList();
    ZqLabels::Tracks track;
    track.labels = DeserializeIntervals(object.Get("labels").GetKeyValueList());
    track.trackPath = DeserializeTrackPath(object.Get("track_path").GetKeyValueList());
    tracks.push_back(std::move(track));
  }
  const LabelsIntervals ambient = DeserializeIntervals(list.Get("ambient").GetKeyValueList());
  return ZqLabels(fileId, tracks, ambient);
}

ZqLabels LoadZqLabelsFile(const std::string& path) {
  // The formatting and rounding arguments have no effect here, as ZqKeyValueJsonStore::Load does
  // not use them.
  const ZqKeyValueList list = ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::WholeNumbers)
                                  .Load(ZqFileIoStream::Open(path, ZqStream::Read));
  return ZqLabelsSerializer::Deserialize(list);
}

void StoreZqLabelsFile(const ZqLabels& labels, const std::string& path) {
  const ZqKeyValueList list = ZqLabelsSerializer::Serialize(labels);
  // Appending to the full path keeps the temporary file in the target's folder, and so on the same
  // file system, which an atomic rename needs.
  const std::string temporary = path + LabelsTemporarySuffix();
  try {
    const std::shared_ptr<ZqIoStream> file = ZqFileIoStream::Open(temporary, ZqStream::WriteTruncate);
    ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::WholeNumbers).Store(list, file);
    // The JSON store leaves the stream open, so it is closed here. Doing so inside the try means
    // that an exception from the close removes the temporary file and the target is never
    // replaced.
    file->Close();
  } catch (...) {
    // The error_code form of remove does not throw on file system errors, so the exception that
    // led here is the one passed on.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
  // The text reaches the disk before it takes the name: a power cut leaves the old file or the new one.
  if (!ZqFileSystemUtils::Rename(temporary, path, true)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw ZqException(ZqErrorKind::Io, "StoreZqLabelsFile: could not replace the labels file '" + path + "'");
  }
}

// Checks the serialized form against the schema in the resources folder and throws with the
// validation report if it does not pass. The schema is parsed on first use and shared by later
// calls from all threads.
void ValidateZqLabels(const ZqLabels& labels) {
  static std::mutex schemaMutex;
  static std::optional<ZqKeyValueList> cachedSchema;
  const ZqKeyValueList* schema = nullptr;
  {
    const std::lock_guard<std::mutex> lock(schemaMutex);
    // If loading throws, cachedSchema stays empty and the next call tries again.
    if (!cachedSchema) {
      const std::filesystem::path file =
          ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "zqlabels-schema.json";
      cachedSchema = ZqKeyValueJsonStore(ZqJsonWriter::Pretty, ZqJsonWriter::None)
                         .Load(ZqFileIoStream::Open(file, ZqStream::Read));
    }
    // The pointer outlives the lock: cachedSchema is static and is not assigned again once it
    // holds a value.
    schema = &*cachedSchema;
  }
  // Once loaded, the schema never changes: it is read without the lock.
  const Json::Schema::ValidateResult result = Json::Schema::Validate(ZqLabelsSerializer::Serialize(labels), *schema);
  if (!result.Passed()) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "ZqLabels schema validation failed /n " + JsonSchemaValidationReport(result));
  }
}
