#pragma once

#include <core/stream/StreamGroupSource.h>

#include <memory>
#include <string>
#include <vector>

class SourceQueryResult;

// Picks the live sources out of a query result. Any thread; no state.
namespace SourceDiscoveryHelper {

// The sources of the query whose "Type" is "Network", in the order of a synchroniser made over
// the query's current list.
std::vector<std::shared_ptr<StreamGroupSource>> GetLiveSourcesFromQuery(const SourceQueryResult& query);
// The unique identifiers of GetLiveSourcesFromQuery, in the same order.
std::vector<std::string> GetLiveSourceIdentifiersFromQuery(const SourceQueryResult& query);

}  // namespace SourceDiscoveryHelper
