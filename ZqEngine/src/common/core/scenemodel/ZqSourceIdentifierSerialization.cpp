/*
 * Translates a source identifier to a key-value list and back. Newer lists name the stream group
 * source directly; older ones hold a sourceUri whose tail is compared with a legacy identifier
 * computed from the given sources.
 */
#include <core/scenemodel/ZqSourceIdentifierSerialization.h>

#include <core/recording/format/ZqlFileUtils.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/network/socket/ZqURL.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <stdexcept>

ZqKeyValueList ZqSourceIdentifierSerialization::Serialize(const ZqSourceIdentifier& id) {
  std::string type;
  switch (id.sourceType) {
    case ZqSourceIdentifier::MicrophoneArray:
      type = "microphoneArray";
      break;
    case ZqSourceIdentifier::CameraFeed:
      type = "cameraFeed";
      break;
    default:
      // Refusing here keeps a type that Deserialize couldn't read out of the stored list.
      throw std::runtime_error("Unknown ZqSourceIdentifier::SourceType");
  }
  ZqKeyValueList list;
  list.Add({"sourceType", ZqValue(type)});
  list.Add({"storageType", ZqValue("local")});
  list.Add({"streamGroupSourceIdentifier", ZqValue(id.streamGroupSourceIdentifier)});
  return list;
}

ZqSourceIdentifier ZqSourceIdentifierSerialization::Deserialize(
    const ZqKeyValueList& list, const std::vector<std::shared_ptr<StreamGroupSource>>& sources) {
  ZqSourceIdentifier id;
  const std::string& type = list.Get("sourceType").GetString();
  if (type == "cameraFeed") {
    id.sourceType = ZqSourceIdentifier::CameraFeed;
  } else if (type == "microphoneArray") {
    id.sourceType = ZqSourceIdentifier::MicrophoneArray;
  } else {
    throw std::runtime_error("Unknown ZqSourceIdentifier string " + type);
  }
  if (list.HasKey("streamGroupSourceIdentifier")) {
    id.streamGroupSourceIdentifier = list.Get("streamGroupSourceIdentifier").GetString();
    return id;
  }
  // Drops the first six characters of the path, so "abcdefgh" would leave "gh"; a path shorter
  // than six makes substr throw std::out_of_range.
  const std::string legacy = ZqURL::ParseURLComponents(list.Get("sourceUri").GetString()).path.substr(6);
  for (const std::shared_ptr<StreamGroupSource>& source : sources) {
    // Null sources are skipped and the first match wins. The result carries the present
    // identifier, so the next Serialize writes the newer form.
    if (source && ZqlFileUtils::CalculateLegacyUniqueIdentifier(*source) == legacy) {
      id.streamGroupSourceIdentifier = source->GetUniqueIdentifier();
      return id;
    }
  }
  throw std::runtime_error("Could not find source");
}
