#include "zqf/array/usb/production/ZqMorvaneFirmwareComponents.h"

#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqFirmwarePackageBuilder.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_firmware_components_test {

namespace {

using zqfw::ArchiveBuilder;
using zqfw::Sha256;

constexpr const char* kPart45 = "XC6SLX45-2CSG324I";
constexpr uint16_t kLineProduct = 7;

const std::string kController = std::string("CY\x00\xB0", 4) + "controller image";

// The entries of a package, digests recorded in a hash list or in ".hash" companions.
struct Layout {
  struct Entry {
    std::string name;
    std::string bytes;
    bool hashed = true;
    bool companion = false;  // a ".hash" companion even when the package has a hash list
  };
  std::vector<Entry> entries;
  bool hashList = true;
  // Entries whose recorded digest is that of other bytes.
  std::set<std::string> wrongDigest;
  // Entries whose companion is left out.
  std::set<std::string> noCompanion;

  Layout& Add(std::string name, std::string bytes, bool companion = false) {
    entries.push_back({std::move(name), std::move(bytes), true, companion});
    return *this;
  }
  Layout& AddUnhashed(std::string name, std::string bytes) {
    entries.push_back({std::move(name), std::move(bytes), false, false});
    return *this;
  }
  Layout& Remove(const std::string& name) {
    std::erase_if(entries, [&](const Entry& e) { return e.name == name; });
    return *this;
  }
  Layout& Replace(const std::string& name, std::string bytes) {
    for (auto& e : entries) {
      if (e.name == name) e.bytes = std::move(bytes);
    }
    return *this;
  }

  std::string DigestOf(const Entry& entry) const {
    return Sha256(wrongDigest.count(entry.name) ? entry.bytes + "!" : entry.bytes);
  }

