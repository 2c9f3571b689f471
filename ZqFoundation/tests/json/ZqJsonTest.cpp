/*
 * Checks the JSON writer and parser against exact texts, against the yajl command line tools and
 * against each other. Write and Read take a value to text and back through memory streams, while
 * RecordingHandler logs the parser's callbacks so that tests can compare their order and the
 * errors. Numbers come back from parsing to a ZqValue as doubles, which is why a 1 in the input is
 * expected as 1.0 after a round trip. The later parser tests run the same text through both
 * streams of BothWays, since the parser handles text lying whole in memory differently from text
 * it has to copy piece by piece.
 */
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqRandomValueTree.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/json/ZqDefaultJsonContentHandler.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/json/ZqJsonWriter.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A new writer for each call, since a writer refuses more output once its document is complete.
// The text is fetched while the writer still exists, so WriteValue must already have handed
// everything to the stream.
std::string Write(const ZqValue& value, ZqJsonWriter::Formatting formatting, ZqJsonWriter::Rounding rounding) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, formatting, rounding);
  writer.WriteValue(value);
  return stream->GetContentsAsString();
}

// The length -1 stands for the stream's whole Length(), counted from its read position; a new
// stream starts at 0, so the two agree.
std::shared_ptr<ZqValue> Read(const std::string& text) {
  return ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(text), -1);
}

// Records events and errors as text.
class RecordingHandler : public ZqDefaultJsonContentHandler {
 public:
  // The handler sees integers and doubles apart, a distinction that is gone once a document is
  // read as a ZqValue.
  void OnInteger(ZqJsonParser&, int64_t value) override { events.push_back("int " + std::to_string(value)); }
  void OnDouble(ZqJsonParser&, double value) override { events.push_back("double " + std::to_string(value)); }
  void OnString(ZqJsonParser& parser, const std::string& value) override {
    events.push_back("string " + value);
    // Asks for a value from inside a string callback, where the parser doesn't allow it;
    // HandlerEventsAndErrors checks the resulting error.
    if (value == "grab") parser.GetAsZqValue();
  }
  void OnMapKey(ZqJsonParser&, const std::string& key) override {
    // Thrown before the key is recorded, to see how the parser deals with an exception out of a
    // handler.
    if (key == "boom") throw std::runtime_error("no booms");
    events.push_back("key " + key);
  }
  void OnMapStart(ZqJsonParser& parser) override {
    events.push_back("{");
    // From here the parser collects the whole map itself and delivers it once through
    // OnZqValueComplete. Its keys, its nested values and its closing brace cause no events of
    // their own.
    if (grabMaps) parser.GetAsZqValue();
  }
  void OnMapEnd(ZqJsonParser&) override { events.push_back("}"); }
  void OnZqValueComplete(ZqJsonParser&, std::shared_ptr<ZqValue> value) override {
    events.push_back("value " + value->ToJson(false));
  }
  // One failed parse can report more than once: the cause first, then yajl's remark that the parse
  // was cancelled. Tests therefore check the number of errors as well as the first text.
  void OnError(ZqJsonParser&, std::string message) override { errors.push_back(message); }
  // Set before the parse to have maps delivered as values instead of as single events.
  bool grabMaps = false;
  std::vector<std::string> events;
  std::vector<std::string> errors;
};

TEST(ZqJsonWriterTest, NumberForms) {
  struct Case {
    double number;
    std::string plain;
    std::string rounded;
  };
  // Plain form has up to 20 significant digits, with ".0" added to whole numbers; 1e19 just fits,
  // 1e20 needs an exponent. WholeNumbers writes values at or very near a whole number without a
  // fraction: 2.00000000001 becomes 2 and -0.0 loses its sign, while 0.1 and 2.5 stay. 1e19 is
  // whole but beyond the range of int64_t, and keeps its plain form.
  for (const Case& c : {Case{3, "3.0", "3"}, Case{0.1, "0.10000000000000000555", "0.10000000000000000555"},
                        Case{1e20, "1e+20", "1e+20"}, Case{2.00000000001, "2.0000000000100000008", "2"},
                        Case{2.5, "2.5", "2.5"}, Case{-0.0, "-0.0", "0"}, Case{-7, "-7.0", "-7"},
                        Case{1e19, "10000000000000000000.0", "10000000000000000000.0"}}) {
    EXPECT_EQ(Write(ZqValue(c.number), ZqJsonWriter::Compact, ZqJsonWriter::None), c.plain) << c.number;
    EXPECT_EQ(Write(ZqValue(c.number), ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers), c.rounded) << c.number;
  }
  // ToJson doesn't round: it gives the same form as ZqJsonWriter::None.
  EXPECT_EQ(ZqValue(3).ToJson(false), "3.0");
  const std::string invalid =
      "void ZqJsonWriter::WriteDouble(double): yajl_gen_double was passed an invalid floating point value (infinity "
      "or NaN).";
  // JSON has no form for these, and rounding to whole numbers must not let them through either.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    for (auto rounding : {ZqJsonWriter::None, ZqJsonWriter::WholeNumbers}) {
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Write(ZqValue(bad), ZqJsonWriter::Compact, rounding); }),
                invalid);
    }
  }
}

