#include <core/recording/format/ZqlFileUtils.h>

#include <core/array/ArrayGroup.h>

#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

namespace {

// The JSON text is written with the keys in list order, so the same list always gives the same
// identifier and any change of key order gives another.
std::string IdentifierOf(const ZqKeyValueList& list) {
  return ZqCryptoUtils::CalculateSHA1(ZqValue(list).ToJson(false))->HexValue().substr(0, 8);
}

}  // namespace

std::string ZqlFileUtils::CalculateUniqueIdentifier(const StreamGroupSource& source) {
  if (const std::shared_ptr<const ArrayGroup> group = source.GetArrayGroup()) {
    return IdentifierOf(group->AsList());
  }
  // Through "%s": the log folds a format without arguments into the same line logged just before.
  ZqPrintWarning("%s",
                 "CalculateUniqueIdentifier: Source does not have array group, the identifier is not guaranteed to be "
                 "persistent.");
  return CalculateLegacyUniqueIdentifier(source);
}

std::string ZqlFileUtils::CalculateLegacyUniqueIdentifier(const StreamGroupSource& source) {
  ZqValueList groups;
  for (const auto& group : source.GetInputStreamGroups()) {
    ZqValueList streams;
    for (const auto& stream : group->GetBlockInputStreams()) {
      streams.push_back(ZqValue(stream->GetBlockInputStreamAttributes()));
    }
    groups.push_back(ZqValue(ZqKeyValueList{{"attributes", group->GetInputStreamGroupAttributes()},
                                            {"streams", ZqValue(std::move(streams))}}));
  }
  return IdentifierOf(ZqKeyValueList{{"groups", ZqValue(std::move(groups))}});
}
