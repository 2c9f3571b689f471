// The serial frame codec against the simulated card: stuffing, limits, sequence numbers, packet
// splitting and the checks of received frames.

#include "zqf/usb/zqhal/libzqhal/zqhal_internal.h"

#include "usb/zqhal/libzqhal/ZqHalTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lib_zq_hal_frame_codec_test {

using testing::ElementsAre;
using testing::HasSubstr;
using Fault = ZqSimulatedControllerCard::Fault;
using Frame = ZqSimulatedControllerCardSerialPort::Frame;

namespace {

std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + 31 * i);
  return bytes;
}

std::vector<uint8_t> NonZero(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(1 + i % 255);
  return bytes;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& input) {
  std::vector<uint8_t> output(input.size() + input.size() / 254 + 2);
  output.resize(zqhal_cobs_encode(input.data(), input.size(), output.data()));
  return output;
}

std::vector<uint8_t> Decode(std::vector<uint8_t> encoded) {
  encoded.push_back(0);
  std::vector<uint8_t> output(2048);
  output.resize(zqhal_cobs_decode(encoded.data(), encoded.size(), output.data(), output.size()));
  return output;
}

TEST(LibZqHalFrameCodec, StuffsWithoutAZeroAndDecodesToTheSameBytes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    size_t encodedSize;
  };
  std::vector<uint8_t> zeros = {0x11, 0x00, 0x00, 0x22, 0x00};
  std::vector<uint8_t> runThenZero = NonZero(254);
  runThenZero.push_back(0);
  const Case cases[] = {
      {"empty", {}, 1},
      {"zeros", zeros, 6},
      {"254 without zero at the end", NonZero(254), 255},
      {"255 without zero", NonZero(255), 257},
      {"254 then a zero", runThenZero, 257},
      {"a whole frame", NonZero(1032), 1032 + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto encoded = Encode(c.input);
    EXPECT_EQ(encoded.size(), c.encodedSize);
    EXPECT_EQ(std::count(encoded.begin(), encoded.end(), 0), 0);
    EXPECT_EQ(Decode(encoded), c.input);
  }
  // A run of 254 bytes that ends the input is not followed by an extra code byte.
  const auto run = Encode(NonZero(254));
  EXPECT_EQ(run.front(), 0xFF);
  // Decoding is bounded by the receiver's buffer.
  std::vector<uint8_t> hostile(600, 0xFF);
  std::vector<uint8_t> small(100);
  EXPECT_EQ(zqhal_cobs_decode(hostile.data(), hostile.size(), small.data(), small.size()), 100u);
}

class LibZqHalSerialFrames : public testing::Test {
 protected:
  LibZqHalSerialFrames() : session_(ZqCardFace::Serial) { session_.Port().ClearFrames(); }
  libzqhal_handle_t* Handle() { return session_.Handle(); }
  ZqSimulatedControllerCard& Card() { return session_.Card(); }
  std::vector<Frame> Frames() { return session_.Port().Frames(); }
  // (direction, sequence, packet size) of each frame.
  std::vector<std::tuple<bool, int, int>> Headers() {
    std::vector<std::tuple<bool, int, int>> headers;
    for (const auto& frame : Frames()) headers.emplace_back(frame.fromHost, frame.sequence, frame.packetSize);
    return headers;
  }

  ZqHalCardSession session_;
};

TEST_F(LibZqHalSerialFrames, SendsRequestDataUpTo1010Bytes) {
  const auto data = Pattern(1010);
  ASSERT_EQ(zqhal_uart_write_request(Handle(), 5, 7, 9, data.data(), 1010, nullptr, 0), LIBZQHAL_SUCCESS);
  EXPECT_THAT(Headers(), ElementsAre(std::make_tuple(true, 0, 14 + 1010), std::make_tuple(false, 1, 0)));
  ASSERT_EQ(Card().Requests().size(), 1u);
  EXPECT_EQ(Card().Requests()[0].payload, data);
  EXPECT_EQ(Card().Requests()[0].value, 7);
  EXPECT_EQ(Card().Requests()[0].index, 9);

  const size_t seen = session_.Port().GetBytesSeen();
  const auto tooMuch = Pattern(1011);
  ZqStreamCapture errors(2);
  EXPECT_EQ(zqhal_uart_write_request(Handle(), 5, 0, 0, tooMuch.data(), 1011, nullptr, 0),
            LIBZQHAL_ERROR_TOO_MUCH_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000007) Trying to submit too much request data (1011)."));
  EXPECT_EQ(session_.Port().GetBytesSeen(), seen);
}

TEST_F(LibZqHalSerialFrames, CarriesARunOf254BytesWithoutZeroToTheCard) {
  const auto run = NonZero(254);
  ASSERT_EQ(zqhal_uart_write_request(Handle(), 5, 0, 0, run.data(), 254, nullptr, 0), LIBZQHAL_SUCCESS);
  EXPECT_EQ(Card().Requests().at(0).payload, run);
}

