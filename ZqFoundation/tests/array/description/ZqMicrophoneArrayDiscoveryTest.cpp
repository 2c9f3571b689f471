/*
 * Drives ZqMicrophoneArrayDiscovery with two fake drivers, one standing for the network and one
 * for USB. A test gets the shared instance, connects callbacks, and lets the fake sources add or
 * remove arrays from a separate thread. The discovery merges both sources into one list and passes
 * changes on to the connected callbacks. The instance lives as long as someone holds it, and
 * asking for it again also starts a discovery that is not running. The fixture installs the
 * platform and the drivers before a test asks for the instance.
 */
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/platform/ZqPlatform.h>

#include "support/ZqFakeMicrophoneArray.h"
#include "support/ZqFakeMicrophoneArrayDiscovery.h"
#include "support/ZqLogCapture.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zq_microphone_array_discovery_test {

namespace {

using ArrayPointer = std::shared_ptr<ZqMicrophoneArray>;
using ArrayList = std::vector<ArrayPointer>;

// Lets a test decide through serverPresent whether another engine seems to be running. The flag is
// atomic so that it may be read from a thread other than the one that sets it.
class FakePlatform : public ZqPlatform {
 public:
  std::filesystem::path GetDirectory(const SystemDirectory&) const override { return "/fake/"; }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/fake/program"; }
  bool ServerProcessAlreadyPresent() const override { return serverPresent; }

  std::atomic<bool> serverPresent{false};
};

// What one pair of callbacks received, and on which threads.
class ArrayRecorder {
 public:
  // The returned function holds a plain pointer to the recorder, so the recorder has to outlive
  // the connection. The tests ensure this by declaring the recorder first.
  ZqMicrophoneArrayDiscovery::ArrayFunction Added() {
    return [this](ArrayPointer array) { Record(mAdded, std::move(array)); };
  }
  ZqMicrophoneArrayDiscovery::ArrayFunction Removed() {
    return [this](ArrayPointer array) { Record(mRemoved, std::move(array)); };
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks may still be
  // adding entries.
  ArrayList AddedArrays() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAdded;
  }
  ArrayList RemovedArrays() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRemoved;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }

 private:
  // List entry and thread id are stored under one lock, so whoever sees n arrays recorded also
  // finds at least n thread ids.
  void Record(ArrayList& list, ArrayPointer array) {
    std::lock_guard<std::mutex> lock(mMutex);
    list.push_back(std::move(array));
    mThreads.push_back(std::this_thread::get_id());
  }

  std::mutex mMutex;
  ArrayList mAdded;
  ArrayList mRemoved;
  std::vector<std::thread::id> mThreads;
};

// Runs call on a thread of its own, as a driver's discovery thread would report.
void OnDiscoveryThread(const std::function<void()>& call) { std::thread(call).join(); }

class ZqMicrophoneArrayDiscoveryTest : public ::testing::Test {
 protected:
  // Returns the source the driver created last. After a new discovery instance this is another
  // object, so a test that needs the earlier source must keep its pointer.
  std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> Network() const { return mNetwork->LastDiscovery(); }
  std::shared_ptr<ZqFakeMicrophoneArrayDiscoverySource> Usb() const { return mUsb->LastDiscovery(); }

  // The order of the members matters: they are built from top to bottom and destroyed in reverse.
  // The override needs mPlatform, and mDrivers needs both fake drivers, so each is declared after
  // what it refers to.
  FakePlatform mPlatform;
  ZqScopedPlatformOverride mPlatformOverride{mPlatform};
  std::shared_ptr<ZqFakeMicrophoneArrayDriver> mNetwork = std::make_shared<ZqFakeMicrophoneArrayDriver>();
  std::shared_ptr<ZqFakeMicrophoneArrayDriver> mUsb = std::make_shared<ZqFakeMicrophoneArrayDriver>(
      std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>{}, true);
  ZqScopedMicrophoneArrayDrivers mDrivers{{mNetwork, mUsb}};
  const ArrayPointer mFirst = std::make_shared<ZqFakeMicrophoneArray>("first");
  const ArrayPointer mSecond = std::make_shared<ZqFakeMicrophoneArray>("second");
  const ArrayPointer mThird = std::make_shared<ZqFakeMicrophoneArray>("third");
};

