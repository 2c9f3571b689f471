#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/platform/ZqNetworkInterfaces.h>
#include <zqf/time/ZqMonotonicClock.h>

#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "array/net/protocol/ZqSimulatedNetPeer.h"

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>

#include "array/net/protocol/ZqSimulatedNetArray.h"
#include "support/ZqInstantPauses.h"
#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_microphone_array_discovery_test {

namespace {

// A device that counts what the discovery hands it.
class FakeNetArray : public ZqNetMicrophoneArray {
 public:
  FakeNetArray(const ZqNetworkArrayInformation& information, Generation generation)
      : information(information), generation(generation) {}

  std::string GetArrayIdentifier() const override { return information.address; }
  bool TimingSupported() const override { return true; }
  bool RegulationEnabled() const override { return true; }
  void RegulateTime() override { ++regulations; }
  void AddTransitTime(ZqTimeInterval roundTrip) override {
    std::lock_guard<std::mutex> lock(mutex);
    transitTimes.push_back(roundTrip.GetNanoSeconds());
  }
  std::vector<long long> TransitTimes() {
    std::lock_guard<std::mutex> lock(mutex);
    return transitTimes;
  }

  const ZqNetworkArrayInformation information;
  const Generation generation;
  std::atomic<int> regulations{0};
  std::mutex mutex;
  std::vector<long long> transitTimes;
};

// Installs fake devices of both generations; the first `failures` creations throw.
class FakeGenerations {
 public:
  explicit FakeGenerations(int failures = 0)
      : mFailures(failures),
        mInstalled(ZqNetMicrophoneArrayGenerations{Factory(Generation::First), Factory(Generation::Second), {}, {}}) {}

 private:
  using Generation = ZqNetMicrophoneArray::Generation;
  ZqNetMicrophoneArrayGenerations::Factory Factory(Generation generation) {
    return [this, generation](const ZqNetworkArrayInformation& information) -> std::unique_ptr<ZqNetMicrophoneArray> {
      if (mFailures.fetch_sub(1) > 0) throw std::runtime_error("array taken by another host");
      return std::make_unique<FakeNetArray>(information, generation);
    };
  }
  std::atomic<int> mFailures;
  ZqScopedNetMicrophoneArrayGenerations mInstalled;
};

// The added and removed announcements, in order.
class Events {
 public:
  struct Event {
    bool added;
    std::shared_ptr<FakeNetArray> array;
    size_t requestsSeen;  // by the watched simulated array when the event came
  };

  std::vector<ZqScopedConnection> Connect(ZqNetMicrophoneArrayDiscovery& discovery,
                                          const ZqSimulatedNetArray* watched = nullptr) {
    mWatched = watched;
    return discovery.ConnectToArraysChanged([this](auto array) { Record(true, array); },
                                            [this](auto array) { Record(false, array); });
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mEvents.size() >= count; });
  }
  std::vector<Event> All() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }

 private:
  void Record(bool added, const std::shared_ptr<ZqMicrophoneArray>& array) {
    const size_t seen = mWatched != nullptr ? mWatched->StatusRequests().size() : 0;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(Event{added, std::dynamic_pointer_cast<FakeNetArray>(array), seen});
    }
    mChanged.notify_all();
  }
  const ZqSimulatedNetArray* mWatched = nullptr;
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Event> mEvents;
};

ZqNetworkArrayInformation ArrayAt(const std::string& address, const std::string& type) {
  ZqNetworkArrayInformation information;
  information.address = address;
  information.arrayType = type;
  information.firmwareMajor = 10;
  information.firmwareMinor = 12;
  information.firmwareBuild = 4;
  information.sampleRateCode = 1;
  information.flashPageLength = 256;
  information.flashPagesPerSector = 16;
  information.flashSectorCount = 32;
  return information;
}