TEST(ZqJsonWriterTest, StringEscapes) {
  EXPECT_EQ(ZqValue(std::string("q\" b\\ \b\f\n\r\t \x01\x1f / \xc3\xa4")).ToJson(false),
            "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001F / \xc3\xa4\"");
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqValue(std::string("bad \xff")).ToJson(false); }),
            "void ZqJsonWriter::WriteString(const std::string &): returned from yajl_gen_string() when the "
            "yajl_gen_validate_utf8 option is enabled and an invalid was passed by client code.");
}

TEST(ZqJsonWriterTest, TypesWithoutJsonFormTravelAsPrefixedStrings) {
  ZqKeyValueList list;
  // Nanoseconds since 1970, so all nine decimals must appear in the text. The parser turns both
  // prefixed forms back into their types, as PrefixedStringsInsideDocuments shows.
  list.Add(ZqKeyValuePair("t", ZqValue(ZqTimestamp(1700000000123456789LL))));
  list.Add(ZqKeyValuePair("d", ZqValue(ZqHeapDataBlock::CreateFromString("abcd"))));
  list.Add(ZqKeyValuePair("l", ZqValue(ZqValueList{ZqValue(), ZqValue(true)})));
  EXPECT_EQ(ZqValue(list).ToJson(false),
            R"({"t":"ZqTimestamp:2023-11-14T22:13:20.123456789Z","d":"ZqDataObject:YWJjZA==","l":[null,true]})");
}

TEST(ZqJsonWriterTest, GeneratorRefusals) {
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::None);
  // An open map expects a key next, and a key can only be a string.
  writer.StartMap();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { writer.WriteInteger(1); }),
            "void ZqJsonWriter::WriteInteger(int64_t): at a point where a map key is generated, a function other than "
            "yajl_gen_string was called");
  auto second = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter complete(second, ZqJsonWriter::Compact, ZqJsonWriter::None);
  // A single null is a whole document, so anything written after it is one value too many.
  complete.WriteNull();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { complete.WriteBoolean(true); }),
            "void ZqJsonWriter::WriteBoolean(bool): A complete JSON document has been generated");
  auto deep = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter nested(deep, ZqJsonWriter::Compact, ZqJsonWriter::None);
  // 127 open arrays are accepted and the next one is refused. Each refusal in this test has its
  // own writer, because the state left by one would spoil the next.
  for (int i = 0; i < 127; ++i) nested.StartArray();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { nested.StartArray(); }),
            "void ZqJsonWriter::StartArray(): YAJL's maximum generation depth was exceeded. see YAJL_MAX_DEPTH");
}

TEST(ZqJsonWriterTest, RefusalsOfTheValueAreInvalidInputAndMisuseIsInternal) {
  // A number, string or depth that JSON output can't take is the fault of the data and counts as
  // InvalidInput. Calling the writer in the wrong order, as at the end of this test, is the
  // program's fault and counts as Internal.
  EXPECT_EQ(ZqErrorKindText([] { ZqValue(std::nan("")).ToJson(false); }), "InvalidInput");
  EXPECT_EQ(ZqErrorKindText([] { ZqValue(std::string("bad \xff")).ToJson(false); }), "InvalidInput");
  auto deep = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter nested(deep, ZqJsonWriter::Compact, ZqJsonWriter::None);
  for (int i = 0; i < 127; ++i) nested.StartArray();
  EXPECT_EQ(ZqErrorKindText([&] { nested.StartArray(); }), "InvalidInput");
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::None);
  writer.StartMap();
  EXPECT_EQ(ZqErrorKindText([&] { writer.WriteInteger(1); }), "Internal");
}

