/*
 * Reduces a recording to selected stream groups and rewrites the array group in the source
 * attributes to match. The group hook collects the array configurations and completes the sorted
 * list of kept groups, on which the source, stream and block hooks then base their decisions. It
 * therefore has to see the groups before the other hooks run, above all if tiles are chosen by
 * serial number. Groups that are not arrays stay unless their removal is requested.
 */
#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/manipulators/StreamBlockManipulators.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <stdexcept>

namespace ZqDsp::StreamBlockManipulators {

using Json::Schema::Object;

// Keeps groups 0 to tileCount - 1. They are appended in ascending order, which the binary searches
// on this list rely on. Groups that are not arrays may still be added later by the group hook.
RemoveTilesFromMultiTile::RemoveTilesFromMultiTile(uint64_t tileCount, bool removeNonArrayGroups)
    : mRemoveNonArrayGroups(removeNonArrayGroups) {
  for (uint64_t group = 0; group < tileCount; ++group) mKeptGroups.push_back(group);
}

// "tilesToKeep" is either a count or a list, and list entries may be serial numbers or group
// indices, even mixed. A value of another type selects nothing here.
RemoveTilesFromMultiTile::RemoveTilesFromMultiTile(const ZqKeyValueList& parameters)
    : mRemoveNonArrayGroups(parameters.GetDefault("removeNonArrayGroups", ZqValue(false)).GetBoolean()) {
  const ZqValue& tiles = parameters.Get("tilesToKeep");
  if (tiles.GetValueType() == ZqValue::ZqValueType::Number) {
    // A count of 3 keeps groups 0, 1 and 2; zero or a negative count keeps none.
    for (long long group = 0; group < tiles.GetInt(); ++group) Keep(static_cast<uint64_t>(group));
  } else if (tiles.GetValueType() == ZqValue::ZqValueType::ValueList) {
    for (const ZqValue& tile : tiles.GetValueList()) {
      // A serial number cannot be turned into a group index yet; the group hook does that once it
      // sees the attributes of the array.
      if (tile.GetValueType() == ZqValue::ZqValueType::String)
        mKeptSerialNumbers.push_back(tile.GetString());
      else
        Keep(static_cast<uint64_t>(tile.GetInt()));
    }
  }
}

RemoveTilesFromMultiTile::~RemoveTilesFromMultiTile() = default;

std::string RemoveTilesFromMultiTile::Id() { return "Remove tiles"; }

ZqKeyValueList RemoveTilesFromMultiTile::DefaultParameters() { return {{"tilesToKeep", 1.0}}; }

Json::Schema::RootSchema<Object> RemoveTilesFromMultiTile::ParameterSchema() {
  Json::Schema::RootSchema<Object> root(kParameterMetaSchema, "");
  auto& tiles = root.AddOneOfProperty("tilesToKeep", true);
  tiles.AddAlternative<Json::Schema::Number>().SetDescription("Number of tiles (aka stream groups) to keep for source");
  tiles.AddAlternative<Json::Schema::Array>()
      .SetDescription("List of array serial numbers to keep")
      .AddItem<Json::Schema::String>();
  tiles.AddAlternative<Json::Schema::Array>()
      .SetDescription("List of array group indices to keep")
      .AddItem<Json::Schema::Number>()
      .SetMinimum(0.0);
  root.AddBooleanProperty("removeNonArrayGroups", false)
      .SetDefault(false)
      .SetDescription(
          "Remove non-array stream groups (If the group index is listed in `tilesToKeep`, it is not removed)");
  return root;
}

// The group hooks run several times per split: a group is kept once, and the kept groups stay in
// ascending order, the order in which the header is numbered.
void RemoveTilesFromMultiTile::Keep(uint64_t groupIndex) {
  // Finds the first entry not below groupIndex: with {0, 2} kept, 1 is inserted between them, and
  // a second 2 changes nothing.
  const auto at = std::lower_bound(mKeptGroups.begin(), mKeptGroups.end(), groupIndex);
  if (at == mKeptGroups.end() || *at != groupIndex) mKeptGroups.insert(at, groupIndex);
}

// The binary search is valid because Keep and the constructors leave the list in ascending order.
bool RemoveTilesFromMultiTile::KeepGroup(uint64_t groupIndex) const {
  return std::binary_search(mKeptGroups.begin(), mKeptGroups.end(), groupIndex);
}

// The new index is the position among the kept groups: with {0, 2, 5} kept, 2 becomes 1 and 5
// becomes 2. A group that is not kept yields the number of kept groups, 3 here, which is no valid
// new index.
uint64_t RemoveTilesFromMultiTile::GetNewGroupIndex(uint64_t groupIndex) const {
  const auto at = std::lower_bound(mKeptGroups.begin(), mKeptGroups.end(), groupIndex);
  if (at == mKeptGroups.end() || *at != groupIndex) return mKeptGroups.size();
  return static_cast<uint64_t>(at - mKeptGroups.begin());
}

// The hooks capture this and share its state, so the manipulator has to outlive their use by the
// target.
void RemoveTilesFromMultiTile::RegisterInternal(ZqlFileUtils::StreamDataManipulator& target) {
  target.groupHooks.push_back(
      [this](size_t group, std::optional<ZqKeyValueList> attributes) -> std::optional<ZqKeyValueList> {
        if (attributes) {
          const bool isArray = attributes->HasKey("Type") && attributes->Get("Type") == ZqValue("MicrophoneArray");
          if (isArray) {
            auto configuration = ArrayConfiguration::Create(*attributes);
            const std::string serial = configuration->GetArrayDescription().GetArraySerial();
            // Stored for arrays that will be removed too, because SourceHook rebuilds the original
            // array group from all of them before it picks elements.
            mArrayConfigurations[group] = std::move(configuration);
            if (std::find(mKeptSerialNumbers.begin(), mKeptSerialNumbers.end(), serial) != mKeptSerialNumbers.end())
              Keep(group);
          } else if (!mRemoveNonArrayGroups) {
            // Adding the index to the list keeps the group in the later hooks as well. If such
            // groups are to be removed, one listed by index is already in the list and still
            // passes the test below.
            Keep(group);
          }
        }
        // Tested after the additions above, so a group selected by its serial number passes on
        // this very call.
        if (attributes && KeepGroup(group)) return attributes;
        return std::nullopt;
      });
  target.sourceHooks.push_back([this](ZqKeyValueList attributes) { return SourceHook(std::move(attributes)); });
  target.streamHooks.push_back([this](size_t group, size_t, std::optional<ZqKeyValueList> attributes,
                                      const BlockSourceFormat::FormatType&) -> std::optional<ZqKeyValueList> {
    if (attributes && KeepGroup(group)) return attributes;
    return std::nullopt;
  });
  // The split numbers the blocks of the kept groups as it numbers the header (ascending old
  // index, as GetNewGroupIndex does), so blocks keep their old group index here.
  target.blockHooks.push_back(
      [this](std::shared_ptr<const MultiplexedStreamBlock> block) -> std::shared_ptr<const MultiplexedStreamBlock> {
        if (!block || !KeepGroup(block->blockIdentifier.streamIdentifier.groupIndex)) return nullptr;
        return block;
      });
}

// Rebuilds the original array group, copies the elements of the kept groups under their new
// indices, and writes the result back. Needs the configurations gathered by the group hook.
ZqKeyValueList RemoveTilesFromMultiTile::SourceHook(ZqKeyValueList attributes) {
  // The vector is indexed by group, so array groups have to be numbered from 0 without gaps: with
  // arrays in groups 0 and 2 its size is 2 and at(2) throws.
  std::vector<std::shared_ptr<const ArrayConfiguration>> configurations(mArrayConfigurations.size());
  for (const auto& [group, configuration] : mArrayConfigurations) configurations.at(group) = configuration;
  mArrayGroup = StreamGroupSource::CreateArrayGroupFromSourceAttributes(attributes, configurations);
  if (!mArrayGroup)
    throw std::runtime_error(std::string(__PRETTY_FUNCTION__) +
                             ": the recording describes no array group to remove tiles from");
  std::vector<ArrayGroup::ArrayGroupElement> elements;
  for (size_t position = 0; position < mArrayGroup->GetNumberOfArrayGroupElements(); ++position) {
    // The position of an element in the array group is taken as its stream group index.
    if (!KeepGroup(position)) continue;
    const auto& element = mArrayGroup->GetArrayGroupElementWithIndex(position);
    // With groups 0 and 2 kept, the element at position 2 is stored with index 1, the number its
    // group has in the new header.
    elements.emplace_back(static_cast<int>(GetNewGroupIndex(position)), element.GetSerialNumber(),
                          element.GetTransform(), element.GetArrayOutline());
  }
  // Read now, because elements is moved into the new group below and the count is needed again
  // after that.
  const size_t kept = elements.size();
  // With no array left there is nothing to describe, so the attribute goes instead of staying with
  // removed tiles.
  if (elements.empty()) {
    if (attributes.HasKey("ArrayGroup")) attributes.Remove("ArrayGroup");
  } else {
    const ArrayGroup group(std::to_string(mKeptGroups.size()) + "-tile", std::move(elements), {});
    attributes.AddOrOverwrite({"ArrayGroup", group.AsList()});
  }
  if (attributes.HasKey("RecordedArrayGrouping")) attributes.Remove("RecordedArrayGrouping");
  // The entry inside the environment is removed only if the number of elements changed, whereas
  // the top-level one above goes in any case.
  if (mArrayGroup->GetNumberOfArrayGroupElements() != kept && attributes.HasKey("UserSetEnvironment")) {
    ZqKeyValueList environment = attributes.Get("UserSetEnvironment").GetKeyValueList();
    if (environment.HasKey("RecordedArrayGrouping")) environment.Remove("RecordedArrayGrouping");
    attributes.AddOrOverwrite({"UserSetEnvironment", std::move(environment)});
  }
  return attributes;
}

}  // namespace ZqDsp::StreamBlockManipulators
