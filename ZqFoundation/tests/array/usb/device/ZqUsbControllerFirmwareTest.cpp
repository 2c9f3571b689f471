#include <zqf/array/usb/device/ZqUsbControllerFirmware.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/usb/boot/ZqCypressBootImage.h>

#include "array/usb/device/ZqControllerImageResource.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_usb_controller_firmware_test {

namespace {

std::string ReadAll(ZqInputStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Length()), '\0');
  stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

std::filesystem::path ArrayProcessingFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
}

class ZqUsbControllerFirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqControllerImageResource::WritePlainImage(mFolder / "plain.img"),
                        ZqControllerImageResource::kNotWritten);
    mPlain = ZqTestTempFolder::ReadFile(mFolder / "plain.img");
  }

  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mFolder;
  std::string mPlain;
};

TEST_F(ZqUsbControllerFirmwareTest, TheBuiltInImageIsTheDecipheredProtectedResource) {
  ASSERT_TRUE(ZqControllerImageResource::WriteBuiltInImage());
  const std::filesystem::path stored =
      ArrayProcessingFolder() / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqUsbControllerFirmware::kBuiltInImagePath);
  ASSERT_TRUE(std::filesystem::is_regular_file(stored));
  EXPECT_EQ(ZqTestTempFolder::ReadFile(stored).find("Velmark"), std::string::npos) << "stored enciphered";

  auto stream = ZqUsbControllerFirmware().Open();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->GetReadPosition(), 0);
  EXPECT_EQ(ReadAll(*stream), mPlain);
}

TEST_F(ZqUsbControllerFirmwareTest, TheFixtureIsAValidControllerImage) {
  ZqUsbControllerFirmware firmware(mFolder / "plain.img");
  auto stream = firmware.Open();
  const ZqCypressBootImage image(ZqCypressBootImage::ReadImage(*stream));
  ASSERT_EQ(image.GetRecords().size(), 2u);
  EXPECT_GT(image.GetRecords()[0].wordCount * 4, 2048u) << "the first record takes more than one RAM write";
  EXPECT_EQ(image.GetEntryAddress(), image.GetRecords()[0].address);
}

// The stored name depends only on the logical path, so every machine finds the same file.
TEST_F(ZqUsbControllerFirmwareTest, StoresTheImageUnderTheDigestOfItsLogicalPath) {
  EXPECT_STREQ(ZqUsbControllerFirmware::kBuiltInImagePath, "drivers/usb/fx3/mv-fx3-1.70.3_rel.img");
  EXPECT_EQ(ZqCryptoUtils::GetHashedFilenameForFilepath(ZqUsbControllerFirmware::kBuiltInImagePath),
            "fd3be4f529f07704b6d07af9bc0f001d2166e60b");
}

// A custom path is read as it is, even when it names a protected resource.
TEST_F(ZqUsbControllerFirmwareTest, ACustomImageIsReadWithoutDeciphering) {
  ASSERT_TRUE(ZqControllerImageResource::WriteBuiltInImage());
  const std::filesystem::path stored =
      ArrayProcessingFolder() / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqUsbControllerFirmware::kBuiltInImagePath);
  struct Case {
    std::filesystem::path path;
    std::string expected;
  };
  for (const Case& c : {Case{mFolder / "plain.img", mPlain}, Case{stored, ZqTestTempFolder::ReadFile(stored)}}) {
    SCOPED_TRACE(c.path.string());
    auto stream = ZqUsbControllerFirmware(c.path).Open();
    EXPECT_EQ(ReadAll(*stream), c.expected);
  }
}

TEST_F(ZqUsbControllerFirmwareTest, RefusesAnEmptyCustomPath) {
  EXPECT_EQ(ZqThrownText([] { ZqUsbControllerFirmware firmware{std::filesystem::path()}; }),
            "invalid_argument: Firmware override path cannot be empty");
}

TEST_F(ZqUsbControllerFirmwareTest, AMissingImageFailsToOpen) {
  EXPECT_THROW(ZqUsbControllerFirmware().Open(), std::exception) << "no protected resource written";
  EXPECT_THROW(ZqUsbControllerFirmware(mFolder / "missing.img").Open(), std::exception);
}

// An image enciphered with another key does not read back as the image.
TEST_F(ZqUsbControllerFirmwareTest, AnImageOfAnotherKeyIsNoControllerImage) {
  {
    const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", "00112233445566778899aabbccddeeff");
    ASSERT_TRUE(
        ZqControllerImageResource::RunScript("--enciphered " + zqtest::Quoted(ArrayProcessingFolder().string())));
  }
  EXPECT_THROW(
      {
        auto stream = ZqUsbControllerFirmware().Open();
        ZqCypressBootImage image(ZqCypressBootImage::ReadImage(*stream));
      },
      std::exception);
}

}  // namespace

}  // namespace zq_usb_controller_firmware_test
