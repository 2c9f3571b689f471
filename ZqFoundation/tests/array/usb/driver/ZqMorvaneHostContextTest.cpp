#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/array/description/ZqProduct.h>
#include <zqf/array/usb/driver/ZqMorvaneHostContext.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "camera/lens/ZqLensLists.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_host_context_test {

namespace {

using zqtest::BytesOf;

constexpr std::size_t kSize = ZqMorvaneHostContext::kSizeBytes;

ZqArrayAssemblyInfo InfoOf(const std::vector<ZqProductComponent>& parts) {
  ZqArrayAssemblyInfo info;
  for (const auto& part : parts) info.AddPart(part);
  return info;
}

const ZqArrayAssemblyInfo kInfo =
    InfoOf({{"main", "board", "VRC-B-1", "B-0042", "R2"}, {"cam", "module", "C", "7", "1"}});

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

std::string SectionOf(const ZqArrayAssemblyInfo& info) { return BytesOf(*ZqProduct::SerializeArrayAssemblyInfo(info)); }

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
  const auto blob =
      Blob(kSize, ZqKeyValueList(), BytesOf(ZqBinaryWriter::WriteKeyValueList(ZqKeyValueList{{"other", 1}})));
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

using Lenses = std::vector<std::shared_ptr<const CameraLens>>;

ZqKeyValueList LensList(const std::string& position, double openingAngle) {
  return ZqWholeLensList({{"Camera position (x,y,z)", position},
                          {"LensProjetionKeyValueList", ZqKeyValueList{{"Horizontal opening angle", openingAngle}}}});
}

std::shared_ptr<const CameraLens> Lens(const std::string& position, double openingAngle) {
  return std::make_shared<const CameraLens>(LensList(position, openingAngle), "lens serial");
}

TEST(ZqMorvaneHostContextTest, StoresOneCameraAsAListAndSeveralAsAValueList) {
  const Lenses two = {Lens("0.1, 0, 0", 70), Lens("-0.1, 0, 0", 90)};
  struct Case {
    const char* what;
    Lenses lenses;
    bool stored;
    ZqValue::ZqValueType kind;
  };
  const std::vector<Case> cases = {
      {"none", {}, false, ZqValue::ZqValueType::Null},
      {"one", {two[0]}, true, ZqValue::ZqValueType::KeyValueList},
      {"two", two, true, ZqValue::ZqValueType::ValueList},
  };
  for (const Case& c : cases) {
    // The stored entry of another shape goes in every case.
    ZqMorvaneHostContext context(Blob(
        kSize, ZqKeyValueList{{"camera-calibration", ZqValueList{ZqValue(LensList("9, 9, 9", 10))}}, {"last", 1}}, ""));
    context.SetCameraCalibration(c.lenses);
    const ZqKeyValueList& list = context.GetContextList();
    ASSERT_EQ(list.HasKey("camera-calibration"), c.stored) << c.what;
    if (c.stored) {
      EXPECT_EQ(list.Get("camera-calibration").GetValueType(), c.kind) << c.what;
      EXPECT_EQ(Keys(list), (std::vector<std::string>{"last", "camera-calibration"})) << c.what;
    }

    const Lenses read = ZqMorvaneHostContext(context.Encode()).GetCameraCalibration("array serial");
    ASSERT_EQ(read.size(), c.lenses.size()) << c.what;
    for (std::size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i]->AsList(), c.lenses[i]->AsList()) << c.what << " camera " << i;
      EXPECT_EQ(read[i]->GetArraySerial(), "array serial") << c.what << " camera " << i;
    }
  }
}

