/*
 * Checks how the TXT record of an announced service becomes typed values and how a host name
 * becomes IPv4 text. The records are built in memory and handed straight to ParseTxtRecord, so
 * nothing is announced on a network. Failures differ in kind: a duplicate key or an unknown host
 * is logged, while a record cut short throws.
 */
#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <string>
#include <vector>

namespace {

using Type = ZqValue::ZqValueType;

ZqNetService WithTxt(const std::vector<std::string>& entries) {
  return ZqFakeNetServices::Service("camera", "_rtsp._tcp.", "127.0.0.1", 554, entries);
}

TEST(ZqNetServiceRecord, TxtValuesComeTyped) {
  struct Case {
    std::string entry;
    Type type;
    std::string text;  // the string's text, or the value's JSON
  };
  // Text that reads as JSON takes the JSON type; 1.2.3, a lone minus and True do not, and stay
  // strings. A missing or empty value is Null. A line feed turns plain text into a DataObject, but
  // does not stop an object from being parsed.
  const std::vector<Case> cases = {
      {"path=/x", Type::String, "/x"},
      {"key", Type::Null, ""},
      {"key=", Type::Null, ""},
      {"key=42", Type::Number, "42"},
      {"key=-1.5", Type::Number, "-1.5"},
      {"key=[1,2]", Type::ValueList, ""},
      {"key={\"a\":1}", Type::KeyValueList, ""},
      {"key=1.2.3", Type::String, "1.2.3"},
      {"key=-", Type::String, "-"},
      {"key=true", Type::Boolean, "true"},
      {"key=True", Type::String, "True"},
      {"key=null", Type::Null, ""},
      {"key=say \"hi\" \\o/", Type::String, "say \"hi\" \\o/"},
      {"key={\"a\":\"b\nc\"}", Type::KeyValueList, ""},
      {"key=line\nfeed", Type::DataObject, "line\nfeed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const ZqKeyValueList list = ParseTxtRecord(WithTxt({c.entry}));
    // Without an equals sign find returns npos, and substr then yields the whole entry as the key.
    const std::string key = c.entry.substr(0, c.entry.find('='));
    ASSERT_TRUE(list.HasKey(key));
    const ZqValue& value = list.Get(key);
    ASSERT_EQ(value.GetValueType(), c.type);
    if (c.type == Type::String) {
      EXPECT_EQ(value.GetString(), c.text);
    }
    if (c.type == Type::Number) {
      EXPECT_EQ(value.GetDouble(), std::stod(c.text));
    }
    if (c.type == Type::Boolean) {
      EXPECT_TRUE(value.GetBoolean());
    }
    if (c.type == Type::DataObject) {
      const auto data = value.GetData();
      EXPECT_EQ(std::string(static_cast<const char*>(data->Data()), data->Size()), c.text);
    }
  }
  const ZqKeyValueList object = ParseTxtRecord(WithTxt({"key={\"a\":\"b\nc\"}"}));
  // The raw line feed inside the JSON string is dropped, so b and c join.
  EXPECT_EQ(object.Get("key").GetKeyValueList().Get("a").GetString(), "bc");
}

TEST(ZqNetServiceRecord, TheFirstEntryOfAKeyWinsAndTheLaterOneIsLogged) {
  ZqLogCapture log;
  const ZqKeyValueList list = ParseTxtRecord(WithTxt({"path=/first", "other=1", "path=/second"}));
  EXPECT_EQ(list.Get("path").GetString(), "/first");
  // The duplicate adds no entry: path and other make two.
  EXPECT_EQ(list.Size(), 2u);
  EXPECT_EQ(log.Count("ZqNetService: Ignoring duplicated key 'path' in TXT field of service camera"), 1u);
}

TEST(ZqNetServiceRecord, EmptyRecordsGiveNothingAndACutRecordFails) {
  ZqNetService none = WithTxt({});
  EXPECT_EQ(ParseTxtRecord(none).Size(), 0u);
  // A single zero length byte is an empty entry, which yields no key.
  none.txtRecord = ZqFakeNetServices::RawTxt(std::string(1, '\0'));
  EXPECT_EQ(ParseTxtRecord(none).Size(), 0u);
  // The byte 6 covers path=/ exactly, but 9 promises nine characters and only three follow. The
  // literal is split because the c of cut is a hex digit and would be taken into the escape.
  none.txtRecord = ZqFakeNetServices::RawTxt(
      "\x06path=/\x09"
      "cut");
  EXPECT_THROW(ParseTxtRecord(none), ZqEndOfStreamException);
}

TEST(ZqNetServiceRecord, ResolvesHostsToIpv4Text) {
  EXPECT_EQ(ResolveHostToIpv4("192.168.1.20", "80"), "192.168.1.20") << "no lookup";
  EXPECT_EQ(ResolveHostToIpv4("localhost", "80"), "127.0.0.1");
}

// A name nobody knows: looked up inside a private network, so that no query leaves the machine.
TEST(ZqNetServiceRecord, AHostThatCannotBeResolvedIsLoggedAndGivesNoAddress) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqLogCapture log;
    // Failure is reported as an empty string, not as an exception.
    EXPECT_EQ(ResolveHostToIpv4("no-such-camera.invalid", "554"), "");
    EXPECT_EQ(log.Count("Hostname resolution failed for 'no-such-camera.invalid' (port 554)"), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
