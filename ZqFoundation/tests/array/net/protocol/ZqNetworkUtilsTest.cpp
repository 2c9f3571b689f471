/*
 * Checks that MAC and IPv4 text becomes bytes in written order and that malformed text raises
 * std::invalid_argument.
 */
#include <zqf/array/net/protocol/ZqNetworkUtils.h>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

namespace zq_network_utils_test {

TEST(ZqNetworkUtilsTest, MacAddressesParseWithEitherSeparator) {
  const std::array<uint8_t, 6> expected{0x02, 0x5A, 0x3C, 0x00, 0x00, 0x01};
  // The last text has six parts only if the empty one between the colons is skipped; it also mixes
  // separators and one-digit parts.
  for (const std::string text : {"02-5A-3C-00-00-01", "02:5A:3C:00:00:01", "02::5a-3c:0:0:1"}) {
    std::array<uint8_t, 6> parsed{};
    ZqNetworkUtils::ParseMacAddress(text, parsed.data());
    EXPECT_EQ(parsed, expected) << text;
  }
}

TEST(ZqNetworkUtilsTest, MacAddressWithoutSixPartsIsRefused) {
  for (const std::string text : {"02:5A:3C:00:00", "02:5A:3C:00:00:01:07", ""}) {
    std::array<uint8_t, 6> parsed{};
    // Caught by hand because EXPECT_THROW would not compare the message, which must end with the
    // refused text.
    try {
      ZqNetworkUtils::ParseMacAddress(text, parsed.data());
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), "ZqNetworkUtils::ParseMacAddress MAC address has invalid format:" + text);
    }
  }
}

TEST(ZqNetworkUtilsTest, IPv4AddressesParseFirstOctetFirst) {
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ParseIPv4Address("225.0.0.201"), (std::array<uint8_t, 4>{225, 0, 0, 201}));
  for (const std::string text : {"225.0.0", "225.0.0.256", "host", ""}) {
    EXPECT_THROW(ParseIPv4Address(text), std::invalid_argument) << text;
  }
}

}  // namespace zq_network_utils_test
