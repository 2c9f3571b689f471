// The binary encoding, from byte vectors written from the protocol's encoding rules.
#include <zqf/network/opcua/OpcUaBinary.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using OpcUa::NodeId;

// Checks that the writer picks the shortest form that holds the id, and that the reader takes each
// form back.
TEST(OpcUaBinaryTest, EncodesNodeIdsInTheirCompactForms) {
  NodeId guid{2, NodeId::Kind::Guid, 0, {}, {}};
  // Sixteen different byte values, so that any reordering shows in the encoding and in the text
  // form.
  for (int i = 0; i < 16; ++i) guid.guid[i] = static_cast<uint8_t>(i);
  // Namespace 0 with an id up to 255 takes two bytes: 85 is 0x55. A namespace that fits one byte
  // with an id that fits two takes four: 50000 is 0xC350, low byte first. Beyond either bound the
  // full form is used: 70000 is 0x11170, and namespace 300 is 0x012C.
  const struct {
    NodeId id;
    Bytes bytes;
  } cases[] = {
      {NodeId::Numeric(0, 85), {0x00, 0x55}},
      {NodeId::Numeric(0, 2253), {0x01, 0x00, 0xCD, 0x08}},
      {NodeId::Numeric(1, 50000), {0x01, 0x01, 0x50, 0xC3}},
      {NodeId::Numeric(0, 70000), {0x02, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}},
      {NodeId::Numeric(300, 1), {0x02, 0x2C, 0x01, 0x01, 0x00, 0x00, 0x00}},
      {NodeId::String(1, "ab"), {0x03, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'a', 'b'}},
      {guid, {0x04, 0x02, 0x00, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {NodeId{1, NodeId::Kind::Opaque, 0, "\x01\xff", {}}, {0x05, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0xFF}},
  };
  for (const auto& c : cases) {
    OpcUa::Writer writer;
    writer.NodeId(c.id);
    EXPECT_EQ(writer.Bytes(), c.bytes) << c.id.ToString();
    // Reads the expected bytes and not the writer's output, so a mistake shared by writer and
    // reader cannot cancel itself out. Left() being 0 shows that the whole form was consumed.
    OpcUa::Reader reader(c.bytes);
    EXPECT_EQ(reader.NodeId(), c.id) << c.id.ToString();
    EXPECT_EQ(reader.Left(), 0u);
  }
  // The first three groups are little-endian numbers, so bytes 00 01 02 03 print as 03020100; the
  // last eight bytes print in stored order.
  EXPECT_EQ(guid.ToString(), "ns=2;g=03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(NodeId::String(1, "x").ToString(), "ns=1;s=x");
}

TEST(OpcUaBinaryTest, EncodesScalarsStringsTextsAndNames) {
  // Numbers go out low byte first, so -2 starts with 0xFE. Strings carry a four-byte length, with
  // -1 for null. The ExtensionObject starts with its type as a four-byte node id, 321 = 0x0141,
  // then 0x01 for a binary body, the body's length and the body.
  const struct {
    const char* what;
    std::function<void(OpcUa::Writer&)> write;
    Bytes bytes;
  } cases[] = {
      {"UInt32", [](auto& w) { w.UInt32(0x01020304); }, {4, 3, 2, 1}},
      {"Int64", [](auto& w) { w.Int64(-2); }, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"Double 1.5", [](auto& w) { w.Double(1.5); }, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"String", [](auto& w) { w.String("UA"); }, {2, 0, 0, 0, 'U', 'A'}},
      {"null String", [](auto& w) { w.NullString(); }, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"QualifiedName",
       [](auto& w) {
         w.QualifiedName({1, "N"});
       },
       {1, 0, 1, 0, 0, 0, 'N'}},
      {"LocalizedText both",
       [](auto& w) {
         // The leading mask names the parts that follow: 0x01 for the locale, 0x02 for the text,
         // hence 0x03 here. An empty part is left out along with its length, as the next two cases
         // show.
         w.LocalizedText({"en", "T"});
       },
       {0x03, 2, 0, 0, 0, 'e', 'n', 1, 0, 0, 0, 'T'}},
      {"LocalizedText text",
       [](auto& w) {
         w.LocalizedText({"", "T"});
       },
       {0x02, 1, 0, 0, 0, 'T'}},
      {"LocalizedText empty", [](auto& w) { w.LocalizedText({}); }, {0x00}},
      {"null ExtensionObject", [](auto& w) { w.NullExtensionObject(); }, {0x00, 0x00, 0x00}},
      {"ExtensionObject", [](auto& w) { w.ExtensionObject(321, {9}); }, {0x01, 0x00, 0x41, 0x01, 0x01, 1, 0, 0, 0, 9}},
  };
  for (const auto& c : cases) {
    OpcUa::Writer writer;
    c.write(writer);
    EXPECT_EQ(writer.Bytes(), c.bytes) << c.what;
  }
  // Three values back to back, so a reader that takes a byte too many or too few in one spoils the
  // next.
  const Bytes encoded = {0x03, 2,    0,    0,    0, 'e', 'n', 1, 0, 0, 0,    'T',
                         0xFF, 0xFF, 0xFF, 0xFF, 0, 0,   0,   0, 0, 0, 0xF8, 0x3F};
  OpcUa::Reader reader(encoded);
  EXPECT_EQ(reader.LocalizedText(), (OpcUa::LocalizedText{"en", "T"}));
  // A null string reads as an empty one; the reader's result does not keep the difference.
  EXPECT_EQ(reader.String(), "");
  EXPECT_EQ(reader.Double(), 1.5);
}

TEST(OpcUaBinaryTest, RefusesWhatDoesNotFitTheMessageBeforeAllocating) {
  // The lengths are claims by the sender and must be checked against what is left. The first
  // claims 0x7F000000 bytes with one present; the second is -2, where -1 alone means null. The
  // array of 0x2711 = 10001 elements has its own status, although no elements follow: the limit is
  // tested before the remaining bytes. Bytes(12, 24) is twelve bytes of value 24, each opening
  // another variant.
  const struct {
    const char* what;
    Bytes bytes;
    std::function<void(OpcUa::Reader&)> read;
    uint32_t status;
  } cases[] = {
      {"string beyond the message", {0x00, 0x00, 0x00, 0x7F, 'a'}, [](auto& r) { r.String(); }, 0x80070000u},
      {"negative string", {0xFE, 0xFF, 0xFF, 0xFF}, [](auto& r) { r.String(); }, 0x80070000u},
      {"array beyond the message", {0x10, 0x00, 0x00, 0x00, 0, 0}, [](auto& r) { r.StringArray(); }, 0x80070000u},
      {"array beyond the limit", {0x11, 0x27, 0x00, 0x00}, [](auto& r) { r.ArrayLength(); }, 0x80080000u},
      {"truncated UInt32", {1, 2, 3}, [](auto& r) { r.UInt32(); }, 0x80070000u},
      {"node id encoding 6", {0x06, 0, 0}, [](auto& r) { r.NodeId(); }, 0x80070000u},
      {"expanded id with a URI", {0x80, 0x00}, [](auto& r) { r.ExpandedNodeId(); }, 0x80330000u},
      {"localized text mask", {0x04}, [](auto& r) { r.LocalizedText(); }, 0x80070000u},
      {"variant type 26", {26}, [](auto& r) { r.SkipVariant(); }, 0x80070000u},
      {"variant nested too deep", Bytes(12, 24), [](auto& r) { r.SkipVariant(); }, 0x80070000u},
      {"data value mask", {0x40}, [](auto& r) { r.SkipDataValue(); }, 0x80070000u},
      {"XML extension object",
       {0x00, 0x00, 0x02, 0, 0, 0, 0},
       [](auto& r) {
         Bytes body;
         r.ExtensionObject(body);
       },
       0x80070000u},
  };
  for (const auto& c : cases) {
    OpcUa::Reader reader(c.bytes);
    try {
      c.read(reader);
      // Reached if the read returned normally. An exception of another type is not caught below
      // and fails the test as well.
      ADD_FAILURE() << c.what << ": nothing thrown";
    } catch (const OpcUa::DecodeError& error) {
      EXPECT_EQ(error.Status(), c.status) << c.what << ": " << error.what();
    }
  }
}

TEST(OpcUaBinaryTest, SkipsVariantsAndDataValuesOfEveryShape) {
  // The low six bits of the first byte are the type; 0x80 marks an array and 0x40 added
  // dimensions. The matrix, type 6, holds two elements, 1 and 2, and then two dimensions, 1 and 2.
  // The string array ends in a null string, which has a length field and no bytes.
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty variant", {0x00}},
      {"Double", {11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"String array", {12 | 0x80, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0xFF, 0xFF, 0xFF, 0xFF}},
      {"matrix with dimensions", {6 | 0xC0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
      {"variant in variant", {24, 1, 1}},
      {"LocalizedText", {21, 0x02, 1, 0, 0, 0, 'T'}},
  };
  for (const auto& c : cases) {
    OpcUa::Reader reader(c.bytes);
    EXPECT_NO_THROW(reader.SkipVariant()) << c.what;
    // Skipping has to stop exactly at the value's end, since whatever follows in a message is read
    // from there.
    EXPECT_EQ(reader.Left(), 0u) << c.what;
  }
  // Value, status, source timestamp and picoseconds, server timestamp.
  const Bytes dataValue = {0x1F, 11, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F, 0, 0, 0, 0, 1, 2,
                           3,    4,  5, 6, 7, 8, 9, 9, 1,    2,    3, 4, 5, 6, 7, 8};
  OpcUa::Reader reader(dataValue);
  reader.SkipDataValue();
  EXPECT_EQ(reader.Left(), 0u);
}

TEST(OpcUaBinaryTest, ReadsTheHeaderAndHelloAndWritesAcknowledgeAndError) {
  // "HELF", size 28 + 4 + URL, version 0, buffers 65536, max message 0, chunks 0, URL.
  Bytes hello = {'H', 'E', 'L', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::string url = "opc.tcp://127.0.0.1:4840";
  hello.push_back(static_cast<uint8_t>(url.size()));
  hello.insert(hello.end(), {0, 0, 0});
  hello.insert(hello.end(), url.begin(), url.end());
  // Filled in last, when the length is known: 28 + 4 + 24 = 56. One byte is enough as long as the
  // message stays below 256 bytes; the other three size bytes are already 0.
  hello[4] = static_cast<uint8_t>(hello.size());
  const OpcUa::MessageHeader header = OpcUa::ReadMessageHeader(hello.data());
  EXPECT_EQ(header.type, "HEL");
  EXPECT_EQ(header.chunkType, 'F');
  EXPECT_EQ(header.size, hello.size());
  // ReadHello expects the body alone, so the 8 header bytes are left out.
  OpcUa::Reader reader(hello.data() + 8, hello.size() - 8);
  const OpcUa::Hello parsed = OpcUa::ReadHello(reader);
  EXPECT_EQ(parsed.receiveBufferSize, 65536u);
  EXPECT_EQ(parsed.sendBufferSize, 65536u);
  EXPECT_EQ(parsed.endpointUrl, url);

  // Eight header bytes, the version and four numbers give the size 28. The numbers follow in
  // argument order, low byte first: 8192 is 0x2000, 1048576 is 0x100000.
  EXPECT_EQ(
      OpcUa::AcknowledgeMessage(8192, 65536, 1048576, 64),
      (Bytes{'A', 'C', 'K', 'F', 28, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 1, 0, 0, 0, 0x10, 0, 64, 0, 0, 0}));
  // The size is 8 for the header, 4 for the status, 4 for the string length and 3 for the text:
  // 19.
  EXPECT_EQ(OpcUa::ErrorMessage(0x80800000u, "big"),
            (Bytes{'E', 'R', 'R', 'F', 19, 0, 0, 0, 0, 0, 0x80, 0x80, 3, 0, 0, 0, 'b', 'i', 'g'}));

  // An unknown type, an unknown chunk type, and a size of 7, less than the header itself. Code
  // that steps through messages by their size relies on the last being refused, as a size of 0
  // would keep it in place.
  for (const Bytes& bad : {Bytes{'X', 'Y', 'Z', 'F', 8, 0, 0, 0}, Bytes{'M', 'S', 'G', 'Q', 8, 0, 0, 0},
                           Bytes{'M', 'S', 'G', 'F', 7, 0, 0, 0}}) {
    EXPECT_THROW(OpcUa::ReadMessageHeader(bad.data()), OpcUa::DecodeError);
  }
  Bytes longUrl = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x10, 0, 0};
  // The announced 0x1001 = 4097 bytes are really there, so it is the limit on the URL that refuses
  // them and not a truncated message; the status below differs from the one for truncation.
  longUrl.resize(longUrl.size() + 4097, 'a');
  OpcUa::Reader longReader(longUrl);
  try {
    OpcUa::ReadHello(longReader);
    ADD_FAILURE() << "a URL of 4097 bytes was read";
  } catch (const OpcUa::DecodeError& error) {
    EXPECT_EQ(error.Status(), 0x80830000u);
  }
  // The result counts steps of 100 ns from the start of 1601. The large constant is the Unix epoch
  // on that scale, and one second adds 10'000'000.
  EXPECT_EQ(OpcUa::DateTimeFromUnixNanoseconds(1'000'000'000), 116444736000000000LL + 10'000'000);
}

}  // namespace