  // Builds the package into `hashes` and returns it.
  std::shared_ptr<ZqIoUtils::ArchiveReader> Build(ZqKeyValueList& hashes) const {
    ArchiveBuilder archive;
    for (const auto& entry : entries) {
      archive.Add(entry.name, entry.bytes);
      if (!entry.hashed) continue;
      if (hashList && !entry.companion) {
        hashes.Add({entry.name, ZqValue(DigestOf(entry))});
      } else if (noCompanion.count(entry.name) == 0) {
        archive.Add(ZqMorvaneFirmwarePackage::GetCompanionName(entry.name), zqfw::DigestJson(DigestOf(entry)));
      }
    }
    return archive.Open();
  }
};

// The current layout of major version 9 and later.
Layout CurrentLayout() {
  Layout layout;
  layout.Add("mv-fx3-2.0.img", kController)
      .Add("task_config.dat", "binary task config")
      .Add("fpga_line/top.bit", zqfw::BitFile().Bytes())
      .Add("fpga_line/register_map.dat", "binary register map")
      .Add("fpga_line/changelog.md", "# FPGA")
      .Add("changelog.md", "# Firmware")
      .AddUnhashed("references/notes.txt", "notes");
  return layout;
}

// A package without hash list whose FPGA archive carries the images of the 45 part.
std::string FpgaArchive(const std::string& bit = zqfw::BitFile().Bytes(), const std::string& bitName = "top.bit") {
  return ArchiveBuilder()
      .Add("readme.txt", "x")
      .Add(bitName, bit)
      .Add("regs/register_map.json", R"({"header": {}})")
      .Bytes();
}

// Built once: a zip archive carries the time it was written.
const std::string kFpgaArchive = FpgaArchive();

Layout ArchiveLayout() {
  Layout layout;
  layout.hashList = false;
  layout.Add("mv-fx3-1.img", kController)
      .Add("morvane_gen1.zip", kFpgaArchive)
      .Add("task_config.dat", "binary task config")
      .Add("register_map.dat", "binary register map");
  return layout;
}

// The logged lines without their time prefix.
std::vector<std::string> Messages(ZqLogCapture& log) {
  std::vector<std::string> messages;
  for (const auto& line : log.Lines()) {
    const auto separator = line.find(" : ");
    messages.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
  }
  return messages;
}

struct Selected {
  ZqMorvaneThrown thrown;
  ZqMorvaneFirmwareComponents components;
};

Selected Select(const Layout& layout, const ZqVersion& version, uint16_t headerVersion = 0x0201,
                const std::string& header = zqfw::CurrentHeader(), const std::string& part = kPart45,
                uint16_t productId = kLineProduct) {
  ZqKeyValueList hashes;
  const auto package = layout.Build(hashes);
  Selected selected;
  selected.thrown = ZqMorvaneThrownBy([&] {
    selected.components = ZqSelectMorvaneFirmwareComponents(package, hashes, headerVersion, zqfw::Block(header),
                                                            version, part, productId);
  });
  return selected;
}

const ZqVersion kCurrent(15, 5, 977, "");
const ZqVersion kMajor9(9, 0, 0, "");

std::string Mismatch(const std::string& kind, const std::string& got, const std::string& expected) {
  return kind + " hash mismatch: Got '" + Sha256(got) + "' which is not same as '" + Sha256(expected) + "'";
}

TEST(ZqMorvaneFirmwareComponentsTest, ReadsTheCurrentLayout) {
  ZqLogCapture log;
  const auto selected = Select(CurrentLayout(), kCurrent);
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  const auto& c = selected.components;
  EXPECT_EQ(zqfw::Text(*c.controllerImage), kController);
  EXPECT_EQ(zqfw::Text(*c.fpgaImage.data), zqfw::BitFile().bitstream);
  EXPECT_EQ(zqfw::Text(*c.registerMap), "binary register map");
  EXPECT_EQ(zqfw::Text(*c.taskConfig), "binary task config");
  ASSERT_TRUE(c.partConfig);
  EXPECT_EQ(c.partConfig->Size(), 0u);
  EXPECT_EQ(Messages(log),
            (std::vector<std::string>{"USB controller filename: mv-fx3-2.0.img", "FPGA image file: fpga_line/top.bit",
                                      "Register map file: fpga_line/register_map.dat",
                                      "Task config file: task_config.dat", "Part config file: "}));
}

TEST(ZqMorvaneFirmwareComponentsTest, RefusesPackagesThatDoNotHoldExactlyOneComponent) {
  const struct {
    const char* name;
    Layout layout;
    ZqVersion version;
    std::string thrown;
  } cases[] = {
      {"two controller images (names tested whole and without case)",
       CurrentLayout().Add("sub/MV-FX3-2.0.IMG", kController), kCurrent,
       "This firmware package contains more than one USB controller image."},
      {"no controller image, only a backup", CurrentLayout().Remove("mv-fx3-2.0.img").Add("fpga/MV-FX3-x.img.bak", "x"),
       kCurrent, "This firmware package does not contain a USB controller image."},
      {"no FPGA image for the product", CurrentLayout().Remove("fpga_line/top.bit").Add("fpga_gen1/top.bit", "x"),
       kCurrent, "This firmware package does not contain a firmware image for the given product's FPGA."},
      {"no register map for the product", CurrentLayout().Remove("fpga_line/register_map.dat"), kCurrent,
       "This firmware package does not contain a register map for the given product's FPGA."},
      {"two binary task configs", CurrentLayout().Add("references/TASK_CONFIG_old.DAT", "x"), kCurrent,
       "This firmware package contains more than one binary task config."},
      {"major 9 ignores JSON task configs",
       CurrentLayout().Remove("task_config.dat").Add("task_config.json", "{}", true), kMajor9,
       "This firmware package does not contain a binary task config."},
      {"major 8 ignores binary task configs", CurrentLayout(), ZqVersion(8, 9, 9, ""),
       "This firmware package does not contain a task config."},
      {"two JSON task configs",
       CurrentLayout().Add("a/task_config.json", "{}", true).Add("task-config.JSON", "{}", true),
       ZqVersion(8, 0, 0, ""), "This firmware package contains more than one task config."},
      {"two part configs", CurrentLayout().Add("part_config.json", "{}", true).Add("x/PartConfig.json", "{}", true),
       kCurrent, "This firmware package contains more than one part config."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.layout, c.version).thrown, (ZqMorvaneThrown{"ZqException", c.thrown, 0})) << c.name;
  }
}

