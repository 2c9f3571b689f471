/*
 * Rewrites stream attributes that use a retired "Type" into the current ones, in place, keeping
 * the replaced values under suffixed keys. The first row of the table whose old type matches is
 * applied; other lists stay untouched. The new types match no row, so a second call changes
 * nothing.
 */
#include <core/array/DeprecatedStreamKeys.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <array>
#include <string>
#include <string_view>

namespace deprecated {
namespace {

constexpr std::string_view kType = "Type";
constexpr std::string_view kArrayAudioFormat = "ArrayAudioFormat";

// One write: the old value of `key` (empty when absent) saved under `key` + the suffix, or
// `key` set to `value`.
struct Write {
  enum Kind { SaveOld, Set };
  Kind kind;
  std::string_view key;
  std::string_view value = {};
};

struct Row {
  std::string_view oldType;
  // Rows with fewer than four writes leave the rest zero-initialised, which reads as SaveOld with
  // an empty key; count keeps those from being run.
  std::array<Write, 4> writes;
  size_t count;
};

// The rewrite of each deprecated type, its writes in order.
constexpr std::array<Row, 3> kRows = {{
    {"ArrayVideo", {{{Write::SaveOld, kType}, {Write::Set, kType, "VideoStream"}}}, 2},
    {"ExternalVideo", {{{Write::SaveOld, kType}, {Write::Set, kType, "VideoStream"}}}, 2},
    {"ArrayAudioCompressed",
     {{{Write::SaveOld, kType},
       {Write::SaveOld, kArrayAudioFormat},
       {Write::Set, kType, "ArrayAudio"},
       {Write::Set, kArrayAudioFormat, "Compressed"}}},
     4},
}};

std::string OldValue(const ZqKeyValueList& attributes, std::string_view key) {
  return attributes.GetDefault(key, ZqValue(std::string())).Get<std::string>();
}

}  // namespace

ZqKeyValueList& ReplaceStreamDeprecatedKeys(ZqKeyValueList& attributes) {
  const std::string type = OldValue(attributes, kType);
  for (const Row& row : kRows) {
    if (row.oldType != type) continue;
    for (size_t i = 0; i < row.count; ++i) {
      const Write& write = row.writes[i];
      // Each SaveOld must precede the Set of the same key, or the new value would be saved as the
      // old one. For "ArrayAudioCompressed", "ArrayAudio" is written after the old type is stored.
      if (write.kind == Write::SaveOld) {
        const std::string old = OldValue(attributes, write.key);
        attributes.AddOrOverwrite(ZqKeyValuePair(std::string(write.key) + kReplacedKeySuffix, ZqValue(old)));
      } else {
        attributes.AddOrOverwrite(ZqKeyValuePair(std::string(write.key), ZqValue(std::string(write.value))));
      }
    }
    break;
  }
  return attributes;
}

}  // namespace deprecated
