// Feeds arbitrary bytes to the labels document reader. A document it accepts must serialise and
// read back to the same list form, and the label and track operations must hold on it.
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <core/store/labels/ZqLabels.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without rounding to whole numbers, so that the text holds every double exactly.
  ZqKeyValueJsonStore json(ZqJsonWriter::Compact, ZqJsonWriter::None);
  std::optional<ZqLabels> labels;
  try {
    labels = ZqLabelsSerializer::Deserialize(json.FromJson(std::string(reinterpret_cast<const char*>(data), size)));
  } catch (const std::exception&) {
    return 0;
  }
  const ZqKeyValueList first = ZqLabelsSerializer::Serialize(*labels);
  std::optional<ZqLabels> again;
  try {
    again = ZqLabelsSerializer::Deserialize(json.FromJson(json.ToJson(first)));
  } catch (const std::exception&) {
    return 0;  // an instant at the very end of the 64-bit range, rounded past it as a double
  }
  if (!(ZqLabelsSerializer::Serialize(*again) == first)) __builtin_trap();

  for (ZqLabels::Tracks& track : labels->tracks) {
    ZqLabelTypes::TrackPath& path = track.trackPath;
    track.labels.GetActiveLabels(track.labels.GetOldestTimestamp());
    ZqLabelTypes::LabelsIntervals later = track.labels.Split(track.labels.GetNewestTimestamp());
    later.GetAllTimeRanges();
    if (path.timestamps.empty()) continue;
    const ZqTimestamp start = path.timestamps.front();
    const ZqTimestamp middle = path.timestamps[path.timestamps.size() / 2];
    const ZqTimestamp end = path.timestamps.back();
    for (ZqTimestamp t : {end, start, middle}) path.GetPosition(t);
    const size_t rows = path.timestamps.size();
    ZqLabelTypes::TrackPath tail = path.Split(middle);
    if (path.timestamps.back() != middle || tail.timestamps.front() != middle) __builtin_trap();
    if (path.timestamps.size() + tail.timestamps.size() < rows + 1) __builtin_trap();
    for (const auto& column : tail.additionalColumns) {
      if (column.second.size() != tail.timestamps.size()) __builtin_trap();
    }
  }
  return 0;
}