TEST(ZqNetMicrophoneArrayDiscovery, AddsAnsweringArraysAndRemovesOneAfterExactlyThreeSilentSweeps) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const FakeGenerations generations;
    ZqSimulatedNetArray first(network, ArrayAt("10.0.0.201", "C2"));
    ZqSimulatedNetArray second(network, ArrayAt("10.0.0.202", "S1"));
    first.Start();
    second.Start();
    ZqNetMicrophoneArrayDiscovery discovery(true);
    EXPECT_EQ(discovery.HostOctet(), 1);
    Events events;
    const auto connections = events.Connect(discovery, &first);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(2));
    // Both keep answering: nothing more is announced.
    ASSERT_TRUE(second.WaitForStatusRequests(second.StatusRequests().size() + 4));
    auto all = events.All();
    ASSERT_EQ(all.size(), 2u);

    first.SetSilent(true);
    ASSERT_TRUE(events.WaitFor(3));
    discovery.Stop();
    all = events.All();
    ASSERT_EQ(all.size(), 3u);
    std::shared_ptr<FakeNetArray> created[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(all[i].added);
      created[all[i].array->information.address == "10.0.0.201" ? 0 : 1] = all[i].array;
    }
    ASSERT_TRUE(created[0] && created[1]);
    EXPECT_EQ(created[0]->generation, ZqNetMicrophoneArray::Generation::First);
    EXPECT_EQ(created[1]->generation, ZqNetMicrophoneArray::Generation::Second);
    const ZqNetworkArrayInformation& told = created[1]->information;
    EXPECT_EQ(told.arrayType, "S1");
    EXPECT_EQ(told.firmwareMajor, 10);
    EXPECT_EQ(told.firmwareMinor, 12);
    EXPECT_EQ(told.firmwareBuild, 4);
    EXPECT_EQ(told.sampleRateCode, 1);
    EXPECT_EQ(told.flashPageLength, 256);
    EXPECT_EQ(told.flashPagesPerSector, 16);
    EXPECT_EQ(told.flashSectorCount, 32);

    // Removed at the end of the third sweep it missed, not earlier.
    EXPECT_FALSE(all[2].added);
    EXPECT_EQ(all[2].array, created[0]);
    const size_t answered = first.StatusRepliesSent();
    EXPECT_EQ(all[2].requestsSeen, answered + 3);
    // Announced at the end of a sweep it answered, after its probe: regulated once per sweep it
    // answered from then on, never after; a round-trip time for each of those replies.
    const size_t addedAt = all[0].array == created[0] ? all[0].requestsSeen : all[1].requestsSeen;
    ASSERT_GE(addedAt, 2u);
    const size_t answeredSinceAdded = answered - addedAt + 1;
    EXPECT_EQ(created[0]->regulations.load(), static_cast<int>(answeredSinceAdded));
    const auto transit = created[0]->TransitTimes();
    EXPECT_EQ(transit.size(), answeredSinceAdded);
    for (long long nanoseconds : transit) {
      EXPECT_GT(nanoseconds, 0);
      EXPECT_LT(nanoseconds, 1000000000LL);
    }

    // One request per sweep: the host octet, then a counter that goes up by one.
    const auto sequence = second.StatusRequests();
    ASSERT_GE(sequence.size(), 5u);
    for (size_t i = 0; i < sequence.size(); ++i) {
      EXPECT_EQ(sequence[i], ZqNetArrayStatusPacket::SequenceId(1, static_cast<uint8_t>(i))) << i;
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayDiscovery, TakesOnlyTheFixedArrayAddressOnTheNarrowNetwork) {
  ZqPrivateNetworkOptions narrow;
  narrow.prefixLength = 24;
  narrow.arrayAddresses = {"10.0.0.201", "10.0.0.50"};
  const auto skipped = ZqRunInPrivateNetwork(narrow, [](ZqPrivateNetwork& network) {
    const FakeGenerations generations;
    ZqSimulatedNetArray fixed(network, ArrayAt("10.0.0.201", "C1"));
    ZqSimulatedNetArray other(network, ArrayAt("10.0.0.50", "S1"));
    fixed.Start();
    other.Start();
    ZqNetMicrophoneArrayDiscovery discovery(false);
    EXPECT_EQ(discovery.HostOctet(), 255);  // no host address on the wide network
    Events events;
    const auto connections = events.Connect(discovery);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(1));
    ASSERT_TRUE(other.WaitForStatusRequests(4));
    discovery.Stop();
    EXPECT_GE(other.StatusRepliesSent(), 3u);
    const auto all = events.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].array->information.address, "10.0.0.201");
    EXPECT_EQ(other.StatusRequests()[0], ZqNetArrayStatusPacket::SequenceId(255, 0));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayDiscovery, ReplacesAnArrayMarkedForRediscovery) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const FakeGenerations generations;
    const ZqInstantPauses pauses;
    ZqSimulatedNetArray array(network, ArrayAt("10.0.0.202", "S2"));
    array.Start();
    ZqNetMicrophoneArrayDiscovery discovery(false);
    Events events;
    const auto connections = events.Connect(discovery);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(1));
    events.All()[0].array->MarkArrayForRediscovery();
    ASSERT_TRUE(events.WaitFor(3));
    discovery.Stop();
    const auto all = events.All();
    EXPECT_TRUE(all[0].added);
    EXPECT_FALSE(all[1].added);
    EXPECT_EQ(all[1].array, all[0].array);
    EXPECT_TRUE(all[2].added);
    EXPECT_NE(all[2].array, all[0].array);
    EXPECT_FALSE(all[2].array->ArrayMarkedForRediscovery());
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayDiscovery, StopForgetsArraysSilentlyAndStartAnnouncesThemAgain) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    // The first two creations fail, as when another host holds the array; later sweeps retry.
    const FakeGenerations generations(2);
    ZqSimulatedNetArray array(network, ArrayAt("10.0.0.201", "S1"));
    array.Start();
    ZqLogCapture log;
    ZqNetMicrophoneArrayDiscovery discovery(false);
    Events events;
    const auto connections = events.Connect(discovery);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(log.CountAt(
                  2, "Array creation failed, is there another server taking the array? 'array taken by another host'"),
              2u);
    // Made off the discovery thread, a failed array no longer ends the sweep.
    EXPECT_EQ(log.CountAt(1, "ReceiveStatusPacket caught exception"), 0u);
    EXPECT_GE(array.StatusRequests().size(), 3u);
    discovery.Stop();
    EXPECT_EQ(events.All().size(), 1u);
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(2));
    discovery.Stop();
    const auto all = events.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[1].added);
    EXPECT_NE(all[1].array, all[0].array);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqNetMicrophoneArrayDiscovery, StopEndsTheSweepInProgressWithoutAnArray) {
  // The machine's own network is never swept: no interface is on the array network here.
  const ZqScopedNetworkInterfacesOverride noArrayNetwork([] { return std::vector<ZqIpv4InterfaceAddress>{}; });
  const ZqInstantPauses pauses;
  ZqNetMicrophoneArrayDiscovery discovery(true);
  Events events;
  const auto connections = events.Connect(discovery);
  discovery.Start();
  discovery.Stop();
  discovery.Stop();
  EXPECT_TRUE(events.All().empty());
}