TEST(ZqJsonWriterTest, ClosesItsStreamAndReportsAFailedClose) {
  ZqTestTempFolder folder;
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("a", ZqValue(1)));
  auto file = ZqFileIoStream::Open(folder / "out.tmp", ZqStream::Mode::WriteTruncate);
  file->SetFinalPath(folder / "out.json", false);
  // The test never closes the file itself. That out.json can be read afterwards shows that
  // WriteKeyValueList closed the stream, as the content moves to its final path on close.
  ZqJsonWriter::WriteKeyValueList(list, file, ZqJsonWriter::Compact, ZqJsonWriter::WholeNumbers);
  EXPECT_EQ(ZqTestTempFolder::ReadFile(folder / "out.json"), R"({"a":1})");
  auto lost = ZqFileIoStream::Open(folder / "lost.tmp", ZqStream::Mode::WriteTruncate);
  // The target folder doesn't exist, so writing succeeds and the failure appears in the close,
  // which must not swallow it.
  lost->SetFinalPath(folder / "missing-folder" / "lost.json", false);
  EXPECT_THROW(ZqJsonWriter::WriteKeyValueList(list, lost, ZqJsonWriter::Compact, ZqJsonWriter::None),
               std::runtime_error);
}

TEST(ZqJsonWriterTest, StreamErrorsReachTheCaller) {
  // A stream over a const block can't be written to. The stream's own exception type has to arrive
  // here, not one of the writer's runtime errors.
  auto stream = ZqBufferIoStream::Open(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString("x")));
  ZqJsonWriter writer(stream, ZqJsonWriter::Compact, ZqJsonWriter::None);
  EXPECT_THROW(writer.WriteString("too long for a read-only stream"), ZqIoException);
}

class ZqJsonToolTest : public ::testing::Test {
 protected:
  ZqTestTempFolder mFolder;
};

TEST_F(ZqJsonToolTest, JsonVerifyAcceptsAndPrettyFormEqualsJsonReformat) {
  ZQ_REQUIRE_TOOL("json_verify");
  ZQ_REQUIRE_TOOL("json_reformat");
  // Fixed seeds give the same trees on each run, and the seed in a failure message is enough to
  // repeat the case.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    zqtest::RandomValueTree tree(seed, {false, false, true, true, false});
    const ZqValue value(tree.List(4));
    const std::string compact = value.ToJson(false);
    const std::string pretty = value.ToJson(true);
    ZqTestTempFolder::WriteFile(mFolder / "compact.json", compact);
    ZqTestTempFolder::WriteFile(mFolder / "pretty.json", pretty);
    const std::string compactPath = zqtest::Quoted((mFolder / "compact.json").string());
    const auto verified = zqtest::Run("json_verify -q < " + compactPath);
    EXPECT_EQ(verified.exitCode, 0) << compact << verified.output;
    const auto reformatted = zqtest::Run("json_reformat < " + compactPath);
    // Compared byte for byte, so indentation, line ends and number forms of the pretty text must
    // all be those of yajl's own tool.
    EXPECT_EQ(reformatted.output, pretty) << seed;
    const auto minimised = zqtest::Run("json_reformat -m < " + zqtest::Quoted((mFolder / "pretty.json").string()));
    // The opposite direction: the pretty text with its white space removed must be exactly the
    // compact text.
    EXPECT_EQ(minimised.output, compact) << seed;
  }
}

TEST(ZqJsonParserTest, CommentsAreSkipped) {
  // Comments before, inside and after the document; the last one is ended by the end of the input,
  // with no line break.
  const auto value = Read("// note\n{\"a\": /* inline */ 1, \"b\": [2.5, \"x\"]} // end");
  EXPECT_EQ(value->ToJson(false), R"({"a":1.0,"b":[2.5,"x"]})");
}

