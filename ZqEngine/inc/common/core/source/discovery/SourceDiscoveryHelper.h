#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/value/ZqKeyValueList.h>

#include <memory>
#include <string>
#include <vector>

class SourceQueryResult;
class ZqSourceDiscovery;

// Picks the live sources out of a query result. Any thread; no state.
namespace SourceDiscoveryHelper {

// The sources of the query whose "Type" is "Network", in the order of a synchroniser made over
// the query's current list.
std::vector<std::shared_ptr<StreamGroupSource>> GetLiveSourcesFromQuery(const SourceQueryResult& query);
// The unique identifiers of GetLiveSourcesFromQuery, in the same order.
std::vector<std::string> GetLiveSourceIdentifiersFromQuery(const SourceQueryResult& query);
// {"stored": the file sources of all time, "live": the live sources of arrays and both camera
// kinds}, each source as "uniqueIdentifier" and "attributes" {"inputStreams": [{"attributes",
// "streams"}, ...]}. A query that cannot be answered is logged and gives an empty list.
ZqKeyValueList ListConnectedSources(ZqSourceDiscovery& discovery);

}  // namespace SourceDiscoveryHelper
