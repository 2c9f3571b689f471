/*
 * Tests how stored calibration images are loaded into configurables, from a stream or from the
 * blocks of a flash sector. An image has a free first line, the root's name and id, and then
 * records: 'p' with a name and a value, 'c' with a name, a module name, an id and a nested body,
 * and 'e' to close a body. A 'c' record that names no existing sub-configurable goes to the
 * providers, which may create one. Flash images carry their length in four bytes in front, and
 * that length decides both which blocks are read and where the image ends.
 */
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/parameter/ConfigurableBinaryStore.h>
#include <zqf/parameter/Configurator.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace configurable_binary_store_test {

using namespace legacy;

namespace {

// The camera mount of a network array: one rotation and a lens projection whose parameters
// come from the stored image.
const std::string kImage =
    "stored calibration\n"
    "Camera mount\n"
    "com.brellix.CameraLens\n"
    "pRotation around y-axis\n0.5\n"
    "cProjection\nRectilinear projection\ncom.brellix.video.camera.LensProjection.Rectilinear projection\n"
    "pFocal length\n4.2\n"
    "e\n"
    "e";

// The id in the image's 'c' record, and the only one that the provider below accepts.
const char* const kProjectionId = "com.brellix.video.camera.LensProjection.Rectilinear projection";

// Makes lens projections on request, as the calibration models of the drivers do.
class ProjectionProvider : public SubConfigurableProvider {
 public:
  bool ProvideSubConfigurable(Configurable& parent, std::string name, std::string moduleName,
                              std::string moduleId) override {
    // Returning false says that this provider cannot make the id. With no other provider to ask,
    // loading then fails.
    if (moduleId != kProjectionId) return false;
    // The provider owns what it makes, and the parent only gets a reference. Holding pointers
    // keeps those references valid when the vector grows.
    made.push_back(std::make_unique<Configurator>(moduleId, moduleName, false));
    made.back()->AddBoundedDoubleParameter("Focal length", 1, 0.5, 100, 2, "mm", "");
    // The cast needs a parent that is a Configurator, as every one in these tests is. The last
    // argument, true, marks the projection as one to be deleted on a reload.
    static_cast<Configurator&>(parent).AddSubConfigurable(name, *made.back(), true);
    return true;
  }
  std::vector<std::unique_ptr<Configurator>> made;
};

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    mount_.AddBoundedDoubleParameter("Rotation around y-axis", 0, -180, 180, 2, "deg", "");
    mount_.AddSubConfigurableProvider(provider_);
  }

  // Splits an image with its length in front into blocks of `blockSize`, zero-padded.
  std::function<std::shared_ptr<ZqDataBlock>(int, int, int)> Flash(const std::string& text, uint32_t length,
                                                                   std::size_t blockSize) {
    std::string bytes(4, '\0');
    // The length is stored with its lowest byte first: 300 is 0x12C, so the bytes are 2C 01 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(length >> (8 * i));
    bytes += text;
    // Enough blocks for what the length selects, within a 64-block sector.
    const std::size_t blocks =
        std::max((bytes.size() + blockSize - 1) / blockSize, std::min<std::size_t>(length / blockSize + 1, 64));
    // Padding to whole blocks gives each block the full size. The cap of 64 above keeps a length
    // such as 0xFFFFFFFF from allocating gigabytes here.
    bytes.resize(blocks * blockSize, '\0');
    // The bytes are copied into the function, so it can be used after Flash() returns. Each call
    // is noted as attempts/sector/block, for instance "4/4/0".
    return [this, bytes, blockSize](int attempts, int sector, int block) {
      reads_.push_back(std::to_string(attempts) + "/" + std::to_string(sector) + "/" + std::to_string(block));
      return ZqHeapDataBlock::CreateFromString(bytes.substr(block * blockSize, blockSize));
    };
  }

  // Gives the text of the exception, or "<no exception>" if there was none. All calls in one test
  // load into the same mount_, so values from an earlier image can remain.
  std::string ErrorOfStream(const std::string& image) {
    std::istringstream in(image);
    return ZqErrorText<std::exception>([&] { ConfigurableBinaryStore::ReadConfigurableFromStream(mount_, in); });
  }

  // The constructor takes the id before the name, while the image stores the name before the id.
  Configurator mount_{"com.brellix.CameraLens", "Camera mount", false};
  ProjectionProvider provider_;
  std::vector<std::string> reads_;
};

