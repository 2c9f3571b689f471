/*
 * Checks how a service record turns attributes or ready-made bytes into a DNS-SD TXT record, in
 * which a length byte precedes the text of an entry. The helpers build the expected bytes by hand
 * and read the actual ones back, so the comparisons cover the exact encoding, including embedded
 * zero bytes. The tests go from the empty record over copying and encoding to the input that is
 * refused, where a failed call must leave the old record in place.
 */
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <string>
#include <vector>

namespace {

// The marker tells a missing TXT record from one that is present but empty. Passing the size keeps
// zero bytes, at which a C string would end.
std::string Bytes(const ZqNetService& service) {
  if (!service.txtRecord) return "<none>";
  return std::string(static_cast<const char*>(service.txtRecord->Data()), service.txtRecord->Size());
}

// Puts the length in one byte before the text: "a=1" becomes the four bytes 3, 'a', '=', '1'. The
// text must not exceed 255 bytes, or the length would not fit.
std::string Entry(const std::string& text) { return static_cast<char>(text.size()) + text; }

// The constructor does the encoding, so a refused attribute throws from here.
ZqNetService WithAttributes(const ZqKeyValueList& attributes) {
  return ZqNetService("server", "_zqstorage._tcp", "", "local.", "server.local.", 8080, attributes);
}

TEST(ZqNetServiceTest, ADefaultRecordHasNoPortAndNoTxtRecord) {
  const ZqNetService service;
  EXPECT_EQ(service.port, -1);
  EXPECT_TRUE(service.name.empty() && service.hostName.empty() && service.subtype.empty());
  EXPECT_EQ(service.txtRecord, nullptr);
}

TEST(ZqNetServiceTest, KeepsACopyOfTheTxtBytesItIsGiven) {
  auto given = ZqHeapDataBlock::CreateFromString(Entry("a=1"));
  const ZqNetService service("n", "_t._tcp", "sub", "local.", "h", 1, given);
  // Index 0 holds the length, so this turns the key "a" of the caller's block into "b". The
  // service must still show "a=1".
  static_cast<char*>(given->Data())[1] = 'b';
  EXPECT_EQ(Bytes(service), Entry("a=1"));
  EXPECT_EQ(service.subtype, "sub");
  EXPECT_EQ(ZqNetService("n", "t", "", "d", "h", 1, std::shared_ptr<const ZqDataBlock>()).txtRecord, nullptr);
}

TEST(ZqNetServiceTest, EncodesAttributesAsTxtEntriesInListOrder) {
  ZqKeyValueList nested;
  nested.Add(ZqKeyValuePair("Devicename", ZqValue("Box")));
  ZqValueList values;
  values.Add(ZqValue("w"));
  values.Add(ZqValue("x"));
  struct Case {
    std::string what;
    ZqValue value;
    std::string bytes;  // of the one entry "k"
  };
  // A null value and an empty string differ by the equals sign: "k" has length 1, "k=" has length
  // 2. The data block case passes explicit lengths, 2 and 4, because its bytes begin with a zero.
  const std::vector<Case> cases = {
      {"null gives a key without a value", ZqValue(), Entry("k")},
      {"an empty string keeps the equals sign", ZqValue(""), Entry("k=")},
      {"a string", ZqValue("text with = inside"), Entry("k=text with = inside")},
      {"a whole number", ZqValue(8080), Entry("k=8080")},
      {"a boolean", ZqValue(true), Entry("k=true")},
      {"a nested list as compact JSON", ZqValue(nested), Entry("k={\"Devicename\":\"Box\"}")},
      {"a value list as compact JSON", ZqValue(values), Entry("k=[\"w\",\"x\"]")},
      {"a data block as its bytes",
       ZqValue(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString(std::string("\0\x01", 2)))),
       Entry(std::string("k=\0\x01", 4))},
  };
  for (const Case& c : cases) {
    ZqKeyValueList attributes;
    attributes.Add(ZqKeyValuePair("k", c.value));
    EXPECT_EQ(Bytes(WithAttributes(attributes)), c.bytes) << c.what;
  }
  // The keys z, a, m are deliberately unsorted, so sorting them while encoding would show.
  ZqKeyValueList several;
  several.Add(ZqKeyValuePair("z", ZqValue("1")));
  several.Add(ZqKeyValuePair("a", ZqValue()));
  several.Add(ZqKeyValuePair("m", ZqValue("")));
  EXPECT_EQ(Bytes(WithAttributes(several)), Entry("z=1") + Entry("a") + Entry("m="));
  EXPECT_EQ(Bytes(WithAttributes(ZqKeyValueList())), "<none>") << "no attributes, no TXT record at all";
}

TEST(ZqNetServiceTest, RefusesTimestampsAndEntriesLongerThan255Bytes) {
  ZqKeyValueList stamped;
  stamped.Add(ZqKeyValuePair("when", ZqValue(ZqTimestamp())));
  // The expected text quotes the full signature of EncodeTxtRecord, so changing its parameters or
  // return type changes this text too.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { WithAttributes(stamped); }),
            "std::list<std::pair<std::string, std::shared_ptr<ZqDataBlock>>> ZqNetService::EncodeTxtRecord(const "
            "ZqKeyValueList &) const Unsupported value type for TXT record: TimeStamp");

  // "k=" and the value: 255 bytes pass, 256 do not.
  ZqKeyValueList longest;
  // 253 characters plus "k=" make 255, the largest number the length byte holds. With that byte
  // the record is 256 bytes long.
  longest.Add(ZqKeyValuePair("k", ZqValue(std::string(253, 'v'))));
  const ZqNetService accepted = WithAttributes(longest);
  ASSERT_NE(accepted.txtRecord, nullptr);
  EXPECT_EQ(accepted.txtRecord->Size(), 256u);
  // Read as unsigned, because a signed char would give -1 for this byte.
  EXPECT_EQ(static_cast<const unsigned char*>(accepted.txtRecord->Data())[0], 255);

  ZqNetService service = accepted;
  // One character more than above: 254 plus "k=" is 256. The call is made on a copy, so accepted
  // remains as the state to compare with.
  const ZqNetService::TxtEntries tooLong = {{"k", ZqHeapDataBlock::CreateFromString(std::string(254, 'v'))}};
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { service.SetTxtRecordEntries(tooLong); }),
            "void ZqNetService::SetTxtRecordEntries(std::list<std::pair<std::string, "
            "std::shared_ptr<ZqDataBlock>>>)Entry is too long");
  EXPECT_EQ(Bytes(service), Bytes(accepted)) << "a refused entry leaves the record as it was";
  // A null block gives the bare key "x", while a block of size zero keeps the equals sign, even
  // with an empty key. The new entries replace the long one and are not appended to it.
  service.SetTxtRecordEntries({{"x", nullptr}, {"", ZqHeapDataBlock::Create(0)}});
  EXPECT_EQ(Bytes(service), Entry("x") + Entry("="));
}

}  // namespace
