/*
 * Helpers that turn discovery results into simpler forms: the live sources of a query, their
 * identifiers, or a nested key-value list of everything connected.
 */
#include <core/source/discovery/SourceDiscoveryHelper.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/InputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <functional>

namespace SourceDiscoveryHelper {

// Returns the synchronizer's sources, not the query's own list, and keeps those whose type is
// "Network". Entries without a source are skipped.
std::vector<std::shared_ptr<StreamGroupSource>> GetLiveSourcesFromQuery(const SourceQueryResult& query) {
  std::vector<std::shared_ptr<StreamGroupSource>> live;
  const auto synchronizer = StreamDataSynchronizer::Create(query.GetStreamGroupSources());
  for (const auto& synced : synchronizer->GetSyncedSources()) {
    if (synced.source && synced.source->GetType() == "Network") {
      live.push_back(synced.source);
    }
  }
  return live;
}

std::vector<std::string> GetLiveSourceIdentifiersFromQuery(const SourceQueryResult& query) {
  std::vector<std::string> identifiers;
  for (const auto& source : GetLiveSourcesFromQuery(query)) {
    identifiers.push_back(source->GetUniqueIdentifier());
  }
  return identifiers;
}

namespace {

// Lists one kind of source as source, groups, streams. The question comes as a function so that
// its exceptions can be caught here: a failure gives a warning and an empty list, and the other
// kind is still listed. Errors while walking the result are not caught.
ZqValueList SourcesOf(const char* kind, const std::function<std::shared_ptr<SourceQueryResult>()>& ask) {
  ZqValueList sources;
  std::shared_ptr<SourceQueryResult> query;
  try {
    query = ask();
  } catch (const std::exception& error) {
    ZqPrintWarning("Connected sources: no %s sources listed: %s", kind, error.what());
    return sources;
  }
  // No result counts the same as no sources.
  if (!query) return sources;
  for (const std::shared_ptr<StreamGroupSource>& source : query->GetStreamGroupSources()) {
    ZqValueList groups;
    for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
      ZqValueList streams;
      for (const auto& stream : group->GetBlockInputStreams()) {
        streams.Add(ZqValue(stream->GetBlockInputStreamAttributes()));
      }
      // Each group becomes one entry with its own attributes and the attributes of its streams, in
      // the order the group lists them.
      groups.Add(ZqValue(ZqKeyValueList{{"attributes", group->GetInputStreamGroupAttributes()},
                                        {"streams", ZqValue(std::move(streams))}}));
    }
    sources.Add(ZqValue(ZqKeyValueList{{"uniqueIdentifier", source->GetUniqueIdentifier()},
                                       {"attributes", ZqKeyValueList{{"inputStreams", ZqValue(std::move(groups))}}}}));
  }
  return sources;
}

}  // namespace

// Both keys are always present in the result, with an empty list for a kind that could not be
// asked. Without a recording archive, for example, AskForFileSources throws and "stored" is empty.
ZqKeyValueList ListConnectedSources(ZqSourceDiscovery& discovery) {
  ZqValueList stored = SourcesOf("stored", [&] {
    // The widest possible range, so no recording is left out because of its time.
    return discovery.AskForFileSources(ZqTimeRange(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture()));
  });
  DiscoveryOptions options;
  options.discoverArrays = true;
  options.discoverIpCameras = true;
  options.discoverUsbCameras = true;
  ZqValueList live = SourcesOf("live", [&] { return discovery.AskForLiveSources(options); });
  return ZqKeyValueList{{"stored", ZqValue(std::move(stored))}, {"live", ZqValue(std::move(live))}};
}

}  // namespace SourceDiscoveryHelper