TEST(ZqMorvaneFirmwareComponentsTest, RefusesEntriesWhoseDigestDiffers) {
  auto wrong = [](Layout layout, const std::string& name) {
    layout.wrongDigest.insert(name);
    return layout;
  };
  const std::string bit = zqfw::BitFile().Bytes();
  const struct {
    const char* name;
    Layout layout;
    ZqVersion version;
    std::string thrown;
  } cases[] = {
      {"controller image", wrong(CurrentLayout(), "mv-fx3-2.0.img"), kCurrent,
       Mismatch("Controller file", kController, kController + "!")},
      {"FPGA image", wrong(CurrentLayout(), "fpga_line/top.bit"), kCurrent, Mismatch("FPGA image", bit, bit + "!")},
      {"register map", wrong(CurrentLayout(), "fpga_line/register_map.dat"), kCurrent,
       Mismatch("Register map", "binary register map", "binary register map!")},
      {"binary task config", wrong(CurrentLayout(), "task_config.dat"), kCurrent,
       Mismatch("Binary task config file", "binary task config", "binary task config!")},
      {"part config", wrong(CurrentLayout().Add("part_config.json", "{}", true), "part_config.json"), kCurrent,
       Mismatch("Part config file", "{}", "{}!")},
      {"JSON task config", wrong(CurrentLayout().Add("task_config.json", "{}", true), "task_config.json"),
       ZqVersion(8, 0, 0, ""), Mismatch("Task config file", "{}", "{}!")},
      {"controller companion", wrong(ArchiveLayout(), "mv-fx3-1.img"), kMajor9,
       Mismatch("Controller file", kController, kController + "!")},
      {"FPGA archive", wrong(ArchiveLayout(), "morvane_gen1.zip"), kMajor9,
       Mismatch("FPGA archive file", kFpgaArchive, kFpgaArchive + "!")},
      {"binary register map beside the archive", wrong(ArchiveLayout(), "register_map.dat"), kMajor9,
       Mismatch("Binary register map file", "binary register map", "binary register map!")},
      {"binary task config companion", wrong(ArchiveLayout(), "task_config.dat"), kMajor9,
       Mismatch("Binary task config file", "binary task config", "binary task config!")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.layout, c.version).thrown, (ZqMorvaneThrown{"ZqException", c.thrown, 0})) << c.name;
  }
}

TEST(ZqMorvaneFirmwareComponentsTest, MissingDigestsFailAsTheirLookups) {
  Layout noPartCompanion = CurrentLayout().Add("part_config.json", "{}", true);
  noPartCompanion.noCompanion.insert("part_config.json");
  Layout noControllerCompanion = ArchiveLayout();
  noControllerCompanion.noCompanion.insert("mv-fx3-1.img");
  Layout notInHashList = CurrentLayout();
  notInHashList.entries[1].hashed = false;  // task_config.dat
  const struct {
    const char* name;
    Layout layout;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"part config without companion", noPartCompanion, {"ZqException", "cannot find file in zip", 0}},
      {"controller without companion", noControllerCompanion, {"ZqException", "cannot find file in zip", 0}},
      {"task config missing from the hash list",
       notInHashList,
       {"other", "ZqKeyValueList::Get() Invalid key: task_config.dat", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.layout, kMajor9).thrown, c.thrown) << c.name;
  }
}

TEST(ZqMorvaneFirmwareComponentsTest, WritesThePartConfigAsBinaryKeyValueList) {
  ZqLogCapture log;
  const auto selected =
      Select(CurrentLayout().Add("Part_Config.json", R"({"name": "p", "revision": 2})", true), kCurrent);
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  const ZqValue config = ZqBinaryParser::ParseAsZqValue(selected.components.partConfig);
  EXPECT_EQ(config.GetKeyValueList().Get("name").GetString(), "p");
  EXPECT_EQ(config.GetKeyValueList().Get("revision").GetInt(), 2);
  EXPECT_EQ(log.Count("Part config file: Part_Config.json"), 1u);
}

