#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <gtest/gtest.h>

TEST(ZqUsbDeviceException, PredicatesFollowTheLibusbCode) {
  struct Case {
    int32_t code;
    bool noDevice, timeout, pipe, io, other;
  };
  const Case cases[] = {
      {-4, true, false, false, false, false},  {-7, false, true, false, false, false},
      {-9, false, false, true, false, false},  {-1, false, false, false, true, false},
      {-99, false, false, false, false, true}, {-3, false, false, false, false, false},
      {0, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    try {
      throw ZqLibUsbDeviceException("LIBUSB_ERROR", c.code);
    } catch (const ZqUsbDeviceException& e) {
      EXPECT_STREQ(e.what(), "LIBUSB_ERROR");
      EXPECT_EQ(e.GetErrorCode(), c.code);
      EXPECT_EQ(e.IsNoDevice(), c.noDevice);
      EXPECT_EQ(e.IsTimeout(), c.timeout);
      EXPECT_EQ(e.IsPipeError(), c.pipe);
      EXPECT_EQ(e.IsIoError(), c.io);
      EXPECT_EQ(e.IsOtherError(), c.other);
    }
  }
}

TEST(ZqMorvaneDeviceException, CarriesMessageAndCode) {
  try {
    throw ZqMorvaneDeviceException("Not a supported iso endpoint address.", -8);
  } catch (const ZqException& e) {
    EXPECT_STREQ(e.what(), "Not a supported iso endpoint address.");
    EXPECT_EQ(dynamic_cast<const ZqMorvaneDeviceException&>(e).GetErrorCode(), -8);
  }
}
