#include <zqf/input/array/SensorCalibrationData.h>
#include <zqf/input/array/ZqAudioCalibration.h>
#include <zqf/input/array/ZqProduct.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/usb/morvane/ZqMorvaneHostContext.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqBlockBytes.h"
#include "support/ZqLogCapture.h"
#include "support/ZqThrownText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zqtest::BytesOf;

constexpr std::size_t kSize = ZqMorvaneHostContext::kSizeBytes;

ZqArrayAssemblyInfo InfoOf(const std::vector<ZqProductComponent>& parts) {
  ZqArrayAssemblyInfo info;
  for (const auto& part : parts) info.AddPart(part);
  return info;
}

const ZqArrayAssemblyInfo kInfo = InfoOf({{"main", "board", "VRC-B-1", "B-0042", "R2"}, {"cam", "module", "C", "7", "1"}});

// A zeroed blob of `size` bytes with `list` at 0 and, when `section` is not empty, the marker,
// `version`, the stated length and the section at 24576.
std::shared_ptr<ZqHeapDataBlock> Blob(std::size_t size, const ZqKeyValueList& list, const std::string& section,
                                      uint8_t version = 1, int statedLength = -1) {
  auto blob = ZqHeapDataBlock::Create(size);
  blob->Zero();
  auto* bytes = static_cast<uint8_t*>(blob->Data());
  const ZqHeapDataBlock encoded = ZqBinaryWriter::WriteKeyValueList(list);
  std::memcpy(bytes, encoded.Data(), std::min<std::size_t>(encoded.Size(), size));
  if (!section.empty() && size > 24581) {
    const auto length = static_cast<std::size_t>(statedLength < 0 ? section.size() : statedLength);
    bytes[24576] = 'H';
    bytes[24577] = 'C';
    bytes[24578] = version;
    bytes[24579] = static_cast<uint8_t>(length >> 8);
    bytes[24580] = static_cast<uint8_t>(length & 0xFF);
    std::memcpy(bytes + 24581, section.data(), std::min(section.size(), size - 24581));
  }
  return blob;
}

std::string SectionOf(const ZqArrayAssemblyInfo& info) {
  return BytesOf(*ZqProduct::SerializeArrayAssemblyInfo(info));
}

std::vector<std::string> Keys(const ZqKeyValueList& list) {
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  return keys;
}

TEST(ZqMorvaneHostContextTest, NothingStoredGivesAnEmptyContext) {
  struct Case {
    const char* what;
    std::shared_ptr<const ZqDataBlock> blob;
  };
  const std::vector<Case> cases = {
      {"null blob", nullptr},
      {"all-zero blob", Blob(kSize, ZqKeyValueList(), "")},
  };
  for (const Case& c : cases) {
    const ZqMorvaneHostContext context(c.blob);
    EXPECT_TRUE(context.GetContextList().IsEmpty()) << c.what;
    EXPECT_TRUE(context.GetArrayAssemblyInfo().IsEmpty()) << c.what;
    EXPECT_EQ(context.GetAudioCalibration(), nullptr) << c.what;
    EXPECT_TRUE(context.GetSensorCalibration().GetList().IsEmpty()) << c.what;
  }
  const auto encoded = ZqMorvaneHostContext().Encode();
  EXPECT_EQ(BytesOf(*encoded), std::string(kSize, '\0'));
}

TEST(ZqMorvaneHostContextTest, ReadsTheAssemblyInfoOnlyBehindAValidMarker) {
  const ZqKeyValueList list{{"note", "kept"}};
  const std::string section = SectionOf(kInfo);
  struct Case {
    const char* what;
    std::shared_ptr<const ZqDataBlock> blob;
    bool hasInfo;
  };
  const std::vector<Case> cases = {
      {"valid", Blob(kSize, list, section), true},
      {"one byte longer", Blob(kSize + 1, list, section), false},
      {"one byte shorter", Blob(kSize - 1, list, section), false},
      {"version 2", Blob(kSize, list, section, 2), false},
      {"version 0", Blob(kSize, list, section, 0), false},
      {"stated length 0", Blob(kSize, list, section, 1, 0), false},
  };
  for (const Case& c : cases) {
    const ZqMorvaneHostContext context(c.blob);
    EXPECT_EQ(context.GetContextList(), list) << c.what;
    EXPECT_EQ(context.GetArrayAssemblyInfo(), c.hasInfo ? kInfo : ZqArrayAssemblyInfo()) << c.what;
  }
}

