// The transfer tests of the card link against the simulated card, with and without faults.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lib_zq_hal_transfer_tests_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::SizeIs;
using Fault = ZqSimulatedControllerCard::Fault;

namespace {

TEST(LibZqHalTransferTests, PassAgainstTheCard) {
  ZqHalCardSession session(ZqCardFace::Usb);
  libzqhal_test_result_t result{};
  ASSERT_EQ(libzqhal_test_raw_bulk_write(session.Handle(), 70000, &result), LIBZQHAL_SUCCESS);
  EXPECT_EQ(result.host_crc, 0u);
  EXPECT_EQ(result.device_crc, 0u);
  EXPECT_GE(result.elapsed_seconds, 0.0f);
  const auto writes = session.Host().CallsOf("control write");
  ASSERT_THAT(writes, SizeIs(1));
  EXPECT_EQ(writes[0].request, 250);
  EXPECT_EQ(writes[0].value, 4464);
  EXPECT_EQ(writes[0].index, 1);
  EXPECT_THAT(session.Host().CallsOf("bulk write"), SizeIs(18));
  ASSERT_EQ(libzqhal_test_raw_bulk_read(session.Handle(), 10000, &result), LIBZQHAL_SUCCESS);
  EXPECT_EQ(result.device_crc, 0u);
  ASSERT_EQ(libzqhal_test_crc_bulk_write(session.Handle(), 20000, &result), LIBZQHAL_SUCCESS);
  EXPECT_NE(result.host_crc, 0u);
  EXPECT_EQ(result.host_crc, result.device_crc);
  ASSERT_EQ(libzqhal_test_crc_bulk_read(session.Handle(), 30000, &result), LIBZQHAL_SUCCESS);
  EXPECT_NE(result.host_crc, 0u);
  EXPECT_EQ(result.host_crc, result.device_crc);
  // The card's report: what it received in its first half, what it sent in its second.
  const auto report = session.Host().CallsOf("control read");
  ASSERT_THAT(report, SizeIs(2));
  EXPECT_EQ(report[0].request, 249);
  EXPECT_EQ(report[0].length, 8u);
  ASSERT_EQ(libzqhal_test_write_trigger(session.Handle()), LIBZQHAL_SUCCESS);
  ASSERT_EQ(libzqhal_test_read_trigger(session.Handle()), LIBZQHAL_SUCCESS);
  EXPECT_EQ(session.Host().CallsOf("control read").back().length, 0u);
}

TEST(LibZqHalTransferTests, FailWithInjectedFaults) {
  ZqHalCardSession session(ZqCardFace::Usb);
  libzqhal_test_result_t result{};
  struct Case {
    Fault fault;
    uint32_t status;
    const char* message;
  };
  for (const Case& c :
       {Case{Fault::BulkFailure, 0x80000000u, "USB bulk write handler failed when writing raw test data."},
        Case{Fault::ZeroByteBulk, LIBZQHAL_ERROR_UNEXPECTED_LENGTH, "(0/4096)"}}) {
    session.Card().InjectFault(c.fault);
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_test_crc_bulk_write(session.Handle(), 9000, &result), c.status);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    EXPECT_THAT(errors.Text(), HasSubstr("Failed to perform CRC bulk write test."));
  }
  session.Card().InjectFault(Fault::BulkFailure);
  EXPECT_EQ(libzqhal_test_crc_bulk_read(session.Handle(), 9000, &result), 0x80000000u);
  session.Card().InjectFault(Fault::ShortControlRead);
  {
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_test_crc_bulk_read(session.Handle(), 100, &result), LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
    EXPECT_THAT(errors.Text(), HasSubstr("USB control read returned an unexpected number of bytes (7/8)."));
  }
  session.Device().InjectFault({ZqSimulatedControllerCardUsbDevice::FaultKind::Stall, 0x00});
  EXPECT_EQ(libzqhal_test_write_trigger(session.Handle()), 0x80000000u);
}

TEST(LibZqHalTransferTests, AreUsbOnlyAndNeedAClaimedInterface) {
  ZqHalCardSession session(ZqCardFace::Serial);
  libzqhal_test_result_t result{};
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_test_raw_bulk_write(session.Handle(), 100, &result), LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_EQ(libzqhal_test_crc_bulk_read(session.Handle(), 100, &result), LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x8000000b) Main USB interface not yet claimed."));
  EXPECT_EQ(libzqhal_test_raw_bulk_read(session.Handle(), 100, nullptr), LIBZQHAL_ERROR_NOT_CLAIMED);
  // The triggers travel on the serial line.
  EXPECT_EQ(libzqhal_test_write_trigger(session.Handle()), LIBZQHAL_SUCCESS);
  EXPECT_EQ(libzqhal_test_read_trigger(session.Handle()), LIBZQHAL_SUCCESS);
}

}  // namespace

}  // namespace lib_zq_hal_transfer_tests_test
