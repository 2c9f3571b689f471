// The values of single-value sensors handed from a sensor stream's blocks to their subscribers.
#include <core/sensor/SensorDataConsumer.h>

#include "PulseSensorBlocks.h"
#include "support/ZqErrorText.h"
#include "support/ZqWaitUntil.h"

#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/thread/ZqThisThread.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sensor_data_consumer_test {

namespace {

using pulse_test::PulseBlock;
using pulse_test::PulseInput;

// What the subscribers were called with, in call order.
struct Call {
  std::string subscriber;
  long long value;
  long long timestampNs;
  bool operator==(const Call&) const = default;
};

// Collects calls that may come from a stream's delivery thread while the test thread reads them,
// so each access takes the mutex. Recorded functions hold a pointer to this object and must not be
// called after it is gone.
class Calls {
 public:
  SensorDataConsumer::ValueFunction Recorder(std::string subscriber) {
    return [this, subscriber = std::move(subscriber)](long long value, const ZqTimestamp& time) {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back({subscriber, value, time.GetNanoSeconds()});
      // The name is read inside the call, so it is that of the calling thread; it sits at the same
      // index as its entry in calls_.
      threads_.push_back(ZqThisThread::GetName());
    };
  }
  // Returns a copy made under the lock, so a caller can compare or count it while further calls
  // are being recorded.
  std::vector<Call> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> Threads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> threads_;
};

class SensorDataConsumerTest : public ::testing::Test {
 protected:
  // Must stay above consumer: members are initialised in declaration order, and consumer is built
  // from this pointer.
  std::shared_ptr<const SensorDescription> description = pulse_test::PulseDescription();
  SensorDataConsumer consumer{description};
  Calls calls;
};

TEST_F(SensorDataConsumerTest, HandsEachSubscribedSensorItsValueWithTheBlockTime) {
  // The connections are kept in locals because a subscription lasts only as long as its
  // connection.
  const auto first = consumer.ConnectToSensorValueStream(PulseInput(description, 1), calls.Recorder("1a"));
  const auto second = consumer.ConnectToSensorValueStream(PulseInput(description, 2), calls.Recorder("2"));
  const auto third = consumer.ConnectToSensorValueStream(PulseInput(description, 1), calls.Recorder("1b"));
  // 4000000000 is above the largest signed 32-bit value, 2147483647, so a path through a 32-bit
  // int would not deliver it as this positive number.
  consumer.DataReady(PulseBlock(description, 5000, {{1, 40}, {2, 4000000000u}}));
  // An input the block does not hold reads 0.
  consumer.DataReady(PulseBlock(description, 6000, {{2, 7}}));
  // Calls are grouped by input, not by order of subscription: "1b" was connected after "2" but is
  // called before it. Within one input the earlier subscriber comes first.
  EXPECT_EQ(calls.Get(), (std::vector<Call>{{"1a", 40, 5000},
                                            {"1b", 40, 5000},
                                            {"2", 4000000000LL, 5000},
                                            {"1a", 0, 6000},
                                            {"1b", 0, 6000},
                                            {"2", 7, 6000}}));
  EXPECT_EQ(consumer.GetSensorDescription(), description);
}

TEST_F(SensorDataConsumerTest, PassesOverBlocksThatAreNoSensorBlocks) {
  const auto connection = consumer.ConnectToSensorValueStream(PulseInput(description, 1), calls.Recorder("1"));
  consumer.DataReady(nullptr);
  // A block of audio type with 8 bytes of data. Reading it as sensor values would call the
  // recorder, so the empty call list shows that the type is checked first.
  auto other = std::make_shared<const MultiplexedStreamBlock>(
      MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 1}, ZqTimestamp(1)}, ZqHeapDataBlock::Create(8)});
  consumer.DataReady(StreamDataBlock::Create(AudioDataBlock::kStreamType, std::move(other), StreamEvent{}, nullptr,
                                             nullptr, nullptr, nullptr, false, ZqTimestamp(1), nullptr));
  EXPECT_TRUE(calls.Get().empty());
}