TEST(ZqJsonParserTest, InvalidDocumentsFailCleanly) {
  // Far deeper than the limit, so it must fail as an ordinary parse error and not exhaust the
  // stack.
  std::string deep(100000, '[');
  // Syntax errors, input that stops too early, text after the document, invalid UTF-8 and numbers
  // out of range all give the same message. 9223372036854775808 is one more than int64_t holds,
  // and 1e999 is beyond a double.
  for (const std::string& text : {std::string(""), std::string("{\"a\": 1,}"), std::string("{} {}"),
                                  std::string("[1] x"), std::string("{\"a\": [1, 2"), std::string("{\"a\""),
                                  std::string("tru"), std::string("\"bad \xff\""), std::string("9223372036854775808"),
                                  std::string("[1e999]"), deep, std::string("nul"), std::string("{\"k\":\"\\u12\"}")}) {
    EXPECT_EQ(ZqErrorText<ZqJsonParseError>([&] { Read(text); }),
              "static std::shared_ptr<ZqValue> ZqJsonParser::ParseAsZqValue(std::shared_ptr<ZqInputStream>, int64_t): "
              "Failed to parse as ZqValue.")
        << text.substr(0, 40);
  }
  // The largest integer is still accepted. Both sides are doubles, which can't hold it exactly and
  // round it to 9223372036854775808, so the comparison is exact.
  EXPECT_EQ(Read("9223372036854775807")->GetDouble(), 9223372036854775807.0);
}

TEST(ZqJsonParserTest, NestingIsLimited) {
  // A depth of 2 gives "[[]]".
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_NO_THROW(Read(nested(ZqJsonParser::kMaxNestingDepth)));
  EXPECT_THROW(Read(nested(ZqJsonParser::kMaxNestingDepth + 1)), ZqJsonParseError);
  RecordingHandler handler;
  std::string maps;
  // Objects this time, to show that they count towards the same limit as arrays. The innermost
  // value is a 1, and 600 levels are well past the 512.
  for (int i = 0; i < 600; ++i) maps += "{\"k\":";
  EXPECT_FALSE(ZqJsonParser::Parse(handler, ZqBufferIoStream::Open(maps + "1" + std::string(600, '}')), -1));
  // The parser's own message about the limit comes first and one more error follows it.
  ASSERT_EQ(handler.errors.size(), 2u);
  EXPECT_EQ(handler.errors[0], "Objects and arrays nest deeper than 512 levels");
}

TEST(ZqJsonParserTest, RepeatedKeyIsTheListsError) {
  // The list's exception passes through as it is, not wrapped in a ZqJsonParseError. The key has
  // to be unique within its own object only, so the same name in two neighbouring objects is
  // accepted below.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { Read(R"({"a": 1, "b": {"c": 1, "c": 2}})"); }),
            "ZqKeyValueList::Add() Key already occupied: c");
  EXPECT_NO_THROW(Read(R"({"a": {"c": 1}, "b": {"c": 2}})"));
}

TEST(ZqJsonParserTest, PrefixedStringsInsideDocuments) {
  // A prefixed string becomes a typed value only if its prefix matches in case and the rest can be
  // decoded. Otherwise it stays a string with the prefix still in place, and no error is raised;
  // "abc" is not complete base64.
  const auto value = Read(R"({"t": "ZqTimestamp:2023-11-14T22:13:20.123456789Z", "d": ["ZqDataObject:YWJjZA=="],
                             "badTime": "ZqTimestamp:yesterday", "badData": "ZqDataObject:abc",
                             "lower": "zqtimestamp:2023-11-14T22:13:20Z", "e": {}, "f": []})");
  const ZqKeyValueList& list = value->GetKeyValueList();
  EXPECT_EQ(list.Get("t").GetTimeStamp(), ZqTimestamp(1700000000123456789LL));
  const auto block = list.Get("d").GetValueList()[0].GetData();
  EXPECT_EQ(zqtest::BytesOf(*block), "abcd");
  EXPECT_EQ(list.Get("badTime").GetString(), "ZqTimestamp:yesterday");
  EXPECT_EQ(list.Get("badData").GetString(), "ZqDataObject:abc");
  EXPECT_EQ(list.Get("lower").GetValueType(), ZqValue::ZqValueType::String);
  EXPECT_TRUE(list.Get("e").GetKeyValueList().IsEmpty());
  EXPECT_EQ(list.Get("f").GetValueList().Size(), 0u);
  // At the top level of a document, even a well-formed prefixed string stays a string.
  EXPECT_EQ(Read("\"ZqTimestamp:2023-11-14T22:13:20Z\"")->GetValueType(), ZqValue::ZqValueType::String);
}

