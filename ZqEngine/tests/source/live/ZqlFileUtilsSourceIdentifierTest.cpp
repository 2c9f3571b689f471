/*
 * Checks the identifiers that ZqlFileUtils calculates for a source. With an array group the
 * identifier follows the group; without one a warning is logged and the result equals the legacy
 * identifier. That one is checked against the sha1sum tool, run over JSON text that the test
 * builds itself.
 */
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/recording/format/ZqlFileUtils.h>

#include <gtest/gtest.h>

#include <string>

namespace zql_file_utils_source_identifier_test {

namespace {

const char* const kNoGroupWarning =
    "CalculateUniqueIdentifier: Source does not have array group, the identifier is not guaranteed to be persistent.";

// Upper case digits are refused: "ABCDEF12" has the right length but fails the second condition.
bool IsShortHexIdentifier(const std::string& text) {
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The first 8 digits of sha1sum over the text.
std::string Sha1SumPrefix(const std::string& text) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "text", text);
  const zqtest::CommandResult result = zqtest::Run("sha1sum " + zqtest::Quoted((folder / "text").string()));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The tool prints the digest first, so the output starts with the wanted digits. After a failed
  // run with no output this gives an empty string and does not throw.
  return result.output.substr(0, 8);
}

TEST(ZqlFileUtilsSourceIdentifierTest, ArrayGroupIdentifierIsShortHexAndFollowsTheGroup) {
  FakeStreamGroupSource source;
  source.SetArrayGroup(MakeArrayGroup({{"S1"}, {"S2"}}));
  FakeStreamGroupSource same;
  same.SetArrayGroup(MakeArrayGroup({{"S1"}, {"S2"}}));
  FakeStreamGroupSource other;
  // The same serials in swapped order, so the order of the elements must count.
  other.SetArrayGroup(MakeArrayGroup({{"S2"}, {"S1"}}));
  ZqLogCapture log;

  const std::string identifier = ZqlFileUtils::CalculateUniqueIdentifier(source);

  EXPECT_TRUE(IsShortHexIdentifier(identifier)) << identifier;
  EXPECT_EQ(identifier, ZqlFileUtils::CalculateUniqueIdentifier(same));
  EXPECT_NE(identifier, ZqlFileUtils::CalculateUniqueIdentifier(other));
  EXPECT_EQ(log.Count(kNoGroupWarning), 0u);
}

TEST(ZqlFileUtilsSourceIdentifierTest, WithoutArrayGroupWarnsOnceAndHashesTheGroupsAndStreams) {
  ZQ_REQUIRE_TOOL("sha1sum");
  FakeStreamGroupSource source;
  auto array = std::make_shared<FakeArrayStreamGroup>("S1");
  array->AddStream("ArrayAudio");
  source.AddInputStreamGroup(array);
  ZqLogCapture log;

  const std::string identifier = ZqlFileUtils::CalculateUniqueIdentifier(source);

  EXPECT_EQ(log.Count(kNoGroupWarning), 1u);
  EXPECT_EQ(identifier, ZqlFileUtils::CalculateLegacyUniqueIdentifier(source));
  // The hash runs over text, so key names, nesting and number format must match exactly what the
  // calculation writes.
  const std::string json =
      ZqValue(ZqKeyValueList{
                  {"groups",
                   ZqValue(ZqValueList{ZqValue(ZqKeyValueList{
                       {"attributes", array->GetInputStreamGroupAttributes()},
                       {"streams", ZqValue(ZqValueList{ZqValue(
                                       array->GetBlockInputStreams()[0]->GetBlockInputStreamAttributes())})}})})}})
          .ToJson(false);
  EXPECT_EQ(identifier, Sha1SumPrefix(json));
  EXPECT_EQ(ZqlFileUtils::CalculateLegacyUniqueIdentifier(FakeStreamGroupSource()), Sha1SumPrefix("{\"groups\":[]}"));

  // Changes the streams and nothing else, which shows that they are part of the hashed text.
  array->AddStream("VideoStream");
  EXPECT_NE(ZqlFileUtils::CalculateLegacyUniqueIdentifier(source), identifier);
}

}  // namespace

}  // namespace zql_file_utils_source_identifier_test
