/*
 * Holds the attribute lists of a source, its groups and their streams, with streams nested by
 * group index. The constructor ensures that both per-group vectors have the same length, and the
 * getters check their indices and return copies, so callers cannot change the stored lists.
 */
#include <core/recording/format/ZqSourceAttributes.h>

#include <stdexcept>
#include <string>

ZqSourceAttributes::ZqSourceAttributes(ZqKeyValueList sourceAttributes, std::vector<ZqKeyValueList> groupAttributes,
                                       std::vector<std::vector<ZqKeyValueList>> streamAttributes)
    : mSourceAttributes(std::move(sourceAttributes)),
      mGroupAttributes(std::move(groupAttributes)),
      mStreamAttributes(std::move(streamAttributes)) {
  // The check reads the members because the parameters have already been moved from. A group
  // without streams still needs an empty inner list: two groups with one stream list throw.
  if (mGroupAttributes.size() != mStreamAttributes.size()) {
    throw std::invalid_argument("ZqSourceAttributes::ZqSourceAttributes: " + std::to_string(mGroupAttributes.size()) +
                                " group lists but " + std::to_string(mStreamAttributes.size()) +
                                " per-group stream lists");
  }
}

size_t ZqSourceAttributes::GetStreamCount(size_t groupIndex) const {
  if (groupIndex >= mStreamAttributes.size()) {
    throw std::out_of_range("size_t ZqSourceAttributes::GetStreamCount(size_t) const groupIndex out of range");
  }
  return mStreamAttributes[groupIndex].size();
}

ZqKeyValueList ZqSourceAttributes::GetGroupAttributes(size_t groupIndex) const {
  if (groupIndex >= mGroupAttributes.size()) {
    throw std::out_of_range(
        "ZqKeyValueList ZqSourceAttributes::GetGroupAttributes(size_t) const groupIndex out of range");
  }
  return mGroupAttributes[groupIndex];
}

ZqKeyValueList ZqSourceAttributes::GetStreamAttributes(size_t groupIndex, size_t streamIndex) const {
  // The group test comes first, since the stream test indexes with groupIndex.
  if (groupIndex >= mStreamAttributes.size() || streamIndex >= mStreamAttributes[groupIndex].size()) {
    throw std::out_of_range(
        "ZqKeyValueList ZqSourceAttributes::GetStreamAttributes(size_t, size_t) const streamIdentifier out of range");
  }
  return mStreamAttributes[groupIndex][streamIndex];
}