TEST(ZqJsonParserTest, ReadsAtMostMaxLengthBytes) {
  // "[1, 2]" is exactly 6 bytes, so the garbage behind it is never looked at.
  EXPECT_EQ(ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(std::string("[1, 2]garbage")), 6)->ToJson(false),
            "[1.0,2.0]");
  auto stream = ZqBufferIoStream::Open(std::string("xx[1]"));
  // The stream is 5 bytes long and 3 of them remain, but -1 asks for 5.
  stream->SetReadPosition(2);
  // Length() bytes from the read position: more than the stream still holds.
  EXPECT_THROW(ZqJsonParser::ParseAsZqValue(stream, -1), ZqEndOfStreamException);
}

TEST(ZqJsonParserTest, HandlerEventsAndErrors) {
  RecordingHandler handler;
  EXPECT_TRUE(ZqJsonParser::Parse(handler, ZqBufferIoStream::Open(std::string(R"({"a": 1, "b": 2.5})")), -1));
  // std::to_string prints doubles with six decimals, hence 2.500000.
  EXPECT_EQ(handler.events, (std::vector<std::string>{"{", "key a", "int 1", "key b", "double 2.500000", "}"}));

  RecordingHandler grabbing;
  grabbing.grabMaps = true;
  EXPECT_TRUE(ZqJsonParser::Parse(grabbing, ZqBufferIoStream::Open(std::string(R"({"a": {"b": [1]}})")), -1));
  // Neither "key a" nor "}" appears: once the map is grabbed, the finished value is the next
  // event.
  EXPECT_EQ(grabbing.events, (std::vector<std::string>{"{", R"(value {"a":{"b":[1.0]}})"}));

  RecordingHandler throwing;
  // The handler's exception doesn't leave Parse. It is turned into an error naming the callback,
  // and the parse is cancelled, which yajl reports as the second error.
  EXPECT_FALSE(ZqJsonParser::Parse(throwing, ZqBufferIoStream::Open(std::string(R"({"boom": 1})")), -1));
  ASSERT_EQ(throwing.errors.size(), 2u);
  EXPECT_EQ(throwing.errors[0], "Caught exception in OnMapKey() of handler: no booms");
  EXPECT_NE(throwing.errors[1].find("client cancelled parse via callback return value"), std::string::npos)
      << throwing.errors[1];

  RecordingHandler outside;
  EXPECT_FALSE(ZqJsonParser::Parse(outside, ZqBufferIoStream::Open(std::string(R"(["grab"])")), -1));
  ASSERT_FALSE(outside.errors.empty());
  EXPECT_NE(outside.errors[0].find("called outside callback."), std::string::npos) << outside.errors[0];
}

// A read-only memory stream of one block is read where it lies; any other stream is copied in
// reads of 16,383 bytes: both ways, for every text.
std::vector<std::shared_ptr<ZqInputStream>> BothWays(const std::string& text) {
  // Index 0 is the stream read in place and index 1 the one that is copied. Parsing moves a
  // stream's read position, so each check asks for a new pair.
  return {ZqBufferIoStream::Open(text),
          ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(text.data(), text.size()),
                                 ZqStream::Mode::ReadWrite)};
}

