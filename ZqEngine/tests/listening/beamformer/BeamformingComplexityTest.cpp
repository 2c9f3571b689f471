/*
 * Checks that the default beamforming complexity follows one capability of the current platform.
 * The test reads the default on the platform it runs on, then overrides the platform with a fake
 * that has the capability and with one that lacks it, and reads the default again each time.
 */
#include <core/listening/beamformer/BeamformingComplexity.h>

#include <zqf/platform/ZqPlatform.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace beamforming_complexity_test {

namespace {

// A platform that offers full beamforming or not.
class CapabilityPlatform : public ZqPlatform {
 public:
  explicit CapabilityPlatform(bool fullBeamforming) : mFullBeamforming(fullBeamforming) {}
  // A folder of this process's own: a shared one could be written by other tests at once.
  std::filesystem::path GetDirectory(const SystemDirectory&) const override {
    // A function-local static is made on the first call and then shared by the platform objects of
    // both cases, so the path stays the same throughout the process.
    static const ZqTestTempFolder folder;
    return folder.Path();
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/nonexistent"; }
  bool GetCapabilitySupported(const Capability& capability) const override {
    // Only the capability under test is faked; other queries keep the base class's answer.
    return capability == Capability::FullBeamforming ? mFullBeamforming
                                                     : ZqPlatform::GetCapabilitySupported(capability);
  }

 private:
  bool mFullBeamforming;
};

}  // namespace

TEST(BeamformingComplexityTest, TheDefaultFollowsThePlatformsFullBeamforming) {
  EXPECT_EQ(DefaultBeamformingComplexityForPlatform(), BeamformingComplexity::Full);  // the desktop
  const struct {
    bool fullBeamforming;
    BeamformingComplexity expected;
  } cases[] = {{true, BeamformingComplexity::Full}, {false, BeamformingComplexity::Reduced}};
  for (const auto& c : cases) {
    CapabilityPlatform platform(c.fullBeamforming);
    // Declared after the platform, so it is destroyed first and the override ends before the
    // platform it was given.
    ZqScopedPlatformOverride override(platform);
    EXPECT_EQ(DefaultBeamformingComplexityForPlatform(), c.expected);
  }
}

}  // namespace beamforming_complexity_test
