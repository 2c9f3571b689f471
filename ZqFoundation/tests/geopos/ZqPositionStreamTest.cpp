/*
 * Checks that ZqPositionStream takes over the device passed to it, keeps that same object and
 * destroys it with itself, and that a null device is refused with std::invalid_argument.
 */
#include <zqf/geopos/ZqPositionStream.h>

#include <zqf/geopos/ZqGnssDevice.h>

#include <gtest/gtest.h>

#include "ZqFakeGnssIoService.h"

#include <memory>
#include <stdexcept>

namespace zq_position_stream_test {

namespace {

class CountedReceiver : public ZqGnssDevice {
 public:
  explicit CountedReceiver(int& alive) : ZqGnssDevice(std::make_unique<ZqFakeGnssIoService>(), false), mAlive(alive) {
    ++mAlive;
  }
  ~CountedReceiver() override { --mAlive; }

 private:
  int& mAlive;
};

TEST(ZqPositionStreamTest, OwnsItsReceiverForItsLifetime) {
  int alive = 0;
  {
    auto receiver = std::make_unique<CountedReceiver>(alive);
    // The address is taken before the move, which leaves receiver null; it serves for the
    // comparison and owns nothing.
    ZqGnssDevice* held = receiver.get();
    ZqPositionStream stream(std::move(receiver));
    EXPECT_EQ(&stream.GetGnssDevice(), held);
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(ZqPositionStreamTest, RefusesAMissingReceiver) {
  try {
    ZqPositionStream stream(nullptr);
    FAIL() << "a stream without receiver was made";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "ZqPositionStream needs a GNSS device");
  }
}

}  // namespace

}  // namespace zq_position_stream_test