// The reader hands yajl pieces that end between tokens: every kind of token read the same
// wherever the 16,383-byte reads cut it, and tokens many reads long read whole.
TEST(ZqJsonParserTest, TokensCutByTheReadsReadWhole) {
  // Has to equal the size of the parser's reads. With another value the tokens below would no
  // longer straddle the border, and the test would pass without testing anything.
  constexpr size_t kRead = 16383;
  const std::string longText(40000, 'x');
  struct Case {
    const char* name;
    std::string token;     // one element of an array
    std::string expected;  // the array written again
  };
  // The comment and white space cases end in a number, because an array needs an element. The
  // 30000 backslashes are 15000 escaped pairs; the count must stay even, or the last one would
  // escape the closing quote.
  const Case cases[] = {
      {"string", "\"abcdef\"", R"(["abcdef"])"},
      {"escapes", R"("a\"b\\c\/d\n")", R"(["a\"b\\c/d\n"])"},
      {"unicode escape", R"("\u00e9\u00e9")", "[\"\xc3\xa9\xc3\xa9\"]"},
      {"backslash before quote", R"("\\")", R"(["\\"])"},
      {"number", "-1234567.25e2", "[-123456725.0]"},
      {"integer", "12345678901", "[12345678901.0]"},
      {"literal", "true", "[true]"},
      {"null", "null", "[null]"},
      {"line comment", "// a \" quote\n7", "[7.0]"},
      {"block comment", "/* a ** \" */ 8", "[8.0]"},
      {"white space", "\t\r\n  9", "[9.0]"},
      {"long string", "\"" + longText + "\"", "[\"" + longText + "\"]"},
      {"long escaped string", "\"" + std::string(30000, '\\') + "\"", "[\"" + std::string(30000, '\\') + "\"]"},
      {"long comment", "/*" + longText + "*/ 3", "[3.0]"},
      {"long line comment", "//" + longText + "\n4", "[4.0]"},
  };
  for (const Case& c : cases) {
    // The token begins a few bytes before the end of the first read, up to its last byte.
    for (size_t before = 1; before <= std::min<size_t>(c.token.size() + 1, 8); ++before) {
      // The bracket and the spaces fill kRead - before bytes, so `before` bytes of the token and
      // what follows it fall into the first read. With 1 there are 16381 spaces and the token
      // starts at offset 16382, the last byte of that read.
      const std::string text = "[" + std::string(kRead - 1 - before, ' ') + c.token + "]";
      for (const auto& stream : BothWays(text)) {
        std::shared_ptr<ZqValue> value;
        ASSERT_NO_THROW(value = ZqJsonParser::ParseAsZqValue(stream, -1)) << c.name << " cut " << before;
        EXPECT_EQ(value->ToJson(false), c.expected) << c.name << " cut " << before;
      }
    }
  }
}

// Faults inside or after long tokens are found as they are when the document comes in one read.
TEST(ZqJsonParserTest, FaultsAfterLongTokensFailCleanly) {
  const std::string longText(50000, 'y');
  // In order: a string without end, a raw control character in a string, a brace after the
  // finished document, a comment without end, and a letter inside a number.
  for (const std::string& text : {"[\"" + longText, "[\"" + longText + "\x01\"]", "[\"" + longText + "\"} ",
                                  "[/*" + longText, "[" + std::string(50000, '7') + "x]"}) {
    std::vector<std::string> errors;
    for (const auto& stream : BothWays(text)) {
      RecordingHandler handler;
      EXPECT_FALSE(ZqJsonParser::Parse(handler, stream, -1)) << text.substr(text.size() - 10);
      // A fault in the text itself is reported once, unlike a parse that is cancelled from a
      // callback.
      ASSERT_EQ(handler.errors.size(), 1u) << text.substr(text.size() - 10);
      errors.push_back(handler.errors[0]);
    }
    // yajl's text quotes the input around the fault, whichever way it was read.
    EXPECT_EQ(errors[0], errors[1]);
  }
}

// "[" and the element `count` times, separated by commas, and "]".
std::string ListOf(size_t count, const std::string& element) {
  // A count of 3 and the element "1" give "[1,1,1]"; a count of 0 gives "[]". An element may
  // itself contain a comma and then adds more than one entry.
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += element;
  }
  return text + "]";
}