// Replaces the first match only. If from does not occur, find gives npos and replace throws, so a
// test cannot go on with an unchanged image by mistake.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

}  // namespace

TEST_F(StoreTest, FillsAConfiguratorFromTheStoredImage) {
  std::istringstream in(kImage + "trailing bytes");
  ConfigurableBinaryStore::ReadConfigurableFromStream(mount_, in);
  EXPECT_EQ(mount_.GetDoubleParameterValue("Rotation around y-axis"), 0.5);
  ASSERT_TRUE(mount_.HasParameter("Projection"));
  Configurable& projection = mount_.GetSubConfigurable("Projection");
  EXPECT_EQ(projection.GetModuleName(), "Rectilinear projection");
  EXPECT_EQ(projection.GetDoubleParameterValue("Focal length"), 4.2);
  // The path consists of the root's module name and the name under which the projection was added.
  EXPECT_EQ(projection.GetTreeModuleId(), "Camera mount/Projection");
  // Bytes after the root's closing 'e' are left unread.
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "trailing bytes");

  // Reading again replaces the deleted-on-reload projection with a new one.
  std::istringstream again(Replaced(kImage, "4.2", "6"));
  ConfigurableBinaryStore::ReadConfigurableFromStream(mount_, again);
  ASSERT_EQ(provider_.made.size(), 2u);
  // The provider still owns the first projection, so comparing addresses is what shows that the
  // mount now uses the second.
  EXPECT_EQ(&mount_.GetSubConfigurable("Projection"), provider_.made[1].get());
  EXPECT_EQ(mount_.GetSubConfigurable("Projection").GetDoubleParameterValue("Focal length"), 6);
}

TEST_F(StoreTest, ChecksTheRootIdBeforeItsName) {
  EXPECT_EQ(ErrorOfStream(Replaced(kImage, "Camera mount\n", "Camera base\n")),
            "ConfigurableBinaryStore::ReadConfigurable root configurable module name does not match");
  // With both name and id wrong, the error is about the id, so the id is checked first although it
  // comes second in the image.
  EXPECT_EQ(ErrorOfStream(Replaced(Replaced(kImage, "Camera mount\n", "Camera base\n"), "com.brellix.CameraLens",
                                   "com.brellix.Other")),
            "ConfigurableBinaryStore::ReadConfigurable root configurable module id com.brellix.CameraLens does not "
            "match com.brellix.Other");
}

TEST_F(StoreTest, SkipsUnknownParametersAndStrayBytes) {
  // Line breaks, a carriage return and a space between records are passed over. The unknown
  // parameter is read with its value and dropped, so the record after it still starts in the right
  // place.
  EXPECT_EQ(
      ErrorOfStream("x\nCamera mount\ncom.brellix.CameraLens\n\n\r pUnknown\n1\n\npRotation around y-axis\n-3\ne"),
      "<no exception>");
  EXPECT_EQ(mount_.GetDoubleParameterValue("Rotation around y-axis"), -3);
  EXPECT_FALSE(mount_.HasParameter("Unknown"));
}

TEST_F(StoreTest, RefusesSubConfigurablesItCannotFind) {
  EXPECT_EQ(ErrorOfStream("x\nCamera mount\ncom.brellix.CameraLens\ncLens\nFisheye\ncom.brellix.Fisheye\ne\ne"),
            "ConfigurableBinaryStore::ReadConfigurable could not load subconfigurable with id com.brellix.Fisheye");
  // The name exists but belongs to a number, so the error comes from GetSubConfigurable and the
  // provider's id check plays no part.
  EXPECT_EQ(ErrorOfStream("x\nCamera mount\ncom.brellix.CameraLens\ncRotation around y-axis\nA\nB\ne\ne"),
            "GetSubConfigurable can only be called for parameters of type SubConfigurable");
  // Text that is no number raises no error, and the parameter reads 0 afterwards, which is also
  // its default.
  EXPECT_EQ(ErrorOfStream(Replaced(kImage, "0.5", "x")), "<no exception>");
  EXPECT_EQ(mount_.GetDoubleParameterValue("Rotation around y-axis"), 0);
}

