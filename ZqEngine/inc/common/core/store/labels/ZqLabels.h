#pragma once

#include <core/store/labels/ZqLabelTypes.h>

#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>

#include <string>
#include <vector>

namespace ZqLabelTypes {

// The recording a labels document belongs to.
struct FileId {
  std::string source;  // the unique identifier of the recording's source
  ZqTimestamp start;
  ZqTimestamp end;
};

}  // namespace ZqLabelTypes

// The labels document of one recording: its file id, the tracked sound sources with their paths
// and labels, and the ambient labels that belong to no track. A plain value; copies are deep.
//
// Its JSON form is one object: "file_id" {"source", "start_epoch_ns", "end_epoch_ns"}, "tracks"
// [{"track_path": {"timestamps_epoch_ns", "relative_azimuth_deg", "relative_elevation_deg",
// optional "relative_distance_m", then one array per additional column}, "labels"}], and
// "ambient"; a labels object maps each label to its ranges, each [start ns, end ns]. Every number
// is a double, so present-day timestamps travel as multiples of 256 ns.
struct ZqLabels {
  struct Tracks {
    ZqLabelTypes::LabelsIntervals labels;
    ZqLabelTypes::TrackPath trackPath;
  };

  ZqLabels(const ZqLabelTypes::FileId& fileId, const std::vector<Tracks>& tracks,
           const ZqLabelTypes::LabelsIntervals& ambient);

  ZqLabelTypes::FileId fileId;
  std::vector<Tracks> tracks;
  ZqLabelTypes::LabelsIntervals ambient;
};

// Equal when the JSON forms are: angles compare as degrees, numbers as the doubles they become.
bool operator==(const ZqLabels& a, const ZqLabels& b);

// Between a document and its key-value list form.
class ZqLabelsSerializer {
 public:
  static ZqKeyValueList Serialize(const ZqLabels& labels);
  // Throws the key-value list's errors for missing keys ("ZqKeyValueList::Get() Invalid key: ",
  // "ZqKeyValueList::Remove() Invalid key: " for the three arrays of a track path), ZqValue's type
  // errors, std::invalid_argument "ZqLabelTypes::Track: Timestamps are not sorted" and "...Track
  // data sizes are not equal", and std::out_of_range for a range of fewer than two numbers.
  static ZqLabels Deserialize(const ZqKeyValueList& list);
};

// Reads a labels file (not validated). Throws ZqIoException "Failed to open file: ...", the JSON
// parser's errors and those of Deserialize.
ZqLabels LoadZqLabelsFile(const std::string& path);
// Writes the labels file, indented, with whole numbers written as integers (not validated). The
// text goes to a temporary file beside it, which then replaces the file, so a failed store keeps
// the old file whole; the temporary file is removed on failure.
void StoreZqLabelsFile(const ZqLabels& labels, const std::string& path);
// Checks the document's JSON form against "zqlabels-schema.json" of the resource folder, read
// once per process (a failed read is tried again at the next call). Throws ZqException
// "ZqLabels schema validation failed /n " and the validator's report when it does not pass.
void ValidateZqLabels(const ZqLabels& labels);
