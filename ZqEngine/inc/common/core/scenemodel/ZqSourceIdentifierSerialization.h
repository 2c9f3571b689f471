#pragma once

#include <core/scenemodel/ZqSourceIdentifier.h>

#include <memory>
#include <vector>

class StreamGroupSource;
class ZqKeyValueList;

// The "sourceIdentifier" list of a scene file, in this order: "sourceType" ("microphoneArray" or
// "cameraFeed"), "storageType" (always "local", not read) and "streamGroupSourceIdentifier".
// Older files name the source by "sourceUri" instead, a URI whose path after its first six
// characters is the recording's legacy identifier.
class ZqSourceIdentifierSerialization {
 public:
  // Throws std::runtime_error "Unknown ZqSourceIdentifier::SourceType" for another source type.
  static ZqKeyValueList Serialize(const ZqSourceIdentifier& id);
  // The identifier of the list; for the older form the unique identifier of the first source
  // whose legacy identifier matches the URI's. Throws std::runtime_error "Unknown
  // ZqSourceIdentifier string <text>" for another source type, "Could not find source" when no
  // source matches, std::out_of_range for a URI path shorter than six characters, and the
  // key-value list's errors.
  static ZqSourceIdentifier Deserialize(const ZqKeyValueList& list,
                                        const std::vector<std::shared_ptr<StreamGroupSource>>& sources);
};
