/*
 * Keeps one pre-buffer length per source as a list of entries under a single key in the key-value
 * store. Storing reads the whole list, leaves out the source's old entry, appends a new one and
 * writes the list back; loading scans the same list for the source. A key that was never stored
 * reads as an empty list, so neither path treats the first use specially.
 */
#include <core/storage/recording/RecordingPreBufferStore.h>

#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <string>
#include <utility>

namespace {

const std::string kPreBuffersKey = "recordingPreBuffers";
const std::string kBuffers = "buffers";
const std::string kSource = "sourceIdentifier";
const std::string kSeconds = "seconds";

ZqKeyValueList LoadBuffers() {
  return ZqKeyValueAtomicStore().LoadWithDefault(kPreBuffersKey, ZqKeyValueList(kBuffers, ZqValue(ZqValueList())));
}

}  // namespace

void StoreRecordingPreBufferForSource(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& length) {
  const ZqKeyValueList stored = LoadBuffers();
  ZqValueList buffers;
  for (const auto& element : stored.Get(kBuffers).GetValueList()) {
    if (element.GetKeyValueList().Get(kSource).GetString() != source) {
      buffers.push_back(element);
    }
  }
  // The new entry goes last, so updating A in the list A, B gives B, A.
  buffers.push_back(ZqValue(ZqKeyValueList{{kSource, ZqValue(source)}, {kSeconds, ZqValue(length.GetSeconds())}}));
  ZqKeyValueAtomicStore().Store(kPreBuffersKey, ZqKeyValueList(kBuffers, ZqValue(std::move(buffers))));
}

ZqTimeInterval LoadRecordingPreBufferForSource(const StreamGroupSourceIdentifier& source) {
  const ZqKeyValueList stored = LoadBuffers();
  for (const auto& element : stored.Get(kBuffers).GetValueList()) {
    const ZqKeyValueList& entry = element.GetKeyValueList();
    if (entry.Get(kSource).GetString() == source) {
      return ZqTimeInterval::Seconds(static_cast<double>(entry.Get(kSeconds).GetInt()));
    }
  }
  // A source with no entry gives a default-constructed interval, not an error.
  return ZqTimeInterval();
}
