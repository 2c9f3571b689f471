#pragma once

class ZqKeyValueList;

// The stream-attribute vocabulary of older recordings and servers, brought to the current one.
namespace deprecated {

// The suffix of the key under which a rewritten key's old value is kept.
inline constexpr const char* kReplacedKeySuffix = "_ReplacedByDeprecationAdapter";

// Rewrites the attributes of one stream in place and returns the same list. The string "Type"
// (empty when absent) chooses the rewrite, compared exactly:
// - "ArrayVideo", "ExternalVideo": "Type_ReplacedByDeprecationAdapter" = the old type, then
//   "Type" = "VideoStream";
// - "ArrayAudioCompressed": "Type_ReplacedByDeprecationAdapter" = the old type,
//   "ArrayAudioFormat_ReplacedByDeprecationAdapter" = the old "ArrayAudioFormat" (empty when
//   absent), "Type" = "ArrayAudio", "ArrayAudioFormat" = "Compressed";
// - anything else: nothing.
// Each write replaces a present key in its place or appends the key. The current types match no
// rewrite, so a second pass changes nothing. A "Type" (or, for "ArrayAudioCompressed", an
// "ArrayAudioFormat") that is not a string throws the value's std::runtime_error; the writes made
// before it stay.
ZqKeyValueList& ReplaceStreamDeprecatedKeys(ZqKeyValueList& attributes);

}  // namespace deprecated