TEST_F(ZqMicrophoneArrayDiscoveryTest, OneInstanceWhileHeldAndANewOneAfterwards) {
  auto first = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  auto second = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  EXPECT_EQ(first, second);
  const auto firstNetwork = Network();
  EXPECT_TRUE(firstNetwork->Running());
  EXPECT_EQ(mNetwork->LastTimingEnabled(), true);

  // A weak pointer watches the instance without keeping it alive, so expired() shows that no
  // hidden owner remains after both resets.
  std::weak_ptr<ZqMicrophoneArrayDiscovery> weak = first;
  first.reset();
  second.reset();
  EXPECT_TRUE(weak.expired());
  // Dropping the last pointer must also stop the sources, without a call to StopDiscovery.
  EXPECT_FALSE(firstNetwork->Running());

  auto third = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  EXPECT_NE(Network(), firstNetwork);
  EXPECT_TRUE(Network()->Running());
  EXPECT_TRUE(Usb()->Running());
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, IgnoresDisabledTimingForTheExistingInstance) {
  ZqLogCapture log;
  auto first = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // The instance already exists with timing enabled, so the differing argument has no effect
  // beyond one log entry, and the driver still sees true.
  auto second = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(false);
  EXPECT_EQ(first, second);
  EXPECT_EQ(log.Count("Ignoring parameter to disable timing algorithm"), 1u);
  EXPECT_EQ(mNetwork->LastTimingEnabled(), true);
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, HandsOutArraysAsTheyComeAndGo) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  ArrayRecorder recorder;
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(recorder.Added(), recorder.Removed(), false);

  std::thread::id reporter;
  // The helper joins its thread before returning, so reporter and the recorded calls are complete
  // when the checks below run.
  OnDiscoveryThread([&] {
    reporter = std::this_thread::get_id();
    Network()->Add(mFirst);
    Usb()->Add(mSecond);
    Network()->Add(mThird);
  });
  EXPECT_EQ(recorder.AddedArrays(), (ArrayList{mFirst, mSecond, mThird}));
  // Three calls, all on the thread that reported the arrays: changes are passed on directly and
  // not through a pool.
  EXPECT_EQ(recorder.Threads(), (std::vector<std::thread::id>(3, reporter)));
  EXPECT_EQ(discovery->GetMicrophoneArrays(), (ArrayList{mFirst, mSecond, mThird}));

  OnDiscoveryThread([&] { Usb()->Remove(mSecond); });
  EXPECT_EQ(recorder.RemovedArrays(), ArrayList{mSecond});
  // Removing the middle array closes the gap and keeps the order of the others, even though they
  // come from the other source.
  EXPECT_EQ(discovery->GetMicrophoneArrays(), (ArrayList{mFirst, mThird}));
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, DroppedConnectionsHearNothing) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  ArrayRecorder recorder;
  // The returned connections are not stored and so end with this statement. Callers have to keep
  // them for as long as they want to be called.
  discovery->ConnectToMicrophoneArraysChanged(recorder.Added(), recorder.Removed(), false);
  OnDiscoveryThread([&] { Network()->Add(mFirst); });
  OnDiscoveryThread([&] { Network()->Remove(mFirst); });
  EXPECT_TRUE(recorder.AddedArrays().empty());
  EXPECT_TRUE(recorder.RemovedArrays().empty());
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, AnnouncesArraysAlreadyPresentOnAPoolThread) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // The sources take turns, so the order first, second, third checked below is the order of
  // arrival and not a grouping by source.
  OnDiscoveryThread([&] {
    Network()->Add(mFirst);
    Usb()->Add(mSecond);
    Network()->Add(mThird);
  });
  ArrayRecorder silent;
  ArrayRecorder announced;
  const auto silentConnections = discovery->ConnectToMicrophoneArraysChanged(silent.Added(), silent.Removed(), false);
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(announced.Added(), announced.Removed(), true);

  // The announcement of present arrays runs on another thread, so the test has to wait for the
  // third call before it compares.
  ASSERT_TRUE(ZqWaitUntil([&] { return announced.AddedArrays().size() == 3; }));
  EXPECT_EQ(announced.AddedArrays(), (ArrayList{mFirst, mSecond, mThird}));
  for (const auto& thread : announced.Threads()) {
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  // Connected with false, this recorder gets nothing for arrays that were there before, even
  // though the other one connected later was served.
  EXPECT_TRUE(silent.AddedArrays().empty());
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, AnnouncementEndsAtTheFirstFailingCall) {
  ZqLogCapture log;
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  OnDiscoveryThread([&] {
    Network()->Add(mFirst);
    Network()->Add(mSecond);
    Network()->Add(mThird);
  });
  std::mutex mutex;
  ArrayList calls;
  // Declared after mutex and calls, which its callback uses by reference, so the connections are
  // ended before those two are destroyed.
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(
      [&](ArrayPointer array) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(array);
        // Throws on the second of three arrays, after recording it, so a missing third entry can
        // only mean that the announcement stopped.
        if (array == mSecond) {
          throw std::runtime_error("refused");
        }
      },
      [](ArrayPointer) {}, true);

  // The failure happens on another thread and cannot reach this one as an exception; the log entry
  // is the sign that the announcement is over.
  ASSERT_TRUE(log.WaitFor("refused"));
  // The expected entry contains the full signature of the method, so renaming it or changing its
  // parameters changes this text too.
  EXPECT_EQ(
      log.Count("ZqMicrophoneArrayDiscoveryImpl::ConnectToMicrophoneArraysChanged(std::function<void "
                "(std::shared_ptr<ZqMicrophoneArray>)>, std::function<void (std::shared_ptr<ZqMicrophoneArray>)>, "
                "bool)::(anonymous class)::operator()() const : refused"),
      1u);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(calls, (ArrayList{mFirst, mSecond}));
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, RemovalOfAnUnknownArrayIsStillAnnounced) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  ArrayRecorder recorder;
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(recorder.Added(), recorder.Removed(), false);
  OnDiscoveryThread([&] {
    Network()->Add(mFirst);
    // mSecond was never added. The removed callback is still called for it, so listeners must
    // accept arrays they do not know, while the list keeps mFirst.
    Network()->Remove(mSecond);
  });
  EXPECT_EQ(recorder.RemovedArrays(), ArrayList{mSecond});
  EXPECT_EQ(discovery->GetMicrophoneArrays(), ArrayList{mFirst});
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, FindsNothingWhileAnotherEngineRuns) {
  // Set before the instance is requested, because that request decides whether the sources are
  // started. An instance is returned either way.
  mPlatform.serverPresent = true;
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  EXPECT_EQ(Network()->Starts(), 0);
  EXPECT_EQ(Usb()->Starts(), 0);
  OnDiscoveryThread([&] { Network()->Add(mFirst); });
  EXPECT_TRUE(discovery->GetMicrophoneArrays().empty());

  mPlatform.serverPresent = false;
  // Asking again is what starts the waiting instance; clearing the flag alone does nothing that is
  // checked here. The same object comes back, now with both sources running.
  EXPECT_EQ(ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true), discovery);
  EXPECT_TRUE(Network()->Running());
  EXPECT_TRUE(Usb()->Running());
  OnDiscoveryThread([&] { Network()->Add(mSecond); });
  // mFirst was added while nothing was running and is not picked up later, so only mSecond is
  // listed.
  EXPECT_EQ(discovery->GetMicrophoneArrays(), ArrayList{mSecond});
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, StoppingForgetsTheArraysAndAnnouncesOnlyUsbRemovals) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  ArrayRecorder recorder;
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(recorder.Added(), recorder.Removed(), false);
  OnDiscoveryThread([&] {
    Network()->Add(mFirst);
    Usb()->Add(mSecond);
  });

  discovery->StopDiscovery();
  EXPECT_TRUE(discovery->GetMicrophoneArrays().empty());
  // Both arrays leave the list, but only the USB one is announced as removed. A listener that
  // tracks arrays through callbacks alone would still hold mFirst after a stop.
  EXPECT_EQ(recorder.RemovedArrays(), ArrayList{mSecond});
  EXPECT_FALSE(Network()->Running());
  EXPECT_FALSE(Usb()->Running());

  // A repeated stop changes nothing: the counters stay at 1 because sources already stopped are
  // not stopped again.
  discovery->StopDiscovery();
  EXPECT_EQ(Network()->Stops(), 1);
  EXPECT_EQ(Usb()->Stops(), 1);

  // The discoveries' reports no longer reach it.
  OnDiscoveryThread([&] { Network()->Add(mThird); });
  EXPECT_TRUE(discovery->GetMicrophoneArrays().empty());

  EXPECT_EQ(ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true), discovery);
  // The count of 2 belongs to one source object, so a restart reuses the existing source instead
  // of creating a new one.
  EXPECT_EQ(Network()->Starts(), 2);
  OnDiscoveryThread([&] { Network()->Add(mThird); });
  EXPECT_EQ(discovery->GetMicrophoneArrays(), ArrayList{mThird});
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, AFailedStartLeavesNothingRunningAndIsTriedAgain) {
  // Makes the USB start fail while the network driver works, to check that one failing source
  // takes the whole start down.
  mUsb->SetStartError("no USB access");
  try {
    ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no USB access");
  }
  // The network source must not be left running when the request failed, as the caller received no
  // instance with which to stop it.
  EXPECT_FALSE(Network()->Running());

  // With the error cleared, the next request has to succeed, so the failed attempt may leave no
  // half-built instance behind.
  mUsb->SetStartError(std::nullopt);
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  EXPECT_TRUE(Network()->Running());
  EXPECT_TRUE(Usb()->Running());
}

TEST_F(ZqMicrophoneArrayDiscoveryTest, CallbacksMayCallBackIn) {
  auto discovery = ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  // Declared before the connections whose callback writes to it. It is read after the reporting
  // thread has been joined.
  ArrayList seen;
  const auto connections = discovery->ConnectToMicrophoneArraysChanged(
      [&](ArrayPointer) { seen = discovery->GetMicrophoneArrays(); }, [](ArrayPointer) {}, false);
  // The callback asks the discovery for its list from inside the notification, which would hang if
  // a plain mutex guarding the list were still held. It already sees mFirst, so the list is
  // updated before the callbacks run.
  OnDiscoveryThread([&] { Network()->Add(mFirst); });
  EXPECT_EQ(seen, ArrayList{mFirst});
}

}  // namespace

}  // namespace zq_microphone_array_discovery_test
