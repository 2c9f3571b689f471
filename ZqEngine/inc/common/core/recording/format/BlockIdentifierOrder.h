#pragma once

#include <core/stream/block/StreamIdentifier.h>

#include <string>

// The order in which recordings hold blocks: by timestamp, then group index, then stream index.
struct BlockIdentifierOrder {
  bool operator()(const BlockIdentifier& a, const BlockIdentifier& b) const {
    if (a.sampleTimestamp != b.sampleTimestamp) return a.sampleTimestamp < b.sampleTimestamp;
    if (a.streamIdentifier.groupIndex != b.streamIdentifier.groupIndex) {
      return a.streamIdentifier.groupIndex < b.streamIdentifier.groupIndex;
    }
    return a.streamIdentifier.streamIndex < b.streamIdentifier.streamIndex;
  }
};

// "BlockIdentifier(group=<g>, stream=<s>, time=<year/month/day hh:mm:ss.nnnnnnnnn>)".
inline std::string BlockIdentifierText(const BlockIdentifier& identifier) {
  return "BlockIdentifier(group=" + std::to_string(identifier.streamIdentifier.groupIndex) +
         ", stream=" + std::to_string(identifier.streamIdentifier.streamIndex) +
         ", time=" + identifier.sampleTimestamp.GetFormattedString(9, false, false) + ")";
}