TEST(ZqMorvaneHostContextTest, WritesTheDocumentedLayout) {
  ZqMorvaneHostContext context;
  context.SetArrayAssemblyInfo(kInfo);
  context.SetAudioCalibration(ZqAudioCalibration(std::vector<std::string>{"Mic01"}));
  const std::string bytes = BytesOf(*context.Encode());
  ASSERT_EQ(bytes.size(), kSize);
  const std::string list = BytesOf(ZqBinaryWriter::WriteKeyValueList(context.GetContextList()));
  EXPECT_EQ(bytes.substr(0, list.size()), list);
  EXPECT_EQ(bytes.substr(list.size(), 24576 - list.size()), std::string(24576 - list.size(), '\0'));
  const std::string section = SectionOf(kInfo);
  EXPECT_EQ(bytes.substr(24576, 3), "HC\x01");
  EXPECT_EQ(static_cast<uint8_t>(bytes[24579]), section.size() >> 8);
  EXPECT_EQ(static_cast<uint8_t>(bytes[24580]), section.size() & 0xFF);
  EXPECT_EQ(bytes.substr(24581, section.size()), section);
  EXPECT_EQ(bytes.substr(24581 + section.size()), std::string(kSize - 24581 - section.size(), '\0'));
}

TEST(ZqMorvaneHostContextTest, StatesTheSectionLengthBigEndian) {
  // One part of empty texts is 82 bytes; a text of n >= 128 bytes adds n + 1.
  ZqMorvaneHostContext context;
  context.SetArrayAssemblyInfo(InfoOf({{std::string(300 - 83, 'x'), "", "", "", ""}}));
  const std::string bytes = BytesOf(*context.Encode());
  EXPECT_EQ(bytes.substr(24579, 2), std::string("\x01\x2C", 2));
  EXPECT_EQ(ZqMorvaneHostContext(context.Encode()).GetArrayAssemblyInfo(), context.GetArrayAssemblyInfo());
}

TEST(ZqMorvaneHostContextTest, RoundTripsTheListInOrderAndTheParts) {
  ZqKeyValueList list{{"first", "unknown keys are kept"},
                      {"camera-calibration", ZqKeyValueList{{"Lens projection", "Rectilinear"}}},
                      {"numbers", ZqValueList{ZqValue(1), ZqValue(2.5)}}};
  const ZqMorvaneHostContext original(Blob(kSize, list, SectionOf(kInfo)));
  const ZqMorvaneHostContext read(original.Encode());
  EXPECT_EQ(read.GetContextList(), list);
  EXPECT_EQ(Keys(read.GetContextList()), Keys(list));
  EXPECT_EQ(read.GetArrayAssemblyInfo(), kInfo);
}

TEST(ZqMorvaneHostContextTest, SettersReplaceTheirEntryWhichMovesToTheEnd) {
  ZqMorvaneHostContext context(Blob(kSize, ZqKeyValueList{{"first", 1}}, ""));
  const ZqKeyValueList sensors{{"Version", "1.0.0"}, {"Sensors", ZqValueList()}};
  context.SetAudioCalibration(ZqAudioCalibration(std::vector<std::string>{"Mic01"}));
  context.SetSensorCalibration(SensorCalibrationData(sensors));
  EXPECT_EQ(Keys(context.GetContextList()),
            (std::vector<std::string>{"first", "audio-calibration", "sensor-calibration"}));
  context.SetAudioCalibration(ZqAudioCalibration(std::vector<std::string>{"Mic02", "Mic03"}));
  EXPECT_EQ(Keys(context.GetContextList()),
            (std::vector<std::string>{"first", "sensor-calibration", "audio-calibration"}));

  const ZqMorvaneHostContext read(context.Encode());
  EXPECT_EQ(read.GetAudioCalibration()->GetDisabledElements(), (std::vector<std::string>{"Mic02", "Mic03"}));
  EXPECT_EQ(read.GetSensorCalibration().GetList(), sensors);
  EXPECT_EQ(read.GetContextList().Get("audio-calibration").GetKeyValueList(),
            (ZqKeyValueList{{"disabled-elements", ZqValueList{ZqValue("Mic02"), ZqValue("Mic03")}}}));
}