TEST_F(StoreTest, RefusesImagesThatEndBeforeTheirClosingMark) {
  // Every prefix of the image ends inside a record or a body: each read must end with an error.
  for (std::size_t length = 0; length < kImage.size(); ++length) {
    // A new mount and provider for each length, so that nothing loaded from one prefix can help
    // the next.
    Configurator mount("com.brellix.CameraLens", "Camera mount", false);
    ProjectionProvider provider;
    mount.AddSubConfigurableProvider(provider);
    std::istringstream in(kImage.substr(0, length));
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ConfigurableBinaryStore::ReadConfigurableFromStream(mount, in); }),
              "ConfigurableBinaryStore::ReadConfigurable image ends before its closing 'e'")
        << length;
  }
}

TEST_F(StoreTest, RefusesSubConfigurablesNestedWithoutEnd) {
  // A provider that nests a new configurable for every record would otherwise recurse until the
  // stack is gone.
  struct Endless : SubConfigurableProvider {
    // Each new child gets this same provider, so the next 'c' record inside it finds someone to
    // make its child too.
    bool ProvideSubConfigurable(Configurable& parent, std::string name, std::string, std::string id) override {
      made.push_back(std::make_unique<Configurator>(id, "Nested", false));
      made.back()->AddSubConfigurableProvider(*this);
      static_cast<Configurator&>(parent).AddSubConfigurable(name, *made.back(), false);
      return true;
    }
    std::vector<std::unique_ptr<Configurator>> made;
  } endless;
  Configurator root("root", "Root", false);
  root.AddSubConfigurableProvider(endless);
  std::string image = "x\nRoot\nroot\n";
  // No body is ever closed, so the nesting grows with every record until the limit stops it.
  for (int i = 0; i < 100000; ++i) image += "cChild\nNested\nnested\n";
  std::istringstream in(image);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ConfigurableBinaryStore::ReadConfigurableFromStream(root, in); }),
            "ConfigurableBinaryStore::ReadConfigurable sub-configurables nested deeper than 32 levels");
  // One more than the 32 allowed levels: the provider has already made the 33rd child when the
  // depth of its body is refused.
  EXPECT_EQ(endless.made.size(), 33u);
}

TEST_F(StoreTest, ReadsTheBlocksThatTheLengthSelects) {
  // The number of blocks is length / 256 + 1: 255 selects one block, 256 two and 600 three.
  const struct {
    uint32_t length;
    std::vector<std::string> reads;
  } cases[] = {
      {200, {"4/4/0"}},
      {255, {"4/4/0"}},
      {256, {"4/4/0", "4/4/1"}},
      {300, {"4/4/0", "4/4/1"}},
      {600, {"4/4/0", "4/4/1", "4/4/2"}},
  };
  // An image short enough for the smallest length.
  const std::string image = Replaced(kImage, "stored calibration\n", "s\n");
  // With the four length bytes in front, an image of up to 200 bytes fits into the first block of
  // 256, so each case can load it completely.
  ASSERT_LE(image.size(), 200u);
  for (const auto& c : cases) {
    Configurator mount("com.brellix.CameraLens", "Camera mount", false);
    mount.AddSubConfigurableProvider(provider_);
    reads_.clear();
    // The call passes only the sector, 4. The attempts, the first number in each recorded read,
    // come from the loader.
    ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount, Flash(image, c.length, 256), 4);
    EXPECT_EQ(reads_, c.reads) << c.length;
    EXPECT_EQ(mount.GetSubConfigurable("Projection").GetDoubleParameterValue("Focal length"), 4.2);
  }
}

