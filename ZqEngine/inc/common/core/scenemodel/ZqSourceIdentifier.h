#pragma once

#include <cstdint>
#include <string>

// What a scene source plays: the kind of source and the identifier text of its stream-group
// source (the recording). A plain value.
struct ZqSourceIdentifier {
  enum SourceType : int32_t { MicrophoneArray = 0, CameraFeed = 1 };

  SourceType sourceType = MicrophoneArray;
  std::string streamGroupSourceIdentifier;

  bool operator==(const ZqSourceIdentifier&) const = default;
};