TEST(ZqMorvaneHostContextTest, ReadsCamerasOnlyFromListsOfTheStoredShapes) {
  struct Case {
    const char* what;
    ZqValue stored;
    std::size_t lenses;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"a text", ZqValue("Rectilinear"), 0, ""},
      {"a number", ZqValue(3), 0, ""},
      {"an empty value list", ZqValue(ZqValueList()), 0, ""},
      {"a value list holding a text", ZqValue(ZqValueList{ZqValue(LensList("0, 0, 0", 60)), ZqValue("x")}), 0,
       "runtime_error: "},
      {"a lens without rotation", ZqValue(ZqKeyValueList{{"Camera position (x,y,z)", "0, 0, 0"}}), 0,
       "invalid_argument: ZqKeyValueList::Get() Invalid key: Camera rotation"},
  };
  for (const Case& c : cases) {
    const ZqMorvaneHostContext context(Blob(kSize, ZqKeyValueList{{"camera-calibration", c.stored}}, ""));
    if (c.thrown.empty()) {
      EXPECT_EQ(context.GetCameraCalibration("s").size(), c.lenses) << c.what;
    } else {
      const std::string thrown = ZqThrownText([&] { context.GetCameraCalibration("s"); });
      EXPECT_EQ(thrown.substr(0, c.thrown.size()), c.thrown) << c.what << ": " << thrown;
    }
  }
}

TEST(ZqMorvaneHostContextTest, RefusesANullCameraAndKeepsTheStoredOnes) {
  ZqMorvaneHostContext context;
  context.SetCameraCalibration({Lens("0, 0, 0", 60)});
  const ZqKeyValueList before = context.GetContextList();
  EXPECT_EQ(ZqThrownText([&] {
              context.SetCameraCalibration({Lens("0, 0, 0", 50), nullptr});
            }),
            "invalid_argument: ZqMorvaneHostContext::SetCameraCalibration() Null camera lens");
  EXPECT_EQ(context.GetContextList(), before);
}

