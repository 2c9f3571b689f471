/*
 * Checks the two helper functions that pick the live sources out of a query result. Each table row
 * is turned into fake sources with an identifier and a type, wrapped in a query result with a
 * fixed list, and passed to both functions. One has to return the identifiers and the other the
 * sources themselves, with the same selection in the same order.
 */
#include "stream/block/StreamGroupTestFakes.h"

#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/query/SourceQueryResult.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A source of the given "Type".
class TypedSource : public FakeStreamGroupSource {
 public:
  TypedSource(StreamGroupSourceIdentifier identifier, std::string type)
      : FakeStreamGroupSource(std::move(identifier)), type_(std::move(type)) {}
  // Apart from the identifier, the type in these attributes is all that tells the sources of a row
  // apart.
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return GroupOfType(type_); }

 private:
  std::string type_;
};

// A query result with a fixed list.
class FixedQueryResult : public SourceQueryResult {
 public:
  explicit FixedQueryResult(std::vector<std::shared_ptr<StreamGroupSource>> sources) : sources_(std::move(sources)) {}
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const override { return sources_; }
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithId(const StreamGroupSourceIdentifier&) const override {
    // Makes a lookup by identifier fail the test; the helper has to work from the list.
    throw std::runtime_error("not used");
  }
  // Empty even when there are sources, so a selection based on the keys would find nothing.
  std::set<StreamGroupSourceIdentifier> GetSourceKeys() const override { return {}; }
  ZqConnection ConnectToListUpdated(const ZqSlot<void()>&) override { return {}; }
  ZqTimeRange GetTimeRange() const override { return {}; }

 private:
  std::vector<std::shared_ptr<StreamGroupSource>> sources_;
};

std::shared_ptr<StreamGroupSource> Source(const std::string& id, const std::string& type) {
  return std::make_shared<TypedSource>(id, type);
}

}  // namespace

TEST(SourceDiscoveryHelperTest, KeepsOnlyTheNetworkSourcesInListOrder) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> sources;  // identifier, type
    std::vector<std::string> live;
  };
  // The last row mixes n1, f1, x and n2: the file and the unknown type fall out, and n1 and n2
  // keep their order.
  const Case cases[] = {
      {{}, {}},
      {{{"f1", "File"}, {"f2", "File"}}, {}},
      {{{"n1", "Network"}, {"f1", "File"}, {"x", "Other"}, {"n2", "Network"}}, {"n1", "n2"}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<StreamGroupSource>> sources;
    for (const auto& [id, type] : c.sources) sources.push_back(Source(id, type));
    const FixedQueryResult query(sources);
    EXPECT_EQ(SourceDiscoveryHelper::GetLiveSourceIdentifiersFromQuery(query), c.live);
    const auto live = SourceDiscoveryHelper::GetLiveSourcesFromQuery(query);
    // Stops here on a length mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(live.size(), c.live.size());
    for (std::size_t i = 0; i < live.size(); ++i) {
      EXPECT_EQ(live[i]->GetUniqueIdentifier(), c.live[i]);
    }
  }
}