TEST_F(StoreTest, RefusesFlashImagesBeyondTheSector) {
  auto errorOf = [&](std::function<void()> action) {
    // Cleared for each action, so reads_ afterwards holds only the reads of the last one.
    reads_.clear();
    return ZqErrorText<std::exception>(action);
  };
  // Erased flash reads as all ones: the length asks for 16 million blocks.
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, Flash(kImage, 0xFFFFFFFF, 256), 4);
            }),
            "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash length 4294967295 does not fit in a sector of "
            "65535 blocks of 256 bytes");
  // The length is checked right after block 0, before any further block is read.
  EXPECT_EQ(reads_, std::vector<std::string>{"4/4/0"});
  // 8192 / 256 + 1 is 33 blocks, one too many for a sector of 32. The next case, 8191, gives
  // exactly 32 and is read to the end.
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, Flash(kImage, 8192, 256), 4, 32);
            }),
            "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash length 8192 does not fit in a sector of 32 "
            "blocks of 256 bytes");
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, Flash(kImage, 8191, 256), 4, 32);
            }),
            "<no exception>");
  EXPECT_EQ(reads_.size(), 32u);

  // The closing 'e' lies beyond the blocks that the length selects.
  EXPECT_EQ(errorOf([&] { ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, Flash(kImage, 10, 64), 4); }),
            "ConfigurableBinaryStore::ReadConfigurable image ends before its closing 'e'");

  // Serves a fixed list of blocks. at() throws for a block outside the list, so a read too many
  // would show up as a different error.
  auto blocks = [](std::vector<std::shared_ptr<ZqDataBlock>> list) {
    return [list](int, int, int block) { return list.at(block); };
  };
  std::string first(16, 'x');
  // The length is 0x14, or 20, and 20 / 16 + 1 is 2, so the loader has to ask for block 1 as well.
  // The bytes are copied with memcpy because the literal contains zeros.
  std::memcpy(first.data(), "\x14\0\0\0", 4);
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(
                  mount_,
                  blocks({ZqHeapDataBlock::CreateFromString(first), ZqHeapDataBlock::CreateFromString("short")}), 4);
            }),
            "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash block 1 of sector 4 has 5 bytes, block 0 has 16");
  // A null block means that the read gave nothing. It is reported as having 0 bytes and is not
  // dereferenced.
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(
                  mount_, blocks({ZqHeapDataBlock::CreateFromString(first), nullptr}), 4);
            }),
            "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash block 1 of sector 4 has 0 bytes, block 0 has 16");
  EXPECT_EQ(errorOf([&] { ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, blocks({nullptr}), 7); }),
            "ConfigurableBinaryStore::LoadConfigurableFromArrayFlash block 0 of sector 7 holds no length");
  // An exception thrown by the reading function itself reaches the caller unchanged.
  EXPECT_EQ(errorOf([&] {
              ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(
                  mount_, [](int, int, int) -> std::shared_ptr<ZqDataBlock> { throw std::runtime_error("no answer"); },
                  4);
            }),
            "no answer");
}

TEST_F(StoreTest, FlashFailuresTellAFailedReadFromABadImage) {
  auto blocks = [](std::vector<std::shared_ptr<ZqDataBlock>> list) {
    return [list](int, int, int block) { return list.at(block); };
  };
  std::string first(16, 'x');
  std::memcpy(first.data(), "\x14\0\0\0", 4);
  const auto firstBlock = ZqHeapDataBlock::CreateFromString(first);
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* expected;
  };
  // A block that arrives with the wrong size is InvalidInput, while one that does not arrive at
  // all is Io. Callers can so tell bad contents from a failed read without parsing the message.
  const Case cases[] = {
      {"short block",
       [&] {
         ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(
             mount_, blocks({firstBlock, ZqHeapDataBlock::CreateFromString("short")}), 4);
       },
       "InvalidInput"},
      {"unread block",
       [&] {
         ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, blocks({firstBlock, nullptr}), 4);
       },
       "Io"},
      {"unread first block",
       [&] { ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, blocks({nullptr}), 7); }, "Io"},
      {"length beyond the sector",
       [&] { ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount_, Flash(kImage, 8192, 256), 4, 32); },
       "InvalidInput"},
      {"unknown sub-configurable",
       [&] {
         std::istringstream in("x\nCamera mount\ncom.brellix.CameraLens\ncLens\nFisheye\ncom.brellix.Fisheye\ne\ne");
         ConfigurableBinaryStore::ReadConfigurableFromStream(mount_, in);
       },
       "NotFound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorKindText(c.action), c.expected) << c.name;
  }
}