TEST(ZqMorvaneHostContextTest, UnreadableListIsLoggedAndReadAsEmptyButTheSectionStillCounts) {
  struct Case {
    const char* what;
    std::string start;
  };
  const std::vector<Case> cases = {
      {"a length beyond the blob", std::string(8, '\xFF')},
      {"a list that stops in a pair", std::string("\x05\0\0\0\0\0\0\0\x83key\x63", 13)},
  };
  for (const Case& c : cases) {
    auto blob = Blob(kSize, ZqKeyValueList(), SectionOf(kInfo));
    std::memcpy(blob->Data(), c.start.data(), c.start.size());
    ZqLogCapture log;
    const ZqMorvaneHostContext context(blob);
    EXPECT_EQ(log.Count("Failed to parse host context: "), 1u) << c.what;
    EXPECT_TRUE(context.GetContextList().IsEmpty()) << c.what;
    EXPECT_EQ(context.GetArrayAssemblyInfo(), kInfo) << c.what;
  }
}

TEST(ZqMorvaneHostContextTest, RefusesASectionThatRunsPastTheBlob) {
  const std::string section = SectionOf(kInfo);
  struct Case {
    const char* what;
    int statedLength;
    bool outOfRange;
  };
  const std::vector<Case> cases = {
      {"the whole rest", static_cast<int>(kSize - 24581), false},
      {"one byte past the end", static_cast<int>(kSize - 24581 + 1), true},
      {"the largest length", 0xFFFF, true},
  };
  for (const Case& c : cases) {
    const auto blob = Blob(kSize, ZqKeyValueList(), section, 1, c.statedLength);
    if (c.outOfRange) {
      EXPECT_THROW(ZqMorvaneHostContext{blob}, std::out_of_range) << c.what;
    } else {
      // The zero bytes after the section are ignored by the parser.
      EXPECT_EQ(ZqMorvaneHostContext(blob).GetArrayAssemblyInfo(), kInfo) << c.what;
    }
  }
}

TEST(ZqMorvaneHostContextTest, RefusesUndecodableSections) {
  const auto blob = Blob(kSize, ZqKeyValueList(), BytesOf(ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList{{"other", 1}})));
  EXPECT_EQ(ZqThrownText([&] { ZqMorvaneHostContext{blob}; }), "runtime_error: Missing expected key 'parts'");
}

TEST(ZqMorvaneHostContextTest, EncodesUpToTheLimitsOfBothRegionsAndRefusesMore) {
  // {"k": text}: 8 + 1 + 1 + 1 + 3 (length of a text above 0x3FFF bytes) + n bytes.
  const std::size_t fullText = 24576 - 14;
  struct Case {
    const char* what;
    std::size_t listText;
    std::size_t partText;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"both regions full", fullText, 8187 - 83, "(nothing thrown)"},
      {"list one byte too long", fullText + 1, 8187 - 83,
       "runtime_error: Host context list of 24577 bytes exceeds 24576 bytes"},
      {"assembly info one byte too long", fullText, 8187 - 82,
       "runtime_error: Host context assembly info of 8188 bytes exceeds 8187 bytes"},
  };
  for (const Case& c : cases) {
    ZqMorvaneHostContext context(Blob(kSize, ZqKeyValueList{{"k", std::string(c.listText, 'k')}}, ""));
    context.SetArrayAssemblyInfo(InfoOf({{"", "", "", std::string(c.partText, 's'), ""}}));
    std::shared_ptr<ZqDataBlock> encoded;
    EXPECT_EQ(ZqThrownText([&] { encoded = context.Encode(); }), c.thrown) << c.what;
    if (encoded) {
      const ZqMorvaneHostContext read(encoded);
      EXPECT_EQ(read.GetContextList(), context.GetContextList()) << c.what;
      EXPECT_EQ(read.GetArrayAssemblyInfo(), context.GetArrayAssemblyInfo()) << c.what;
    }
  }
}

}  // namespace
