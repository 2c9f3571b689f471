// The USB transport through the host's callback table: control transfers, bulk chunks and what a
// host may report back.

#include <zqf/usb/zqhal/libzqhal/libzqhal.h>

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace lib_zq_hal_usb_test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::SizeIs;
using Call = ZqTestHalUsbHost::Call;
using Fault = ZqSimulatedControllerCard::Fault;

namespace {

// Five is odd, so each run of 256 bytes holds every byte value once, and adding i >> 8 shifts each
// run by one: byte 0 is 0, byte 256 is 1. Without that term all full 4096-byte chunks would be
// identical, and a swapped or repeated chunk would pass the comparisons with the card's frame.
std::vector<uint8_t> Frame(size_t size) {
  std::vector<uint8_t> frame(size);
  for (size_t i = 0; i < size; ++i) frame[i] = static_cast<uint8_t>(i * 5 + (i >> 8));
  return frame;
}

// Keeps the order of the calls, so a matcher on the result checks the sequence of chunks as well
// as their sizes.
std::vector<uint32_t> Lengths(const std::vector<Call>& calls) {
  std::vector<uint32_t> lengths;
  for (const auto& call : calls) lengths.push_back(call.length);
  return lengths;
}

TEST(LibZqHalUsb, CutsBulkDataIntoHostCallsOfAtMost4096Bytes) {
  ZqHalCardSession session(ZqCardFace::Usb);
  const auto frame = Frame(10000);
  ASSERT_EQ(libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), 10000), LIBZQHAL_SUCCESS);
  // Two full chunks take 8192 bytes and the remaining 1808 go out as they are, without padding.
  EXPECT_THAT(Lengths(session.Host().CallsOf("bulk write")), ElementsAre(4096, 4096, 1808));
  EXPECT_EQ(session.Card().LastScreenFrame(), frame);
}

TEST(LibZqHalUsb, AnnouncesAWholeScreenFrameAndSendsItByteForByte) {
  ZqHalCardSession session(ZqCardFace::Usb);
  // 320 * 240 * 2 is 153600 bytes, which does not fit in 16 bits, so the announcement has to split
  // the size over two fields.
  const auto frame = Frame(320 * 240 * 2);
  ASSERT_EQ(libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), 153600), LIBZQHAL_SUCCESS);
  const auto writes = session.Host().CallsOf("control write");
  ASSERT_THAT(writes, SizeIs(1));
  EXPECT_EQ(writes[0].request, 226);
  // 153600 is 0x25800: the low 16 bits, 0x5800, travel in value and the high part, 2, in index.
  // The request therefore carries no data of its own, and its length is 0.
  EXPECT_EQ(writes[0].value, 0x5800);
  EXPECT_EQ(writes[0].index, 2);
  EXPECT_EQ(writes[0].length, 0u);
  // 37 chunks of 4096 bytes make 151552, and a last one of 2048 completes the frame.
  EXPECT_THAT(session.Host().CallsOf("bulk write"), SizeIs(38));
  EXPECT_EQ(session.Card().LastScreenFrame(), frame);
}

TEST(LibZqHalUsb, FailsABulkTransferWhoseHostReportsNoProgress) {
  ZqHalCardSession session(ZqCardFace::Usb);
  const auto frame = Frame(9000);
  // The card reports success without taking a byte.
  session.Card().InjectFault(Fault::ZeroByteBulk);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), 9000),
            LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  // Each layer adds its own line, innermost first, and ElementsAre also fails on an extra or
  // missing line. The count 0/4096 refers to the first chunk, not to the whole 9000 bytes.
  EXPECT_THAT(errors.Lines("libzqhal error"),
              ElementsAre(HasSubstr("USB bulk write returned an unexpected number of bytes (0/4096)."),
                          HasSubstr("(0x80000006) USB bulk write handler failed when writing screen frame data."),
                          HasSubstr("(0x80000006) Failed to write complete screen frame over USB."),
                          HasSubstr("(0x80000006) Failed to write complete screen frame.")));
  // 9000 bytes would need three chunks. A single call shows that the library neither retries the
  // stalled chunk nor goes on to the next.
  EXPECT_THAT(session.Host().CallsOf("bulk write"), SizeIs(1));
}

