/*
 * Checks that the processing settings in force are the built-in defaults while no scope is alive,
 * and otherwise those of the newest scope still living.
 */
#include <core/settings/ProcessingSettings.h>

#include <zqf/version/ZqBuildInfo.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Changes one field, so its value tells which scope is in force.
ProcessingSettings WithBlockSize(uint32_t blockSize44100) {
  ProcessingSettings settings;
  settings.blockSize44100 = blockSize44100;
  return settings;
}

}  // namespace

TEST(ProcessingSettingsTest, DefaultsHoldWithoutAProductAndCarryTheBuildVersion) {
  const ProcessingSettings& settings = ProcessingSettings::Current();
  EXPECT_EQ(settings.blockSize33075, 192u);
  EXPECT_EQ(settings.blockSize44100, 256u);
  EXPECT_EQ(settings.blockSize48000, 270u);
  EXPECT_EQ(settings.defaultEqualizerPreset, "No filter");
  EXPECT_FALSE(settings.customBeamformingConfigurations);
  EXPECT_EQ(settings.productVersion, zqf::GetVersion().ToString(ZqVersion::Full));
  EXPECT_EQ(settings.productText, zqf::GetVersion().ToString(ZqVersion::Full));
  EXPECT_FALSE(settings.sourceIdentifierInFileNames);
}

TEST(ProcessingSettingsTest, TheNewestLiveScopeIsInForceWhateverOrderScopesEndIn) {
  // Held by pointers because nested blocks could not end the outer scope first.
  auto outer = std::make_unique<ScopedProcessingSettings>(WithBlockSize(100));
  EXPECT_EQ(ProcessingSettings::Current().blockSize44100, 100u);
  auto inner = std::make_unique<ScopedProcessingSettings>(WithBlockSize(200));
  EXPECT_EQ(ProcessingSettings::Current().blockSize44100, 200u);
  // The older scope ends first: the newer one stays in force.
  outer.reset();
  EXPECT_EQ(ProcessingSettings::Current().blockSize44100, 200u);
  inner.reset();
  // Back to the default 256, not to 100: an ended scope must not return when a newer one ends.
  EXPECT_EQ(ProcessingSettings::Current().blockSize44100, 256u);
}