TEST_F(StoreTest, CopiesOneBodyByteForByte) {
  // The copy starts at the first record, without the image's three header lines.
  const std::string body = kImage.substr(kImage.find("pRotation"));
  std::istringstream in(body + "\nafter");
  EXPECT_EQ(ConfigurableBinaryStore::ReadConfigurableToString(in), body);
  std::string rest;
  // The copy stops right behind the closing 'e', so this first call only takes the rest of that
  // line, which is empty.
  std::getline(in, rest);
  std::getline(in, rest);
  EXPECT_EQ(rest, "after");

  // Tags inside names and values are copied as text.
  const std::string tricky = "pe\nc\n\rcp\ne\nx\nee";
  // Read as records, this is a parameter "e" with the value "c", a stray carriage return, and a
  // sub-configurable "p" with the name "e" and the id "x". The last two letters close that body
  // and then the outer one.
  std::istringstream trickyIn(tricky);
  EXPECT_EQ(ConfigurableBinaryStore::ReadConfigurableToString(trickyIn), tricky);

  for (std::size_t length = 0; length < body.size(); ++length) {
    std::istringstream cut(body.substr(0, length));
    EXPECT_THROW(ConfigurableBinaryStore::ReadConfigurableToString(cut), std::runtime_error) << length;
  }
  std::string deep;
  // Forty nested bodies, none of them closed, must end in an error and not in a partial copy.
  for (int i = 0; i < 40; ++i) deep += "cA\nB\nC\n";
  std::istringstream deepIn(deep);
  EXPECT_THROW(ConfigurableBinaryStore::ReadConfigurableToString(deepIn), std::runtime_error);
}

TEST_F(StoreTest, FlashImagesEndAtTheirStatedLength) {
  const std::string withoutRootEnd = kImage.substr(0, kImage.size() - 1);
  // Ends right after the name of the focal length. If reading ran on into the stale bytes, their 9
  // would become its value.
  const std::string cutInRecord = kImage.substr(0, kImage.find("4.2"));
  const struct {
    const char* name;
    std::string text;   // the image as written
    std::string stale;  // bytes of an earlier, longer image after it
    const char* error;
  } cases[] = {
      {"whole image, stale records after it", kImage, "pRotation around y-axis\n9\ne", "<no exception>"},
      {"stale records would close the root", withoutRootEnd, "pRotation around y-axis\n9\ne",
       "ConfigurableBinaryStore::ReadConfigurable image ends before its closing 'e'"},
      {"stale bytes would finish a record", cutInRecord, "9\ne\ne",
       "ConfigurableBinaryStore::ReadConfigurable image ends before its closing 'e'"},
  };
  for (const auto& c : cases) {
    Configurator mount("com.brellix.CameraLens", "Camera mount", false);
    mount.AddBoundedDoubleParameter("Rotation around y-axis", 0, -180, 180, 2, "deg", "");
    ProjectionProvider provider;
    mount.AddSubConfigurableProvider(provider);
    // Counts only the new image. The stale bytes follow directly and can share its last block, so
    // the reader has to stop at the length and not at the end of the block.
    const auto length = static_cast<uint32_t>(c.text.size());
    EXPECT_EQ(ZqErrorText<std::exception>([&] {
                ConfigurableBinaryStore::LoadConfigurableFromArrayFlash(mount, Flash(c.text + c.stale, length, 64), 4);
              }),
              c.error)
        << c.name;
    // The value 9 occurs only in the stale bytes, so finding it would mean that reading went past
    // the stated length. This is checked after failed loads too, since a load may have set values
    // before it failed.
    EXPECT_NE(mount.GetDoubleParameterValue("Rotation around y-axis"), 9) << c.name;
    if (mount.HasParameter("Projection")) {
      EXPECT_NE(mount.GetSubConfigurable("Projection").GetDoubleParameterValue("Focal length"), 9) << c.name;
    }
  }
}

}  // namespace configurable_binary_store_test