TEST(ZqNetMicrophoneArrayDriver, MakesStoppedNetworkDiscoveries) {
  const ZqNetMicrophoneArrayDriver driver;
  EXPECT_TRUE(driver.ListSupportedArrays().empty());
  auto discovery = driver.CreateDiscovery(false);
  EXPECT_NE(dynamic_cast<ZqNetMicrophoneArrayDiscovery*>(discovery.get()), nullptr);
}

}  // namespace

namespace {

TEST(ZqNetMicrophoneArrayDiscovery, RemovesArraysThatFellSilentTogetherOnePerSweepInAddressOrder) {
  ZqPrivateNetworkOptions options;
  options.arrayAddresses = {"10.0.0.203", "10.0.0.201", "10.0.0.202"};
  const auto skipped = ZqRunInPrivateNetwork(options, [](ZqPrivateNetwork& network) {
    const FakeGenerations generations;
    std::vector<std::unique_ptr<ZqSimulatedNetArray>> arrays;
    for (const char* address : {"10.0.0.203", "10.0.0.201", "10.0.0.202"}) {
      arrays.push_back(std::make_unique<ZqSimulatedNetArray>(network, ArrayAt(address, "S1")));
      arrays.back()->Start();
    }
    ZqNetMicrophoneArrayDiscovery discovery(false);
    Events events;
    const auto connections = events.Connect(discovery, arrays[0].get());
    discovery.Start();
    ASSERT_TRUE(events.WaitFor(3));
    // All three fall silent at the same sweep.
    const size_t answered = arrays[0]->StatusRequests().size() + 2;
    for (auto& array : arrays) array->SilenceFromRequest(answered);
    ASSERT_TRUE(events.WaitFor(6));
    discovery.Stop();
    const auto all = events.All();
    ASSERT_EQ(all.size(), 6u);
    const char* order[] = {"10.0.0.201", "10.0.0.202", "10.0.0.203"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_FALSE(all[3 + i].added);
      EXPECT_EQ(all[3 + i].array->information.address, order[i]);
      EXPECT_EQ(all[3 + i].requestsSeen, answered + 3 + i);
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

namespace {

// A host that answers every status request first with a forged reply from each of its spoofed
// addresses, then with the reply of a real array (which itself stays silent on port 2054), and
// takes what comes to the spoofed addresses on port 2051 without answering, counting it by the
// status request it followed.
class SpoofedStatusReplies {
 public:
  SpoofedStatusReplies(const ZqPrivateNetwork& network, std::vector<std::string> spoofed,
                       ZqNetworkArrayInformation real)
      : mSpoofed(std::move(spoofed)), mReal(std::move(real)), mPeer(network) {}

  void Start() {
    mPeer.Listen("", ZqNetArrayStatusPacket::kPort, [this](ZqUdpSocket&) {
      auto senders = std::make_shared<std::vector<std::shared_ptr<ZqUdpSocket>>>();
      for (const std::string& address : mSpoofed) senders->push_back(ZqSimulatedNetPeer::BindSender(address, 0));
      senders->push_back(ZqSimulatedNetPeer::BindSender(mReal.address, 0));
      return [this, senders](const uint8_t* request, size_t length, const std::string& to, int toPort) {
        if (length != ZqNetArrayStatusPacket::kRequestSize || std::memcmp(request, "ZQLc", 4) != 0) return;
        const uint16_t sequenceId = ZqArrayFlashPacket::Read16(&request[6]);
        for (size_t i = 0; i < senders->size(); ++i) {
          ZqNetworkArrayInformation information = mReal;
          if (i < mSpoofed.size()) information.address = mSpoofed[i];
          const auto reply = ZqNetArrayStatusPacket::BuildReply(information, sequenceId);
          (*senders)[i]->SendTo(reply.data(), reply.size(), to, toPort);
        }
        std::lock_guard<std::mutex> lock(mMutex);
        mProbesPerRequest.push_back(0);
      };
    });
    // Unicast to the spoofed addresses; the real array's own socket takes what is sent to it.
    mPeer.Listen("", ZqArrayFlashPacket::kPort, [this](ZqUdpSocket&) {
      return [this](const uint8_t*, size_t, const std::string&, int) {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mProbesPerRequest.empty()) ++mProbesPerRequest.back();
      };
    });
  }

  std::vector<size_t> ProbesPerRequest() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mProbesPerRequest;
  }

 private:
  const std::vector<std::string> mSpoofed;
  const ZqNetworkArrayInformation mReal;
  mutable std::mutex mMutex;
  std::vector<size_t> mProbesPerRequest;
  ZqSimulatedNetPeer mPeer;  // last: its threads stop before the state they answer from
};

// Generation-2 devices that read their identity and their flash fields as the real ones do
// (4 and 5 attempts of 500 ms each), and remember the addresses they were made for.
class ReadingGenerations {
 public:
  ReadingGenerations()
      : mInstalled(ZqNetMicrophoneArrayGenerations{{},
                                                   [this](const ZqNetworkArrayInformation& information) {
                                                     {
                                                       std::lock_guard<std::mutex> lock(mMutex);
                                                       mMade.push_back(information.address);
                                                     }
                                                     ZqNetArrayGen2Record record(information);
                                                     record.ReadFlashWithRetry(4, 0, 0, false);
                                                     record.GetFlashFieldBlock();
                                                     return std::unique_ptr<ZqNetMicrophoneArray>(
                                                         std::make_unique<FakeNetArray>(
                                                             information, ZqNetMicrophoneArray::Generation::Second));
                                                   },
                                                   {},
                                                   {}}) {}

  std::vector<std::string> Made() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMade;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mMade;
  ZqScopedNetMicrophoneArrayGenerations mInstalled;
};

TEST(ZqNetMicrophoneArrayDiscovery, FindsTheRealArrayAmongFiftySpoofedStatusReplies) {
  ZqPrivateNetworkOptions options;
  std::vector<std::string> spoofed;
  for (int i = 1; i <= 50; ++i) spoofed.push_back("10.0.1." + std::to_string(i));
  options.arrayAddresses = spoofed;
  options.arrayAddresses.push_back("10.0.0.202");
  const auto skipped = ZqRunInPrivateNetwork(options, [&spoofed](ZqPrivateNetwork& network) {
    ReadingGenerations generations;
    const ZqNetworkArrayInformation real = ArrayAt("10.0.0.202", "S1");
    ZqSimulatedNetArrayGen2 array(network, real);
    array.Start();
    SpoofedStatusReplies spoofer(network, spoofed, real);
    spoofer.Start();
    ZqLogCapture log;
    ZqNetMicrophoneArrayDiscovery discovery(false);
    Events events;
    const auto connections = events.Connect(discovery);
    discovery.Start();
    // Each forged reply that came first used to hold the discovery for the device's reads.
    ASSERT_TRUE(events.WaitFor(1));
    discovery.Stop();
    const auto all = events.All();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].added);
    EXPECT_EQ(all[0].array->information.address, "10.0.0.202");
    // Only the array that answered its probe had a device made.
    EXPECT_EQ(generations.Made(), std::vector<std::string>{"10.0.0.202"});
    // Each sweep probes at most 16 addresses: before status request n + 1 (of sweep n + 1), at
    // most 16 x n probes can have come.
    const auto probes = spoofer.ProbesPerRequest();
    size_t total = 0;
    for (size_t i = 0; i < probes.size(); ++i) {
      total += probes[i];
      EXPECT_LE(total, 16 * (i + 1)) << "by status request " << i + 1;
    }
    EXPECT_GE(total, spoofed.size());
    // A silent address is logged once, however often it is probed.
    EXPECT_EQ(log.CountAt(2, "No flash reply from 10.0.1.1 within 500 ms, array not created"), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zq_net_microphone_array_discovery_test