// Arrays of a thousand elements and more take the count of their elements from a pass over the
// text ahead of the parse when the text lies in memory whole: whatever that pass makes of
// strings, comments and nesting, every document reads as it does in reads of a stream, and texts
// that are no JSON fail as they do there.
TEST(ZqJsonParserTest, LongArraysReadAlikeWithAndWithoutCountsReadAhead) {
  // The numbers 0 to 2999, so 3000 elements.
  std::string numbers = "[0";
  for (int i = 1; i < 3000; ++i) numbers += "," + std::to_string(i);
  numbers += "]";
  // Together with the brackets of `numbers` this makes 511 levels, just within the limit of 512.
  const std::string nested(510, '[');
  const std::string closed(510, ']');
  std::string ones;
  // Ends in a comma, and each element takes two characters: the first 4000 characters are 2000
  // whole elements, ready for another one to follow.
  for (int i = 0; i < 100000; ++i) ones += "1,";
  struct Case {
    const char* name;
    std::string text;
  };
  // Commas, quotes and brackets stand where they don't separate anything: in strings, behind
  // escaped backslashes and in comments. Counting them as structure would give a wrong number of
  // elements. Some elements hold a comma of their own, so the 1500 "escapes" make an array of 3000
  // strings.
  const Case valid[] = {
      {"outermost", numbers},
      {"in an object", R"({"a": 1, "payload": )" + numbers + R"(, "b": [2]})"},
      {"after other elements", "[1, " + numbers + ", 2]"},
      {"of long arrays", ListOf(3, numbers)},
      {"long of long", ListOf(1030, ListOf(1030, "1"))},
      {"ending in a long one", "[" + ones.substr(0, 4000) + numbers + "]"},
      {"strings", ListOf(2000, R"("a,b]\"[{" )")},
      {"escapes", ListOf(1500, R"("\\" , "\\\"],[" )")},
      {"comments", ListOf(1500, "/* ,,[{ */ 5 // ,]\n")},
      {"empty arrays and objects", ListOf(1200, " [ ] , { } ")},
      {"objects", ListOf(1500, R"({"k": [1, {"x": []}], "s": "],"})")},
      {"deep", nested + numbers + closed},
  };
  for (const Case& c : valid) {
    std::vector<std::shared_ptr<ZqValue>> read;
    for (const auto& stream : BothWays(c.text)) {
      ASSERT_NO_THROW(read.push_back(ZqJsonParser::ParseAsZqValue(stream, -1))) << c.name;
    }
    // The two results are compared with each other, not with an expected text.
    EXPECT_EQ(zqtest::Difference(*read[0], *read[1]), "") << c.name;
  }
  // Agreement alone would not notice an element lost in both ways, so the sizes are checked
  // against known numbers as well.
  EXPECT_EQ(Read(numbers)->GetValueList().Size(), 3000u);
  EXPECT_EQ(Read(ListOf(1030, ListOf(1030, "1")))->GetValueList()[1029].GetValueList().Size(), 1030u);

  // Each text passes a thousand elements or looks long before it goes wrong, so a count read ahead
  // must neither hide the fault nor cause a different one. In the last case the remaining ones and
  // commas all belong to the open string.
  const Case invalid[] = {
      {"a fault after a thousand", "[" + ones.substr(0, 3000) + "x," + ones + "1]"},
      {"no end", "[" + ones},
      {"no commas", "[1 " + std::string(5000, '1') + " 1]"},
      {"too deep after a long array", "[" + numbers + "," + std::string(600, '[') + std::string(600, ']') + "]"},
      {"a string without end", "[" + ones.substr(0, 4000) + "\"" + ones},
  };
  for (const Case& c : invalid) {
    for (const auto& stream : BothWays(c.text)) {
      EXPECT_THROW(ZqJsonParser::ParseAsZqValue(stream, -1), ZqJsonParseError) << c.name;
    }
  }
  // The array itself is complete and valid; the letter after its closing bracket makes the
  // document invalid.
  for (const auto& stream : BothWays(ListOf(1500, "{}") + "x")) {
    EXPECT_THROW(ZqJsonParser::ParseAsZqValue(stream, -1), ZqJsonParseError);
  }
  // 1500 empty objects come before the one with the repeated key, so the list's own exception must
  // also get out of a long array, in both ways of reading.
  std::string objects = "[";
  for (int i = 0; i < 1500; ++i) objects += "{},";
  for (const auto& stream : BothWays(objects + R"({"a":1,"a":2}])")) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ZqJsonParser::ParseAsZqValue(stream, -1); }),
              "ZqKeyValueList::Add() Key already occupied: a");
  }
}

TEST(ZqJsonRoundTripTest, RandomTreesSurvive) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    zqtest::RandomValueTree tree(seed, {false, false, true, true, false});
    // The trees hold lists, so the text is always an object at the top. Doubles survive because 20
    // significant digits are more than the 17 needed to restore them exactly.
    const ZqValue value(tree.List(5));
    for (bool pretty : {false, true}) {
      const auto back = Read(value.ToJson(pretty));
      const std::string difference = zqtest::Difference(value, *back);
      // Stops at the first difference and prints the seed and the compact text, whichever of the
      // two forms was being read.
      ASSERT_EQ(difference, "") << "seed " << seed << " " << value.ToJson(false);
    }
  }
}

}  // namespace
