#pragma once

#include <core/stream/block/StreamGroupSource.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeRange.h>

#include <memory>
#include <set>
#include <vector>

// The answer to a source query: the stream-group sources there are now (live devices) or in a
// time range (recordings), kept current by the implementation. Shared by its users, who read
// the list from any thread and connect to the list-updated signal.
class SourceQueryResult {
 public:
  virtual ~SourceQueryResult() = default;

  // A copy of the current list.
  virtual std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const = 0;
  // The first source in list order whose unique identifier equals id; throws
  // std::runtime_error (text ending in " no source with id " and the identifier) when none has it.
  virtual std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(
      const StreamGroupSourceIdentifier& id) const = 0;
  // The unique identifiers of the current sources, duplicates collapsed.
  virtual std::set<StreamGroupSourceIdentifier> GetSourceKeys() const = 0;
  // The slot runs after each change of the list, on the thread that made it, with no lock of the
  // result held.
  virtual ZqConnection ConnectToListUpdated(const ZqSlot<void()>& slot) = 0;
  // The range the query asked for; a live result answers distant future to distant future.
  virtual ZqTimeRange GetTimeRange() const = 0;

 protected:
  // The first of the sources whose unique identifier is id; empty when none has it.
  template <typename Source>
  static std::shared_ptr<Source> FindSourceWithId(const std::vector<std::shared_ptr<Source>>& sources,
                                                  const StreamGroupSourceIdentifier& id) {
    for (const auto& source : sources) {
      if (source->GetUniqueIdentifier() == id) return source;
    }
    return nullptr;
  }
  template <typename Source>
  static std::set<StreamGroupSourceIdentifier> SourceKeysOf(const std::vector<std::shared_ptr<Source>>& sources) {
    std::set<StreamGroupSourceIdentifier> keys;
    for (const auto& source : sources) keys.insert(source->GetUniqueIdentifier());
    return keys;
  }
};