TEST(ZqMorvaneFirmwareComponentsTest, TakesTheImagesOfALegacyHeaderWithoutReadingEntries) {
  // The entries would fail every check: they are not read.
  Layout layout;
  layout.hashList = false;
  layout.Add("mv-fx3-1.img", "broken").Add("task_config.dat", "broken");
  layout.wrongDigest = {"mv-fx3-1.img", "task_config.dat"};
  const std::string bitstream = zqfw::Bitstream();
  const std::string header = zqfw::LegacyHeader({kController, bitstream, "register map", "task config"});
  const auto selected = Select(layout, ZqVersion(1, 1, 0, ""), 0x0101, header);
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  const auto& c = selected.components;
  EXPECT_EQ(zqfw::Text(*c.controllerImage), kController);
  EXPECT_EQ(zqfw::Text(*c.fpgaImage.data), bitstream);
  EXPECT_EQ(zqfw::Text(*c.registerMap), "register map");
  EXPECT_EQ(zqfw::Text(*c.taskConfig), "task config");
  EXPECT_EQ(c.partConfig->Size(), 0u);

  // The array's FPGA part must still be one the version supports.
  EXPECT_EQ(Select(layout, ZqVersion(1, 1, 0, ""), 0x0101, header, "XC6SLX100-3CSG484C").thrown.text,
            "This firmware package does not contain a firmware image for the given FPGA.");
  EXPECT_EQ(Select(layout, ZqVersion(1, 3, 0, ""), 0x0101, header, "XC6SLX100-3CSG484C").thrown.kind, "nothing");
}

TEST(ZqMorvaneFirmwareComponentsTest, LegacyHeaderWithHashListTakesFpgaFilesFromTheFolders) {
  const std::string header = zqfw::LegacyHeader({kController, zqfw::Bitstream(0), "legacy map", "legacy task"});
  const auto selected = Select(CurrentLayout(), kCurrent, 0x0101, header);
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  EXPECT_EQ(zqfw::Text(*selected.components.fpgaImage.data), zqfw::BitFile().bitstream);
  EXPECT_EQ(zqfw::Text(*selected.components.registerMap), "binary register map");
  EXPECT_EQ(zqfw::Text(*selected.components.taskConfig), "legacy task");
}

TEST(ZqMorvaneFirmwareComponentsTest, ReadsFpgaArchivesOfPackagesWithoutHashList) {
  ZqLogCapture log;
  const auto selected = Select(ArchiveLayout(), kMajor9);
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  EXPECT_EQ(zqfw::Text(*selected.components.fpgaImage.data), zqfw::BitFile().bitstream);
  EXPECT_EQ(zqfw::Text(*selected.components.registerMap), "binary register map");
  EXPECT_EQ(log.Count("FPGA archive: morvane_gen1.zip"), 2u);
  EXPECT_EQ(log.Count("FPGA image file: top.bit"), 1u);
  EXPECT_EQ(log.Count("Register map file: register_map.dat"), 1u);
}

TEST(ZqMorvaneFirmwareComponentsTest, RefusesFpgaArchivesWithoutUsableFiles) {
  const struct {
    const char* name;
    Layout layout;
    std::string part;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"part not supported",
       ArchiveLayout(),
       "XC6SLX100-2CSG484I",
       {"ZqException", "This firmware package does not contain a firmware image for the given FPGA.", 0}},
      {"no BIT file inside",
       ArchiveLayout().Replace("morvane_gen1.zip", FpgaArchive("x", "top.bin")),
       kPart45,
       {"ZqException", "Unable to locate a suitable FPGA image.", 0}},
      {"BIT file named in upper case",
       ArchiveLayout().Replace("morvane_gen1.zip", FpgaArchive(zqfw::BitFile().Bytes(), "TOP.BIT")),
       kPart45,
       {"MvException", "Invalid FPGA image extension.", -38}},
      {"no register map inside",
       ArchiveLayout().Replace("morvane_gen1.zip", ArchiveBuilder().Add("top.bit", zqfw::BitFile().Bytes()).Bytes()),
       kPart45,
       {"ZqException", "Unable to locate a suitable register map.", 0}},
      {"no binary register map beside it",
       ArchiveLayout().Remove("register_map.dat"),
       kPart45,
       {"ZqException", "cannot find file in zip", 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Select(c.layout, kMajor9, 0x0201, zqfw::CurrentHeader(), c.part).thrown, c.thrown) << c.name;
  }
}