// What read_host_context.py, a reader written from the documented layout alone, finds in the
// encoded blob: each section at its offset with its content, zeros everywhere else.
TEST(ZqMorvaneHostContextTest, AnIndependentReaderFindsEachSectionAtItsOffset) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/array/usb/driver/read_host_context.py";

  ZqMorvaneHostContext everything(Blob(kSize, ZqKeyValueList{{"note", "kept"}}, ""));
  everything.SetAudioCalibration(ZqAudioCalibration(std::vector<std::string>{"Mic02", "Mic03"}));
  everything.SetCameraCalibration({Lens("0.1, 0, 0", 70), Lens("-0.1, 0, 0", 90)});
  everything.SetSensorCalibration(
      SensorCalibrationData(ZqKeyValueList{{"Version", "1.0.0"}, {"Sensors", ZqValueList()}}));
  everything.SetArrayAssemblyInfo(kInfo);

  ZqMorvaneHostContext partsOnly;
  partsOnly.SetArrayAssemblyInfo(InfoOf({{"main", "board", "A", "B", "C"}}));

  // Both regions filled to their last byte.
  ZqMorvaneHostContext full(Blob(kSize, ZqKeyValueList{{"k", std::string(24576 - 14, 'k')}}, ""));
  full.SetArrayAssemblyInfo(InfoOf({{"", "", "", std::string(8187 - 83, 's'), ""}}));

  const auto listEnd = [](const ZqMorvaneHostContext& context) {
    return std::to_string(ZqBinaryWriter::WriteKeyValueList(context.GetContextList()).Size());
  };
  const auto sectionLength = [](const ZqMorvaneHostContext& context) {
    return ZqProduct::SerializeArrayAssemblyInfo(context.GetArrayAssemblyInfo())->Size();
  };
  const std::string parts =
      "section parts/0/identifier \"main\"\nsection parts/0/type \"board\"\nsection parts/0/article \"VRC-B-1\"\n"
      "section parts/0/serial \"B-0042\"\nsection parts/0/revision \"R2\"\n"
      "section parts/1/identifier \"cam\"\nsection parts/1/type \"module\"\nsection parts/1/article \"C\"\n"
      "section parts/1/serial \"7\"\nsection parts/1/revision \"1\"\n";
  struct Case {
    const char* what;
    ZqMorvaneHostContext context;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", ZqMorvaneHostContext(), "size 32768\nlist none\nzero 0 24576\nsection none\nzero 24576 32768\n"},
      {"every entry and two parts", everything,
       "size 32768\nlist 0 " + listEnd(everything) +
           "\nlist note \"kept\"\n"
           "list audio-calibration/disabled-elements/0 \"Mic02\"\n"
           "list audio-calibration/disabled-elements/1 \"Mic03\"\n"
           // A lens stores its whole key-value form.
           "list camera-calibration/0/Camera position (x,y,z) \"0.1, 0, 0\"\n"
           "list camera-calibration/0/Camera orientation relative to array/x 0.0\n"
           "list camera-calibration/0/Camera orientation relative to array/y 0.0\n"
           "list camera-calibration/0/Camera orientation relative to array/z 1.0\n"
           "list camera-calibration/0/Camera rotation 0.0\n"
           "list camera-calibration/0/Rotation around y-axis 0.0\n"
           "list camera-calibration/0/Rotation around x-axis 0.0\n"
           "list camera-calibration/0/Image sensor x offset 0.0\n"
           "list camera-calibration/0/Image sensor y offset 0.0\n"
           "list camera-calibration/0/Lens projection \"Rectilinear\"\n"
           "list camera-calibration/0/LensProjetionKeyValueList/Radial distortion correction false\n"
           "list camera-calibration/0/LensProjetionKeyValueList/3rd order correction factor 0.0\n"
           "list camera-calibration/0/LensProjetionKeyValueList/5th order correction factor 0.0\n"
           "list camera-calibration/0/LensProjetionKeyValueList/7th order correction factor 0.0\n"
           "list camera-calibration/0/LensProjetionKeyValueList/Horizontal opening angle 70.0\n"
           "list camera-calibration/1/Camera position (x,y,z) \"-0.1, 0, 0\"\n"
           "list camera-calibration/1/Camera orientation relative to array/x 0.0\n"
           "list camera-calibration/1/Camera orientation relative to array/y 0.0\n"
           "list camera-calibration/1/Camera orientation relative to array/z 1.0\n"
           "list camera-calibration/1/Camera rotation 0.0\n"
           "list camera-calibration/1/Rotation around y-axis 0.0\n"
           "list camera-calibration/1/Rotation around x-axis 0.0\n"
           "list camera-calibration/1/Image sensor x offset 0.0\n"
           "list camera-calibration/1/Image sensor y offset 0.0\n"
           "list camera-calibration/1/Lens projection \"Rectilinear\"\n"
           "list camera-calibration/1/LensProjetionKeyValueList/Radial distortion correction false\n"
           "list camera-calibration/1/LensProjetionKeyValueList/3rd order correction factor 0.0\n"
           "list camera-calibration/1/LensProjetionKeyValueList/5th order correction factor 0.0\n"
           "list camera-calibration/1/LensProjetionKeyValueList/7th order correction factor 0.0\n"
           "list camera-calibration/1/LensProjetionKeyValueList/Horizontal opening angle 90.0\n"
           "list sensor-calibration/Version \"1.0.0\"\n"
           "list sensor-calibration/Sensors []\n"
           "zero " +
           listEnd(everything) +
           " 24576\n"
           "section 1 " +
           std::to_string(sectionLength(everything)) + " at 24581\n" + parts + "zero " +
           std::to_string(24581 + sectionLength(everything)) + " 32768\n"},
      {"parts only", partsOnly,
       "size 32768\nlist none\nzero 0 24576\nsection 1 " + std::to_string(sectionLength(partsOnly)) +
           " at 24581\nsection parts/0/identifier \"main\"\nsection parts/0/type \"board\"\n"
           "section parts/0/article \"A\"\nsection parts/0/serial \"B\"\nsection parts/0/revision \"C\"\nzero " +
           std::to_string(24581 + sectionLength(partsOnly)) + " 32768\n"},
      {"both regions full", full,
       "size 32768\nlist 0 24576\nlist k \"" + std::string(24576 - 14, 'k') +
           "\"\nsection 1 8187 at 24581\nsection parts/0/identifier \"\"\nsection parts/0/type \"\"\n"
           "section parts/0/article \"\"\nsection parts/0/serial \"" +
           std::string(8187 - 83, 's') + "\"\nsection parts/0/revision \"\"\n"},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder folder;
    const auto path = folder / "host-context.bin";
    ZqTestTempFolder::WriteFile(path, BytesOf(*c.context.Encode()));
    const zqtest::CommandResult result =
        zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script) + " " + zqtest::Quoted(path.string()));
    EXPECT_EQ(result.exitCode, 0) << c.what << "\n" << result.output;
    EXPECT_EQ(result.output, c.expected) << c.what;
  }
}

}  // namespace

}  // namespace zq_morvane_host_context_test
