#include <zqf/api/formatters/CompressedMessageFormatter.h>
#include <zqf/api/formatters/DataMessageFormatter.h>
#include <zqf/api/formatters/TappedMessageFormatter.h>
#include <zqf/api/formatters/XmlMessageFormatter.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqValueList.h>

#include <support/ZqErrorText.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Json = Api::DataMessageFormatter<ZqKeyValueList>;

TEST(DataMessageFormatterTest, WritesCompactJsonWithWholeNumbersAsIntegers) {
  const Json json;
  EXPECT_EQ(json.Format(ZqKeyValueList{{"ok", true}, {"id", 7}, {"data", ZqKeyValueList()}}),
            "{\"ok\":true,\"id\":7,\"data\":{}}");
  EXPECT_EQ(json.Format(ZqKeyValueList{{"a", 2.5}, {"b", 3.00000000001}}), "{\"a\":2.5,\"b\":3}");
  EXPECT_EQ(json.Parse("{}").Size(), 0u);
  EXPECT_EQ(json.Parse("{\"command\": \"x\", \"id\": 1}").Get("command").GetString(), "x");
  for (const char* text : {"[1, 2]", "not json", "", "\"text\"", "{\"a\": 1} trailing"}) {
    EXPECT_EQ(ZqThrownText([&] { json.Parse(text); }), "runtime_error: Unable to parse json message") << text;
  }
  // A message's block reads as its text up to the first zero byte, in place.
  struct Case {
    std::string bytes;
    const char* json;  // of the list read, empty when refused
  };
  const Case blocks[] = {
      {"{\"a\": [1, 2]}", "{\"a\":[1,2]}"},
      {std::string("{\"a\": 1}\0 trailing", 17), "{\"a\":1}"},
      {std::string("{\"a\": 1\0}", 10), ""},
      {std::string("\0{}", 3), ""},
      {"", ""},
      {"[1, 2]", ""},
  };
  for (const Case& c : blocks) {
    const auto block = Api::DataMessageFormatter<std::string>().Format(c.bytes);
    if (*c.json == 0) {
      EXPECT_EQ(ZqThrownText([&] { json.Parse(block); }), "runtime_error: Unable to parse json message") << c.bytes;
    } else {
      EXPECT_EQ(json.Format(json.Parse(block)), c.json) << c.bytes;
    }
  }
  const Api::DataMessageFormatter<std::string> plain;
  const auto block = plain.Format(std::string("bytes\0here", 10));
  EXPECT_EQ(block->Size(), 10u);
  EXPECT_EQ(plain.Parse(block), std::string("bytes\0here", 10));
  EXPECT_EQ(plain.Parse(std::string("text")), "text");
}

// The inner formatter of the stacked ones: records the contexts it is given.
class RecordingFormatter : public Api::MessageFormatter {
 public:
  std::string KeyValueListToString(const ZqKeyValueList& message, const ZqKeyValueList& context) override {
    contexts.push_back(context);
    return Json().Format(message);
  }
  ZqKeyValueList StringToKeyValueList(const std::string& text, const ZqKeyValueList& context) override {
    contexts.push_back(context);
    return Json().Parse(text);
  }
  std::vector<ZqKeyValueList> contexts;
};

TEST(CompressedMessageFormatterTest, ReadsGzipAndPlainInputAndTellsWhichItWas) {
  using Compressed = Api::CompressedMessageFormatter;
  auto inner = std::make_shared<RecordingFormatter>();
  Compressed formatter(inner);
  const std::string text = "{\"command\":\"ListCommands\",\"id\":3}";
  EXPECT_EQ(formatter.StringToKeyValueList(Compressed::Compress(text), ZqKeyValueList{{"compress", false}, {"x", 1}})
                .Get("command")
                .GetString(),
            "ListCommands");
  EXPECT_EQ(Json().Format(inner->contexts.back()), "{\"compress\":true,\"x\":1}");
  formatter.StringToKeyValueList(text, ZqKeyValueList());
  EXPECT_EQ(Json().Format(inner->contexts.back()), "{\"compress\":false}");
  EXPECT_EQ(formatter.KeyValueListToString(ZqKeyValueList{{"ok", true}}, ZqKeyValueList()), "{\"ok\":true}");

  EXPECT_FALSE(Compressed::IsGzipCompressed("\x1f"));
  EXPECT_TRUE(Compressed::IsGzipCompressed("\x1f\x8b"));
  for (const std::string& t : {std::string("a"), text, std::string(100000, 'z')}) {
    EXPECT_EQ(Compressed::Decompress(Compressed::Compress(t)), t);
  }
  EXPECT_EQ(Compressed::Decompress(Compressed::Compress("one") + Compressed::Compress("two")), "onetwo");
  for (const std::string& broken : {std::string("\x1f\x8bnot gzip at all"), Compressed::Compress(text).substr(0, 15)}) {
    EXPECT_EQ(ZqThrownText([&] { Compressed::Decompress(broken); }),
              "runtime_error: CompressedMessageFormatter::Decompress: Failed to decompress message.");
  }
}

