#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <cstddef>
#include <vector>

// The attribute lists of a recording: the source's own list, one list per stream group (in
// group-index order) and, per group, one list per stream (in stream-index order). A plain
// value; read-only after construction, so const operations may run on any thread.
class ZqSourceAttributes {
 public:
  ZqSourceAttributes() = default;
  // Throws std::invalid_argument "ZqSourceAttributes::ZqSourceAttributes: <g> group lists but
  // <s> per-group stream lists" when the two counts differ.
  ZqSourceAttributes(ZqKeyValueList sourceAttributes, std::vector<ZqKeyValueList> groupAttributes,
                     std::vector<std::vector<ZqKeyValueList>> streamAttributes);

  const ZqKeyValueList& GetSourceAttributes() const { return mSourceAttributes; }
  // The number of group lists.
  size_t GetGroupCount() const { return mGroupAttributes.size(); }
  // Throws std::out_of_range "size_t ZqSourceAttributes::GetStreamCount(size_t) const groupIndex
  // out of range" for a group index at or beyond the group count.
  size_t GetStreamCount(size_t groupIndex) const;
  // A copy; throws std::out_of_range "ZqKeyValueList ZqSourceAttributes::GetGroupAttributes(size_t)
  // const groupIndex out of range" likewise.
  ZqKeyValueList GetGroupAttributes(size_t groupIndex) const;
  // A copy; throws std::out_of_range "ZqKeyValueList ZqSourceAttributes::GetStreamAttributes(size_t,
  // size_t) const streamIdentifier out of range" when either index is out of range.
  ZqKeyValueList GetStreamAttributes(size_t groupIndex, size_t streamIndex) const;

 private:
  ZqKeyValueList mSourceAttributes;
  std::vector<ZqKeyValueList> mGroupAttributes;
  std::vector<std::vector<ZqKeyValueList>> mStreamAttributes;
};
