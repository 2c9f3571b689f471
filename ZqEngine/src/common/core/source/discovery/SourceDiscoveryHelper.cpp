#include <core/source/discovery/SourceDiscoveryHelper.h>

#include <core/beam/StreamDataSynchronizer.h>
#include <core/source/SourceQueryResult.h>

namespace SourceDiscoveryHelper {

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

}  // namespace SourceDiscoveryHelper
