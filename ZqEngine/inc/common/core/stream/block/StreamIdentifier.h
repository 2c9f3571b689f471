#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <compare>
#include <cstdint>

// The identity of one stream in the whole system: the index of its input stream group and its
// index within the group. Ordered by group index, then stream index.
struct StreamIdentifier {
  uint64_t groupIndex = 0;
  uint64_t streamIndex = 0;

  bool operator==(const StreamIdentifier&) const = default;
  auto operator<=>(const StreamIdentifier&) const = default;
};

// The identity of one block: its stream and the timestamp of its first sample or frame.
struct BlockIdentifier {
  StreamIdentifier streamIdentifier;
  ZqTimestamp sampleTimestamp;

  bool operator==(const BlockIdentifier& other) const {
    return streamIdentifier == other.streamIdentifier && sampleTimestamp == other.sampleTimestamp;
  }
};