// A host that claims to have moved more than it was asked, or nothing, is not believed.
TEST(LibZqHalUsb, FailsABulkTransferWhoseHostReportsMoreThanItWasAsked) {
  // This test builds its own handle and table instead of a session, because it needs a host that
  // lies about its count.
  libzqhal_handle_t* handle = libzqhal_open();
  // Value initialisation leaves the callbacks that are not set below null.
  libzqhal_callback_functions_t table{};
  table.claim_interface = [](uint8_t, void*) { return 0u; };
  table.control_write = [](uint8_t, uint8_t, uint16_t, uint16_t, const uint8_t*, uint16_t, void*) { return 0u; };
  // The lambdas capture nothing, which lets them convert to plain function pointers. This one
  // returns success with a count one too high, so only the count can give the failure away.
  table.bulk_write = [](uint8_t, const uint8_t*, uint32_t length, uint32_t* sent, void*) {
    *sent = length + 1;
    return 0u;
  };
  libzqhal_register_callback_handlers(handle, &table, nullptr);
  // Bulk commands are refused without a claim, so skipping this would end in
  // LIBZQHAL_ERROR_NOT_CLAIMED before the length check is reached.
  libzqhal_claim_usb_main_interface(handle);
  const auto frame = Frame(100);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_complete_screen_frame(handle, frame.data(), 100), LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  EXPECT_THAT(errors.Text(), HasSubstr("USB bulk write returned an unexpected number of bytes (101/100)."));
  // The checks above use EXPECT, so a failed one still gets here and the handle is closed.
  libzqhal_close(handle);
}

TEST(LibZqHalUsb, PassesAFailingHostsStatusOnUnchanged) {
  ZqHalCardSession session(ZqCardFace::Usb);
  const auto frame = Frame(5000);
  session.Card().InjectFault(Fault::BulkFailure);
  {
    // The inner scope restores standard error before the second capture starts, which keeps the
    // lines of the two failures apart.
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_write_complete_screen_frame(session.Handle(), frame.data(), 5000), 0x80000000u);
    EXPECT_THAT(errors.Lines("libzqhal error").at(0), HasSubstr("[zqhal_write_usb_bulk_data("));
    EXPECT_THAT(errors.Text(), HasSubstr("(0x80000000) USB bulk write handler failed."));
  }
  libzqhal_screen_properties_t properties;
  // This fault is set on the simulated USB device, not on the card, and covers the control path.
  // The same status must come back through the screen properties call as through the bulk write.
  session.Device().InjectFault({ZqSimulatedControllerCardUsbDevice::FaultKind::Stall, 0x80});
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_screen_properties(session.Handle(), &properties), 0x80000000u);
  EXPECT_THAT(errors.Lines("libzqhal error"),
              ElementsAre(HasSubstr("[_zqhal_get_device_screen_properties_via_usb("),
                          HasSubstr("(0x80000000) Failed to get device screen properties over USB."),
                          HasSubstr("(0x80000000) Failed to get device screen properties.")));
}

TEST(LibZqHalUsb, RefusesAControlReadOfAnotherLength) {
  ZqHalCardSession session(ZqCardFace::Usb);
  session.Card().InjectFault(Fault::ShortControlRead);
  libzqhal_capabilities_t capabilities;
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_get_device_capabilities(session.Handle(), &capabilities), LIBZQHAL_ERROR_UNEXPECTED_LENGTH);
  // A reply one byte short is already an error; the caller does not get a partly filled structure
  // reported as success.
  EXPECT_THAT(errors.Text(), HasSubstr("USB control read returned an unexpected number of bytes (127/128)."));
}

TEST(LibZqHalUsb, BulkCommandsNeedAClaimedInterface) {
  ZqHalCardSession session(ZqCardFace::Usb);
  // The session claimed the interface when it was opened, so the unclaimed state has to be made
  // here.
  ASSERT_EQ(libzqhal_release_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
  const auto image = Frame(64);
  ZqStreamCapture errors(2);
  EXPECT_EQ(libzqhal_write_complete_screen_frame(session.Handle(), image.data(), 64), LIBZQHAL_ERROR_NOT_CLAIMED);
  EXPECT_EQ(libzqhal_write_new_controller_image(session.Handle(), image.data(), 64, 1, 1), LIBZQHAL_ERROR_NOT_CLAIMED);
  // The session cleared its call record after set-up, so zero means both commands were refused
  // before any bulk data reached the host.
  EXPECT_THAT(session.Host().CallsOf("bulk write"), SizeIs(0));
  // Plain reads need no claim.
  libzqhal_screen_brightness_t level = 0;
  EXPECT_EQ(libzqhal_get_device_screen_brightness(session.Handle(), &level), LIBZQHAL_SUCCESS);
  // Claims again because the session's destructor releases the interface, and this also shows that
  // a release can be undone.
  ASSERT_EQ(libzqhal_claim_usb_main_interface(session.Handle()), LIBZQHAL_SUCCESS);
}

}  // namespace

}  // namespace lib_zq_hal_usb_test
