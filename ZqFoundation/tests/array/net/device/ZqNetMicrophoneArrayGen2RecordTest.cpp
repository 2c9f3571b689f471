/*
 * Passes firmware numbers to the record's static FirmwareVersionOf and compares the version that
 * comes back: 10.9.4, 7.1.5 and 8.0.2 lose their build and become 10.9.0, 7.1.0 and 8.0.0, while
 * 10.12.3 and 11.1.6 keep theirs.
 */
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <gtest/gtest.h>

namespace zq_net_microphone_array_gen2_record_test {

TEST(ZqNetMicrophoneArrayGen2RecordTest, FirmwareVersionDropsTheBuildWhereArraysSendNone) {
  struct Case {
    uint8_t major, minor, build;
    int expectedBuild;
  };
  for (const Case c : {Case{10, 9, 4, 0}, Case{10, 12, 3, 3}, Case{7, 1, 5, 0}, Case{8, 0, 2, 0}, Case{11, 1, 6, 6}}) {
    ZqNetworkArrayInformation information;
    information.firmwareMajor = c.major;
    information.firmwareMinor = c.minor;
    information.firmwareBuild = c.build;
    const ZqVersion version = ZqNetMicrophoneArrayGen2_Impl::FirmwareVersionOf(information);
    // The casts make a failure print numbers, as a uint8_t would be streamed as a character.
    EXPECT_EQ(version, ZqVersion(c.major, c.minor, c.expectedBuild, "")) << int(c.major) << "." << int(c.minor);
  }
}

}  // namespace zq_net_microphone_array_gen2_record_test