TEST_F(LibZqHalSerialFrames, SplitsDataIntoPacketsOf1024BytesWithEvenSequenceNumbers) {
  struct Case {
    size_t size;
    std::vector<std::tuple<bool, int, int>> frames;
  };
  const Case cases[] = {
      {0, {{true, 0, 14}, {false, 1, 0}}},
      {1024, {{true, 0, 14}, {false, 1, 0}, {true, 2, 1024}, {false, 3, 0}}},
      {1025, {{true, 0, 14}, {false, 1, 0}, {true, 2, 1024}, {false, 3, 0}, {true, 4, 1}, {false, 5, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    session_.Port().ClearFrames();
    Card().ClearRequests();
    const auto data = Pattern(c.size, static_cast<uint8_t>(c.size));
    ASSERT_EQ(zqhal_uart_write_request(Handle(), 5, 0, 0, nullptr, 0, data.data(), static_cast<uint32_t>(c.size)),
              LIBZQHAL_SUCCESS);
    EXPECT_EQ(Headers(), c.frames);
    EXPECT_EQ(Card().Requests().at(0).payload, data);
  }
}

TEST_F(LibZqHalSerialFrames, GathersAResponseFromPacketsOf1024And1024And512Bytes) {
  const auto record = Pattern(2560, 9);
  Card().SetRecord(0x70, 3, record);
  std::vector<uint8_t> received(2560);
  ASSERT_EQ(zqhal_uart_read_request(Handle(), 0x70, 0, 3, nullptr, 0, received.data(), 2560), LIBZQHAL_SUCCESS);
  EXPECT_EQ(received, record);
  EXPECT_THAT(Headers(), ElementsAre(std::make_tuple(true, 0, 14), std::make_tuple(false, 1, 1024),
                                     std::make_tuple(false, 2, 1024), std::make_tuple(false, 3, 512)));
  // A read of nothing sends the request alone and waits for nothing.
  session_.Port().ClearFrames();
  ASSERT_EQ(zqhal_uart_read_request(Handle(), 254, 0, 0, nullptr, 0, received.data(), 0), LIBZQHAL_SUCCESS);
  ASSERT_TRUE(session_.Port().WaitForFrames(1, std::chrono::seconds(20)));
  EXPECT_THAT(Headers(), ElementsAre(std::make_tuple(true, 0, 14)));
}

TEST_F(LibZqHalSerialFrames, RefusesAFrameBeyond1032BytesBeforeWritingIt) {
  std::vector<uint8_t> frame = Pattern(1033);
  const size_t seen = session_.Port().GetBytesSeen();
  ZqStreamCapture errors(2);
  EXPECT_EQ(_zqhal_uart_encode_and_submit_frame(Handle(), frame.data(), 1033), LIBZQHAL_ERROR_TOO_MUCH_DATA);
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000007) Too much data for UART frame (1033/1032)."));
  EXPECT_EQ(session_.Port().GetBytesSeen(), seen);
}

TEST_F(LibZqHalSerialFrames, ChecksEveryReceivedFrame) {
  struct Case {
    Fault fault;
    uint32_t status;
    const char* message;
  };
  const Case cases[] = {
      {Fault::OversizePacket, LIBZQHAL_ERROR_TOO_MUCH_DATA, "(0x80000007) Received more packet data than expected"},
      {Fault::BadChecksum, LIBZQHAL_ERROR_FRAME_VERIFICATION, "(0x8000000a) Frame checksum mismatch"},
      {Fault::WrongSequence, LIBZQHAL_ERROR_FRAME_VERIFICATION,
       "(0x8000000a) Frame sequence number mismatch (got 2, expected 1)."},
      {Fault::WrongSize, LIBZQHAL_ERROR_FRAME_VERIFICATION, "(0x8000000a) Frame packet size mismatch"},
      {Fault::ShortFrame, LIBZQHAL_ERROR_NOT_ENOUGH_DATA,
       "(0x8000000e) Not enough data for a frame header (7/8 bytes)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Card().InjectFault(c.fault);
    libzqhal_screen_properties_t properties;
    ZqStreamCapture errors(2);
    EXPECT_EQ(libzqhal_get_device_screen_properties(Handle(), &properties), c.status);
    EXPECT_THAT(errors.Text(), HasSubstr(c.message));
    EXPECT_THAT(errors.Text(), HasSubstr("Failed to get device screen properties over UART."));
  }
  // The next exchange starts afresh.
  libzqhal_screen_brightness_t level = 0;
  EXPECT_EQ(libzqhal_get_device_screen_brightness(Handle(), &level), LIBZQHAL_SUCCESS);
  EXPECT_EQ(level, 15);
  // A bad acknowledgement fails a write the same way.
  Card().InjectFault(Fault::WrongSequence);
  EXPECT_EQ(libzqhal_set_device_screen_brightness(Handle(), 3), LIBZQHAL_ERROR_FRAME_VERIFICATION);
}

TEST_F(LibZqHalSerialFrames, TimesOutAfterThreeSecondsOfSilence) {
  Card().InjectFault(Fault::Silence);
  libzqhal_screen_brightness_t level = 0;
  ZqStreamCapture errors(2);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(libzqhal_get_device_screen_brightness(Handle(), &level), LIBZQHAL_ERROR_SERIAL_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(2900));
  EXPECT_THAT(errors.Text(), HasSubstr("Timeout reading data from serial port \"" + session_.Port().GetPath()));
  EXPECT_THAT(errors.Text(), HasSubstr("(0x80000004) Failed to read next UART frame."));
}

}  // namespace

}  // namespace lib_zq_hal_frame_codec_test
