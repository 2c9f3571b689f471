/*
 * Puts all 256 byte values through the data-location check: 1 to 9, 32 and 33 must pass, the rest
 * fail.
 */
#include <zqf/usb/morvane/production/ZqMorvaneProductionDevice.h>

#include <gtest/gtest.h>

using Production = ZqMorvaneProductionDevice;

TEST(ZqMorvaneProductionDevice, AcceptsOnlyTheNamedDataLocations) {
  for (int value = 0; value < 256; ++value) {
    const bool named = (value >= 1 && value <= 9) || value == 32 || value == 33;
    EXPECT_EQ(Production::IsValidDataLocation(static_cast<Production::MvDataLocation2>(value)), named) << value;
  }
}
