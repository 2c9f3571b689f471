#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/time/ZqTimeInterval.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

class ZqKeyValueList;
class ZqValue;

// The post-trigger hold time of every source that records on detection.
using RecordOnDetectConfig = std::map<StreamGroupSourceIdentifier, ZqTimeInterval>;
// One source's setting; no hold time: record-on-detect is off for the source.
using RecordOnDetectConfigForSource = std::pair<StreamGroupSourceIdentifier, std::optional<ZqTimeInterval>>;

inline constexpr const char* kRecordOnDetectConfigKey = "recordOnDetectConfig";

// {"sourceIdentifier": source, "postTriggerHoldTimeInSeconds": seconds, fractions kept}.
ZqKeyValueList RecordOnDetectConfigForSourceToKvl(const StreamGroupSourceIdentifier& source,
                                                  const ZqTimeInterval& holdTime);
// {"config": [one element per source, in the map's order]}.
ZqKeyValueList RecordOnDetectConfigToKvl(const RecordOnDetectConfig& config);
StreamGroupSourceIdentifier GetSourceIdentifierFromRecordOnDetectConfigElement(const ZqValue& element);
// The stored seconds rounded to whole seconds (halves away from zero). Seconds that are no number
// or round outside 0 to 86400 throw std::invalid_argument naming the key, the source and the range.
ZqTimeInterval GetPostTriggerHoldTimeFromRecordOnDetectConfigElement(const ZqValue& element);
RecordOnDetectConfigForSource KvlToRecordOnDetectConfigForSource(const ZqKeyValueList& list);
// Elements without a hold time are skipped; of a source named twice the first element counts.
RecordOnDetectConfig KvlToRecordOnDetectConfig(const ZqKeyValueList& list);

// Sets (hold time given) or removes the source's element of the document stored under key in the
// atomic key-value store, keeping the other elements in order. Throws std::runtime_error for an
// empty source, std::invalid_argument for a hold time outside 0 to 86400 s (as stored: rounding to
// whole seconds), and nothing is stored then. A document that cannot be read (or holds values of the wrong type) is
// moved aside beside the store's file (the warning "Recreating file because of error in config - ..." says where) and
// replaced by an empty one before the source's setting is stored again.
void StoreRecordOnDetectConfigForSource(const StreamGroupSourceIdentifier& source,
                                        std::optional<ZqTimeInterval> holdTime, const std::string& key);
// The stored configuration ({"config": []} when the key has none); reading errors pass on.
RecordOnDetectConfig LoadRecordOnDetectConfig(const std::string& key);
std::optional<ZqTimeInterval> LoadPostTriggerHoldTimeForSourceIfExist(const StreamGroupSourceIdentifier& source,
                                                                      const std::string& key);