TEST_F(SensorDataConsumerTest, ADroppedSubscriptionIsCalledNoMore) {
  auto dropped = consumer.ConnectToSensorValueStream(PulseInput(description, 1), calls.Recorder("dropped"));
  const auto kept = consumer.ConnectToSensorValueStream(PulseInput(description, 1), calls.Recorder("kept"));
  consumer.DataReady(PulseBlock(description, 1, {{1, 3}}));
  // Assigning an empty connection ends the subscription the variable held, without a call on the
  // consumer. The second subscriber on the same input must go on receiving values.
  dropped = ZqScopedConnection();
  consumer.DataReady(PulseBlock(description, 2, {{1, 4}}));
  EXPECT_EQ(calls.Get(), (std::vector<Call>{{"dropped", 3, 1}, {"kept", 3, 1}, {"kept", 4, 2}}));
}

TEST_F(SensorDataConsumerTest, ASubscriberMayEndItsSubscriptionWhileItIsCalled) {
  // Declared before the function that captures it by reference, so that the function can replace
  // the very connection through which it is being called. DataReady must therefore cope with its
  // subscriptions changing while it is calling them.
  ZqScopedConnection self;
  int selfCalls = 0;
  self = consumer.ConnectToSensorValueStream(PulseInput(description, 1), [&](long long, const ZqTimestamp&) {
    ++selfCalls;
    self = ZqScopedConnection();
  });
  consumer.DataReady(PulseBlock(description, 1, {{1, 3}}));
  consumer.DataReady(PulseBlock(description, 2, {{1, 4}}));
  EXPECT_EQ(selfCalls, 1);
}

TEST_F(SensorDataConsumerTest, RefusesASubscriptionWithoutSensorOrFunction) {
  const std::string refused =
      "invalid_argument: SensorDataConsumer::ConnectToSensorValueStream: no sensor or no function";
  // The missing sensor and the missing function are tried one at a time, each with the other
  // argument valid, and both must give the same text.
  EXPECT_EQ(ZqThrownText([&] { consumer.ConnectToSensorValueStream(nullptr, calls.Recorder("x")); }), refused);
  EXPECT_EQ(ZqThrownText([&] { consumer.ConnectToSensorValueStream(PulseInput(description, 1), nullptr); }), refused);
}

// A sensor stream that publishes what the test gives it.
class PulseStream : public BlockInputStream {
 public:
  // Supplies only an identifier and the attributes; publishing and delivery are those of
  // BlockInputStream.
  PulseStream() : BlockInputStream(StreamIdentifier{0, 1}) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override {
    return ZqKeyValueList{{"Type", ZqValue(std::string("ArraySensor"))}};
  }
};

TEST_F(SensorDataConsumerTest, AttachedAsALossyConsumerItIsCalledOnTheStreamsDeliveryThread) {
  PulseStream stream;
  const auto connection = consumer.ConnectToSensorValueStream(PulseInput(description, 2), calls.Recorder("2"));
  stream.AddConsumer(consumer, BlockInputStream::Lossy);
  stream.PublishBlock(PulseBlock(description, 10, {{2, 1}}));
  stream.PublishBlock(PulseBlock(description, 20, {{2, 2}}));
  // PublishBlock hands over to another thread, so the result is polled for. Both blocks must be
  // recorded before RemoveConsumer, or the expected list could be incomplete.
  ASSERT_TRUE(ZqWaitUntil([&] { return calls.Get().size() == 2; }));
  stream.RemoveConsumer(consumer);
  stream.PublishBlock(PulseBlock(description, 30, {{2, 3}}));
  EXPECT_EQ(calls.Get(), (std::vector<Call>{{"2", 1, 10}, {"2", 2, 20}}));
  for (const std::string& thread : calls.Threads()) {
    // rfind with start position 0 can match only at the very beginning, so it gives 0 for a name
    // starting with "BIS-" and npos for others.
    EXPECT_EQ(thread.rfind("BIS-", 0), 0u) << thread;
  }
}

}  // namespace

}  // namespace sensor_data_consumer_test
