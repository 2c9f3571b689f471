/*
 * Checks the rewriting of old stream types in a key-value list, which happens in place and saves
 * each replaced value under a second key. Each case builds a list from pairs, runs
 * deprecated::ReplaceStreamDeprecatedKeys on it and compares the whole list, order included, as
 * text. The cases cover the types that are rewritten, lists that must stay as they are, and values
 * of the wrong kind, where the list may be left partly changed.
 */
#include <core/array/DeprecatedStreamKeys.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "KeyValuePairs.h"
#include "support/ZqErrorText.h"

#include <sstream>
#include <string>
#include <vector>

namespace deprecated_stream_keys_test {

namespace {

// The pairs of a list in their order, for comparisons that care about the order.
Pairs PairsOf(const ZqKeyValueList& list) {
  Pairs pairs;
  for (const ZqKeyValuePair& pair : list) pairs.emplace_back(pair.Key(), pair.Value());
  return pairs;
}

// Joins the pairs into one string, so a failed comparison prints both lists in full. Values are
// compared by their printed form.
std::string Text(const Pairs& pairs) {
  std::ostringstream text;
  for (const auto& [key, value] : pairs) text << key << "=" << value << "; ";
  return text.str();
}

// A value that is not text. It must pass through untouched under other keys, but it fails where a
// type or a needed format is read.
const ZqValue kNumber(25.0);

}  // namespace

TEST(DeprecatedStreamKeysTest, RewritesTheDeprecatedTypesAndKeepsTheOldValues) {
  struct Case {
    const char* name;
    Pairs before;
    Pairs after;
  };
  // Existing keys keep their place and new ones go to the end, so the order shows the sequence of
  // writes. Without ArrayAudioFormat, the old type is saved first, then an empty text for the
  // absent format, and only then is Compressed added.
  const std::vector<Case> cases = {
      {"array video",
       {{"Type", ZqValue("ArrayVideo")}, {"VideoFormat", ZqValue("VideoJPEG")}},
       {{"Type", ZqValue("VideoStream")},
        {"VideoFormat", ZqValue("VideoJPEG")},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayVideo")}}},
      {"external video",
       {{"FrameRate", kNumber}, {"Type", ZqValue("ExternalVideo")}},
       {{"FrameRate", kNumber},
        {"Type", ZqValue("VideoStream")},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ExternalVideo")}}},
      {"compressed array audio",
       {{"Type", ZqValue("ArrayAudioCompressed")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}},
       {{"Type", ZqValue("ArrayAudio")},
        {"ArrayAudioFormat", ZqValue("Compressed")},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")},
        {"ArrayAudioFormat_ReplacedByDeprecationAdapter", ZqValue("Int16Interleaved")}}},
      {"compressed array audio without its format",
       {{"Type", ZqValue("ArrayAudioCompressed")}},
       {{"Type", ZqValue("ArrayAudio")},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")},
        {"ArrayAudioFormat_ReplacedByDeprecationAdapter", ZqValue("")},
        {"ArrayAudioFormat", ZqValue("Compressed")}}},
      {"compressed array audio with a non-string format elsewhere untouched",
       {{"ArrayAudioFormat", ZqValue("Compressed")},
        {"SampleRate", kNumber},
        {"Type", ZqValue("ArrayAudioCompressed")}},
       {{"ArrayAudioFormat", ZqValue("Compressed")},
        {"SampleRate", kNumber},
        {"Type", ZqValue("ArrayAudio")},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")},
        {"ArrayAudioFormat_ReplacedByDeprecationAdapter", ZqValue("Compressed")}}},
      {"saved keys already present are overwritten in their place",
       {{"Type_ReplacedByDeprecationAdapter", ZqValue("Older")}, {"Type", ZqValue("ArrayVideo")}},
       {{"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayVideo")}, {"Type", ZqValue("VideoStream")}}},
  };
  for (const Case& c : cases) {
    ZqKeyValueList list = ListOf(c.before);
    // The function hands back the same list it was given and not a changed copy, so a caller may
    // use either.
    ZqKeyValueList& returned = deprecated::ReplaceStreamDeprecatedKeys(list);
    EXPECT_EQ(&returned, &list) << c.name;
    EXPECT_EQ(Text(PairsOf(list)), Text(c.after)) << c.name;
    // Once more: the current types match no rewrite.
    deprecated::ReplaceStreamDeprecatedKeys(list);
    // A second pass must not touch the saved values: rewriting again would put VideoStream where
    // ArrayVideo was kept, and the original type would be lost.
    EXPECT_EQ(Text(PairsOf(list)), Text(c.after)) << c.name << ", second pass";
  }
}

TEST(DeprecatedStreamKeysTest, LeavesEveryOtherTypeAlone) {
  // Both the key and the type must match exactly, so other case or an added blank prevents the
  // rewrite. A list without Type is accepted without an error, and a saved key alone triggers
  // nothing. ArrayAudiocompressed with a numeric format does not throw either: the format is
  // looked at only once the type has matched.
  const std::vector<Pairs> cases = {
      {},
      {{"VideoFormat", ZqValue("VideoJPEG")}},
      {{"ArrayAudioFormat", ZqValue("Int16Interleaved")}},
      {{"Type", ZqValue("VideoStream")}},
      {{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}},
      {{"Type", ZqValue("Audio")}},
      {{"Type", ZqValue("arrayvideo")}},
      {{"Type", ZqValue("ARRAYVIDEO")}},
      {{"Type", ZqValue("Externalvideo")}},
      {{"Type", ZqValue("ArrayAudiocompressed")}, {"ArrayAudioFormat", kNumber}},
      {{"Type", ZqValue("ArrayVideo ")}},
      {{"Type", ZqValue(" ArrayVideo")}},
      {{"Type", ZqValue("")}},
      {{"type", ZqValue("ArrayVideo")}},
      {{"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayVideo")}},
  };
  for (const Pairs& before : cases) {
    ZqKeyValueList list = ListOf(before);
    deprecated::ReplaceStreamDeprecatedKeys(list);
    EXPECT_EQ(Text(PairsOf(list)), Text(before));
  }
}

TEST(DeprecatedStreamKeysTest, ANonStringTypeOrFormatFailsWithTheValuesError) {
  struct Case {
    const char* name;
    Pairs before;
    std::string thrown;
    Pairs after;  // the writes made before the failure stay
  };
  // In the last case the old type has already been saved when reading the numeric format throws,
  // while Type itself still has its old value. Such a list can be rewritten normally once its
  // format is text.
  const std::vector<Case> cases = {
      {"numeric type",
       {{"Type", kNumber}},
       "runtime_error: ZqValue trying to get Number as String",
       {{"Type", kNumber}}},
      {"null type",
       {{"Type", ZqValue()}},
       "runtime_error: ZqValue trying to get Null as String",
       {{"Type", ZqValue()}}},
      {"list type",
       {{"Type", ZqValue(ZqKeyValueList())}},
       "runtime_error: ZqValue trying to get KeyValueList as String",
       {{"Type", ZqValue(ZqKeyValueList())}}},
      {"numeric format of compressed audio",
       {{"Type", ZqValue("ArrayAudioCompressed")}, {"ArrayAudioFormat", kNumber}},
       "runtime_error: ZqValue trying to get Number as String",
       {{"Type", ZqValue("ArrayAudioCompressed")},
        {"ArrayAudioFormat", kNumber},
        {"Type_ReplacedByDeprecationAdapter", ZqValue("ArrayAudioCompressed")}}},
  };
  for (const Case& c : cases) {
    ZqKeyValueList list = ListOf(c.before);
    EXPECT_EQ(ZqThrownText([&] { deprecated::ReplaceStreamDeprecatedKeys(list); }), c.thrown) << c.name;
    // Looks at the list after the exception, because the function does not roll back: a caller
    // that catches the error has to expect an added key.
    EXPECT_EQ(Text(PairsOf(list)), Text(c.after)) << c.name;
  }
}

}  // namespace deprecated_stream_keys_test