// A small frame must not inflate into gigabytes: the inflated text stops at 30,000,000 bytes.
TEST(CompressedMessageFormatterTest, StopsInflatingAtTheLargestMessage) {
  using Compressed = Api::CompressedMessageFormatter;
  const std::string fits(Compressed::kMaxDecompressedBytes, 'a');
  EXPECT_EQ(Compressed::Decompress(Compressed::Compress(fits)).size(), fits.size());
  const std::string bomb = Compressed::Compress(std::string(Compressed::kMaxDecompressedBytes + 1, 'a'));
  EXPECT_LT(bomb.size(), 100000u);
  EXPECT_EQ(ZqThrownText([&] { Compressed::Decompress(bomb); }),
            "runtime_error: CompressedMessageFormatter::Decompress: Decompressed message larger than 30000000 bytes.");
}

// Our gzip members are what python3's gzip module reads and writes.
TEST(CompressedMessageFormatterTest, AgreesWithPythonsGzip) {
  ZQ_REQUIRE_TOOL("python3");
  using Compressed = Api::CompressedMessageFormatter;
  ZqTestTempFolder folder;
  const std::string text = "{\"command\":\"GetApiName\",\"id\":\"a\"}";
  std::ofstream(folder.Path() / "ours.gz", std::ios::binary) << Compressed::Compress(text);
  EXPECT_EQ(
      zqtest::RunForOutput("/usr/bin/python3 -c \"import gzip,sys; sys.stdout.write(gzip.open(sys.argv[1]).read()."
                           "decode())\" " +
                           (folder.Path() / "ours.gz").string())
          .output,
      text);
  zqtest::RunForOutput(
      "/usr/bin/python3 -c \"import gzip,sys; open(sys.argv[1],'wb').write(gzip.compress(sys.argv[2]."
      "encode()))\" " +
      (folder.Path() / "theirs.gz").string() + " " + zqtest::Quoted(text));
  std::ifstream theirs(folder.Path() / "theirs.gz", std::ios::binary);
  EXPECT_EQ(Compressed::Decompress(std::string(std::istreambuf_iterator<char>(theirs), {})), text);
}

TEST(XmlMessageFormatterTest, WritesTheFirstEntryAsTheDocumentAndReadsElementsBack) {
  Api::XmlMessageFormatter xml;
  const ZqKeyValueList message{{"event", ZqKeyValueList{{"@version", "2.0"}, {"#text", "body"}}},
                               {"second", "dropped"}};
  EXPECT_EQ(xml.KeyValueListToString(message, ZqKeyValueList()),
            "<?xml version='1.0' encoding='UTF-8'?>\n<event version='2.0'>body</event>\n");
  const ZqKeyValueList read = xml.StringToKeyValueList("<a x='1'><b>one</b>\n<b>two</b>\n</a>", ZqKeyValueList());
  EXPECT_EQ(Json().Format(read), "{\"a\":{\"@x\":\"1\",\"b\":[\"one\",\"two\"],\"#text\":\"\\n\"}}");
  // Not well-formed: the elements read before the fault, no error.
  EXPECT_EQ(Json().Format(xml.StringToKeyValueList("<a><b>text</b><c>", ZqKeyValueList())),
            "{\"a\":{\"b\":\"text\",\"c\":null}}");
  EXPECT_EQ(xml.StringToKeyValueList("not xml", ZqKeyValueList()).Size(), 0u);
  EXPECT_EQ(ZqThrownText([&] { xml.KeyValueListToString(ZqKeyValueList(), ZqKeyValueList()); }),
            "invalid_argument: Cannot write an empty message as XML");
  // A round trip.
  const ZqKeyValueList command{{"CommandMessage", ZqKeyValueList{{"@revision", "3.0"}, {"Name", "Start"}}}};
  EXPECT_EQ(
      Json().Format(xml.StringToKeyValueList(xml.KeyValueListToString(command, ZqKeyValueList()), ZqKeyValueList())),
      Json().Format(command));
}

TEST(TappedMessageFormatterTest, ReportsOutgoingAndIncomingText) {
  auto inner = std::make_shared<RecordingFormatter>();
  std::vector<ZqKeyValueList> tapped;
  Api::TappedMessageFormatter formatter(inner, [&](ZqKeyValueList entry) { tapped.push_back(std::move(entry)); });
  EXPECT_EQ(formatter.KeyValueListToString(ZqKeyValueList{{"ok", true}}, ZqKeyValueList{{"targets", ZqValueList{"a"}}}),
            "{\"ok\":true}");
  EXPECT_EQ(Json().Format(inner->contexts.back()), "{}");
  formatter.StringToKeyValueList("{\"x\":1}", ZqKeyValueList{{"message", "old"}, {"compress", true}});
  ASSERT_EQ(tapped.size(), 2u);
  EXPECT_EQ(Json().Format(tapped[0]), "{\"type\":\"send\",\"message\":\"{\\\"ok\\\":true}\",\"targets\":[\"a\"]}");
  EXPECT_EQ(Json().Format(tapped[1]), "{\"message\":\"{\\\"x\\\":1}\",\"compress\":true,\"type\":\"receive\"}");
  EXPECT_EQ(Json().Format(inner->contexts.back()), "{\"message\":\"old\",\"compress\":true}");
}

}  // namespace