// A JSON register map with every register the encoder knows (IDs 1 to 66) on one page.
std::string FullRegisterMapJson() {
  std::string registers;
  for (auto it = MvFpgaRegisterNames::GetTable().Begin(); it != MvFpgaRegisterNames::GetTable().End(); ++it) {
    if (!registers.empty()) registers += ", ";
    registers +=
        "\"" + it->Key() + "\": {\"page\": \"main\", \"byteoffsets\": [" + std::to_string(it->Value().GetInt()) + "]}";
  }
  return R"({"header": {"versionMajor": 2, "versionMinor": 1}, "pages": {"main": {"addressStart": 4096}},
             "registers": {)" +
         registers + "}}";
}

const std::string kEmptyTaskConfig = R"({"data references": [], "tasks": [], "boot sequence": []})";

// A package without hash list whose FPGA archive carries a JSON register map and whose task
// configuration is JSON.
Layout JsonLayout(const std::string& registerMapJson) {
  Layout layout;
  layout.hashList = false;
  layout.Add("mv-fx3-1.img", kController)
      .Add("morvane_gen1.zip", ArchiveBuilder()
                                   .Add("top.bit", zqfw::BitFile().Bytes())
                                   .Add("fpga/register_map.json", registerMapJson)
                                   .Bytes())
      .Add("task_config.json", kEmptyTaskConfig)
      .Add("task_config.dat", "ignored below major 9");
  return layout;
}

uint16_t U16At(const ZqDataBlock& block, std::size_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(block.Data());
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

TEST(ZqMorvaneFirmwareComponentsTest, TrimsEncodedRegisterMapsToTheRegistersOlderFirmwareKnows) {
  const struct {
    int major;
    uint16_t kept;
  } cases[] = {{6, 51}, {7, 51}, {8, 54}};
  const std::string json = FullRegisterMapJson();
  for (const auto& c : cases) {
    ZqLogCapture log;
    const auto selected = Select(JsonLayout(json), ZqVersion(c.major, 3, 0, ""));
    ASSERT_EQ(selected.thrown.kind, "nothing") << c.major << ": " << selected.thrown;
    const ZqDataBlock& map = *selected.components.registerMap;
    ASSERT_EQ(map.Size(), 72u + 8u * c.kept) << c.major;
    EXPECT_EQ(U16At(map, 0), 72) << c.major;
    EXPECT_EQ(U16At(map, 2), 0x0100) << c.major;
    EXPECT_EQ(U16At(map, 4), 2) << c.major;  // the encoded header fields stay
    EXPECT_EQ(U16At(map, 8), c.kept) << c.major;
    for (uint16_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(U16At(map, 72 + 8 * i), i + 1) << c.major << " entry " << i;
    }
    EXPECT_EQ(log.Count("Patching encoded registry map entry count to " + std::to_string(c.kept) + " (was 66)."), 1u);
    EXPECT_EQ(log.Count("Register map file: fpga/register_map.json"), 1u);
    // Below major 9 the JSON task configuration is encoded and the binary one ignored.
    EXPECT_EQ(zqfw::Text(*selected.components.taskConfig), "\x01" + std::string(7, '\0'));
    EXPECT_EQ(log.Count("Task config file: task_config.json"), 1u);
  }
}

TEST(ZqMorvaneFirmwareComponentsTest, TakesTheJsonRegisterMapUnchangedUpToMajor5) {
  const std::string json = R"({"header": {"versionMajor": 1}})";
  const auto selected = Select(JsonLayout(json), ZqVersion(5, 9, 9, ""));
  ASSERT_EQ(selected.thrown.kind, "nothing") << selected.thrown;
  EXPECT_EQ(zqfw::Text(*selected.components.registerMap), json);
}

TEST(ZqMorvaneFirmwareComponentsTest, EncoderFailuresPassThrough) {
  EXPECT_EQ(
      Select(JsonLayout(R"({"header": {"versionMajor": 1}, "pages": {}, "registers": {}})"), ZqVersion(7, 0, 0, ""))
          .thrown,
      (ZqMorvaneThrown{"ZqException", "Register map is missing header version", 0}));
  Layout badTask = JsonLayout(FullRegisterMapJson());
  badTask.Replace("task_config.json",
                  R"({"data references": [], "tasks": [{"id": 1, "source": 1}], "boot sequence": []})");
  EXPECT_EQ(Select(badTask, ZqVersion(8, 0, 0, "")).thrown.text,
            "Failed to parse task list. \"source\" is only allowed run-time. Use \"source id\".");
}

}  // namespace

}  // namespace zq_morvane_firmware_components_test
