/*
 * Tests the election of one time master among computers on a network, from single packets up to
 * two running engines. The packet and data tests call the synchronizer directly without starting
 * it. The others run it over real UDP sockets in a private network, with shortened waits, and poll
 * for the expected state because the work goes on in the background. For the election between two
 * engines, this program starts itself again as a second process and reports back through a file.
 */
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/network/socket/ZqUdpSocket.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace array_time_synchronizer_test {

namespace {

using State = ArrayTimeSynchronizer::State;
using namespace std::chrono_literals;

class FakeTimingArray : public ZqMicrophoneArray {
 public:
  FakeTimingArray(std::string serial, bool timing, bool singleConsumer)
      : mSerial(std::move(serial)), mTiming(timing), mSingleConsumer(singleConsumer) {}
  bool TimingSupported() const override { return mTiming; }
  bool IsSingleConsumerArray() const override { return mSingleConsumer; }
  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.serialNumber = mSerial;
    return information;
  }
  // Three different values, so that a mix-up of the fields shows in the data test.
  RegulationParameters GetRegulationParameters() const override { return {0.25, 0.001, -0.5}; }
  void SetRegulationEnabled(bool enabled) override { mRegulated = enabled; }
  bool Regulated() const { return mRegulated; }

 private:
  std::string mSerial;
  bool mTiming;
  bool mSingleConsumer;
  // Atomic because the synchronizer's background work sets it while the test polls it.
  std::atomic<bool> mRegulated{false};
};

// Waits of a few hundred milliseconds instead of seconds.
ArrayTimeSynchronizer::Timing ShortTiming() {
  ArrayTimeSynchronizer::Timing timing;
  timing.receiveTimeout = 300ms;
  timing.responseLimit = 1500ms;
  timing.pauseBase = 200ms;
  timing.pauseStep = 10ms;
  timing.pauseDraws = 60;
  timing.failurePause = 100ms;
  timing.stopPoll = 20ms;
  return timing;
}

// Tests the condition a last time after the limit, so a change during the final sleep is not
// missed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 15000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

ArrayTimeSynchronizer::Hooks HooksFor(std::vector<std::shared_ptr<ZqMicrophoneArray>> arrays) {
  ArrayTimeSynchronizer::Hooks hooks;
  // The list is captured by value, so the hook keeps the arrays alive for as long as it exists
  // itself. The reboot hook stays unset.
  hooks.activeArrays = [arrays] { return arrays; };
  return hooks;
}

// Besides giving the path, this variable marks the process as the peer: the peer test skips itself
// when it is absent.
constexpr const char* kPeerVariable = "ZQ_TIME_SYNC_PEER_FILE";

// A second engine on the same network: this test program started again with only the peer
// test, which writes its state and master to the file until the file's ".stop" appears.
class PeerProcess {
 public:
  explicit PeerProcess(std::filesystem::path file) : mFile(std::move(file)) {
    // Writes out buffered output before the fork, so the child does not start with a copy of it.
    std::fflush(nullptr);
    mPid = fork();
    if (mPid == 0) {
      setenv(kPeerVariable, mFile.c_str(), 1);
      // The child inherits the parent's environment, so this variable has to be removed explicitly
      // before the program starts again.
      unsetenv("ZQ_PRIVATE_NETWORK_CHILD");
      // Must match the name of the peer test at the end of the file. With another name the second
      // process would run no such test, and the state file would never appear.
      std::string filter = "--gtest_filter=ArrayTimeSynchronizerPeer.RunsUntilStopped";
      char self[] = "/proc/self/exe";
      char* argv[] = {self, filter.data(), nullptr};
      execv(self, argv);
      // Reached only when the program could not be started. _exit ends the forked copy without
      // running the parent's exit handlers or continuing the test in it.
      _exit(127);
    }
  }
  ~PeerProcess() { Stop(); }
  // Asks the peer to end through the ".stop" file and polls for up to 20 seconds without blocking;
  // after that it kills the process and collects it, so no zombie remains. mPid is -1 afterwards,
  // which makes a second call, such as the destructor's, do nothing. A failed fork also leaves a
  // value that returns here.
  void Stop() {
    if (mPid <= 0) return;
    std::ofstream(mFile.string() + ".stop") << "stop";
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(mPid, &status, WNOHANG) == mPid; }, 20000ms);
    if (!ended) {
      kill(mPid, SIGKILL);
      waitpid(mPid, &status, 0);
    }
    mPid = -1;
  }
  // "<state> <master>" as the peer last wrote it.
  std::string Line() const {
    // The file is opened anew for each call. Before the peer's first write it does not exist, and
    // the result is an empty line that matches none of the awaited states.
    std::ifstream in(mFile);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  std::filesystem::path mFile;
  pid_t mPid = -1;
};

}  // namespace

TEST(ArrayTimeSynchronizerTest, PacketsCarryTextVersionAndEcho) {
  // The request text takes 19 bytes, so version 1, 0 sits at 19 and 20, and the two arguments at
  // 21 and 22. The response text is one byte longer, which moves the same fields to 20 through 23.
  // The second argument is 255, the largest value its byte can hold.
  const auto request = ArrayTimeSynchronizer::BuildRequest(7, 255);
  EXPECT_EQ(std::string(request.begin(), request.begin() + 19), "sync server request");
  EXPECT_EQ(request[19], 1);
  EXPECT_EQ(request[20], 0);
  EXPECT_EQ(request[21], 7);
  EXPECT_EQ(request[22], 255);

  const auto response = ArrayTimeSynchronizer::BuildResponse(request.data());
  EXPECT_EQ(std::string(response.begin(), response.begin() + 20), "sync server response");
  EXPECT_EQ(response[20], 1);
  EXPECT_EQ(response[21], 0);
  EXPECT_EQ(response[22], 7);
  EXPECT_EQ(response[23], 255);

  EXPECT_TRUE(ArrayTimeSynchronizer::IsRequest(request.data(), 19));
  // One byte fewer than the text is no longer recognised; the text alone, without version and
  // echo, is enough for this check.
  EXPECT_FALSE(ArrayTimeSynchronizer::IsRequest(request.data(), 18));
  EXPECT_TRUE(ArrayTimeSynchronizer::IsResponse(response.data(), 20));
  EXPECT_FALSE(ArrayTimeSynchronizer::IsResponse(request.data(), 23));
}

// A slave takes any response, the answer to another computer's request or to an earlier one of
// its own included: each says that a master is there. A response of another length is an error.
TEST(ArrayTimeSynchronizerTest, SlaveTakesAnyResponse) {
  using Verdict = ArrayTimeSynchronizer::ResponseVerdict;
  const auto request = ArrayTimeSynchronizer::BuildRequest(7, 42);
  const auto answer = ArrayTimeSynchronizer::BuildResponse(request.data());
  // Differs from the answer in the first echoed value, 8 instead of 7; the next one differs in the
  // second, 41 instead of 42.
  const auto otherComputer = ArrayTimeSynchronizer::BuildResponse(ArrayTimeSynchronizer::BuildRequest(8, 42).data());
  const auto earlierRequest = ArrayTimeSynchronizer::BuildResponse(ArrayTimeSynchronizer::BuildRequest(7, 41).data());
  struct Case {
    const char* name;
    const uint8_t* bytes;
    size_t length;
    Verdict expected;
  };
  // The text is judged before the length. With 19 bytes the 20-byte text is incomplete and the
  // packet is skipped like foreign traffic; with 20 or 21 bytes the text is there but the rest is
  // cut, which gives WrongLength.
  const Case cases[] = {
      {"the answer", answer.data(), answer.size(), Verdict::Accept},
      {"another computer's answer", otherComputer.data(), otherComputer.size(), Verdict::Accept},
      {"the answer to an earlier request", earlierRequest.data(), earlierRequest.size(), Verdict::Accept},
      {"a request", request.data(), request.size(), Verdict::Skip},
      {"a short response", answer.data(), 21, Verdict::WrongLength},
      {"only the text", answer.data(), 20, Verdict::WrongLength},
      {"less than the text", answer.data(), 19, Verdict::Skip},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArrayTimeSynchronizer::ReadResponse(c.bytes, c.length), c.expected) << c.name;
  }
}

TEST(ArrayTimeSynchronizerTest, DataListsTimingArraysBySerial) {
  auto b = std::make_shared<FakeTimingArray>("B", true, false);
  auto ab = std::make_shared<FakeTimingArray>("AB", true, false);
  auto a = std::make_shared<FakeTimingArray>("A", true, true);
  auto untimed = std::make_shared<FakeTimingArray>("0", false, false);
  // The input is out of order and contains an empty entry and an array without timing. Neither may
  // appear; the untimed serial "0" would otherwise come first. The single-consumer array is listed
  // like the others.
  ArrayTimeSynchronizer synchronizer(false, 1, HooksFor({b, nullptr, untimed, ab, a}));
  const ArrayTimeSynchronizationData data = synchronizer.GetArrayTimeSynchronizationData();
  EXPECT_EQ(data.mode, "Disabled");
  EXPECT_EQ(data.state, "Idle");
  EXPECT_EQ(data.detectedServer, "");
  // An assertion, because the lines below index the three entries.
  ASSERT_EQ(data.arrays.size(), 3u);
  EXPECT_EQ(data.arrays[0].arraySerialNumber, "A");
  EXPECT_EQ(data.arrays[1].arraySerialNumber, "AB");
  EXPECT_EQ(data.arrays[2].arraySerialNumber, "B");
  EXPECT_DOUBLE_EQ(data.arrays[0].diffInSeconds, 0.25);
  EXPECT_DOUBLE_EQ(data.arrays[0].currentTransitTimeInSeconds, 0.001);
  EXPECT_DOUBLE_EQ(data.arrays[0].normalizedAdjustment, -0.5);
}

TEST(ArrayTimeSynchronizerTest, ResetQueuesTheRebootAndKeepsTheState) {
  int reboots = 0;
  ArrayTimeSynchronizer::Hooks hooks;
  hooks.queueRebootActiveArrays = [&] { ++reboots; };
  // The synchronizer is never started here. The count is read right after the call, so the hook
  // must have run by the time ResetTimeSynchronization returns.
  ArrayTimeSynchronizer synchronizer(true, 1, hooks);
  synchronizer.ResetTimeSynchronization();
  EXPECT_EQ(reboots, 1);
  EXPECT_EQ(synchronizer.GetState(), State::Idle);
}

// A computer alone on the network becomes master at its first receive time-out, switches its
// shared timing arrays to regulation (not the single-consumer one), and lets go of everything
// when stopped; a transition to the current state starts nothing.
TEST(ArrayTimeSynchronizerTest, LoneComputerBecomesMasterAndStopsCleanly) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    auto shared = std::make_shared<FakeTimingArray>("S", true, false);
    auto single = std::make_shared<FakeTimingArray>("U", true, true);
    ArrayTimeSynchronizer synchronizer(true, 1, HooksFor({shared, single}), ShortTiming());
    synchronizer.TransitionToState(State::CheckForSyncServer);
    synchronizer.TransitionToState(State::CheckForSyncServer);
    ASSERT_TRUE(WaitFor([&] { return synchronizer.GetState() == State::SyncingAndResponding; }));
    // Waited for separately, since the state may already read as master before the socket for
    // answering is there.
    EXPECT_TRUE(WaitFor([&] { return synchronizer.GetServerRespondSocket() != nullptr; }));
    EXPECT_TRUE(shared->Regulated());
    EXPECT_FALSE(single->Regulated());
    EXPECT_EQ(synchronizer.GetArrayTimeSynchronizationData().state, "SyncingAndResponding");

    synchronizer.TransitionToState(State::Idle);
    // Checked without waiting: both sockets must be gone when the transition to Idle returns. The
    // regulation checked next may come later and is polled.
    EXPECT_EQ(synchronizer.GetServerRespondSocket(), nullptr);
    EXPECT_EQ(synchronizer.GetServerRequestSocket(), nullptr);
    // The master loop's end switches every timing array to regulation.
    EXPECT_TRUE(WaitFor([&] { return single->Regulated(); }));
  });
  // A returned text is the reason why the private network could not be used, and turns the test
  // into a skipped one.
  if (skipped) GTEST_SKIP() << *skipped;
}

// Two engines in one private network: the first becomes master, the second a slave that names
// the master; when the master leaves, the slave takes over at its next request.
TEST(ArrayTimeSynchronizerTest, TwoEnginesElectOneMasterAndReElectWhenItLeaves) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    auto master = std::make_unique<ArrayTimeSynchronizer>(true, 1, ArrayTimeSynchronizer::Hooks{}, ShortTiming());
    master->TransitionToState(State::CheckForSyncServer);
    ASSERT_TRUE(WaitFor([&] { return master->GetState() == State::SyncingAndResponding; }));
    // The peer starts only once the master can answer. Before that its requests could go
    // unanswered, and it might become a master itself.
    ASSERT_TRUE(WaitFor([&] { return master->GetServerRespondSocket() != nullptr; }));

    // Declared before the peer, so the folder is removed only after the peer's destructor has
    // stopped the process that writes there.
    ZqTestTempFolder folder;
    PeerProcess peer(folder / "peer");
    // A slave keeps the state CheckForSyncServer; what tells it from a computer still searching is
    // the master's address behind the state.
    ASSERT_TRUE(WaitFor([&] { return peer.Line() == "CheckForSyncServer 10.0.0.1"; })) << peer.Line();
    // It stays a slave over several rounds of requests.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(peer.Line(), "CheckForSyncServer 10.0.0.1");
    EXPECT_EQ(master->GetState(), State::SyncingAndResponding);

    master.reset();
    // Only the beginning of the line is compared, so the test does not depend on the address that
    // follows the state.
    EXPECT_TRUE(WaitFor([&] { return peer.Line().rfind("SyncingAndResponding", 0) == 0; })) << peer.Line();
    peer.Stop();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The master's answers to another computer's requests keep a computer a slave: it never hears
// the answer to its own here, and takes the master that answers for its server.
TEST(ArrayTimeSynchronizerTest, AnswersToOtherComputersKeepASlave) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    std::atomic<bool> stop{false};
    ZqUdpSocket master(false);
    master.SetBroadcast(true);
    // The hand-made master and the synchronizer use the same port on one computer, so the address
    // has to be shareable.
    master.SetReuseAddress(true);
    master.SetTimeoutRecieve(50);
    master.Bind(ArrayTimeSynchronizer::kPort);
    std::thread answering([&] {
      // The answers echo 99, while the synchronizer below is built with 1, so none of them belongs
      // to its own requests.
      const auto other = ArrayTimeSynchronizer::BuildRequest(99, 0);
      while (!stop) {
        const auto response = ArrayTimeSynchronizer::BuildResponse(other.data());
        try {
          master.SendTo(response.data(), response.size(), "10.0.255.255", ArrayTimeSynchronizer::kPort);
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(20ms);
      }
    });
    ArrayTimeSynchronizer synchronizer(true, 1, ArrayTimeSynchronizer::Hooks{}, ShortTiming());
    synchronizer.TransitionToState(State::CheckForSyncServer);
    EXPECT_TRUE(WaitFor([&] { return synchronizer.GetArrayTimeSynchronizationData().detectedServer == "10.0.0.1"; }))
        << synchronizer.GetArrayTimeSynchronizationData().detectedServer;
    EXPECT_EQ(synchronizer.GetState(), State::CheckForSyncServer);
    // The thread uses the local flag and socket by reference and must be joined before they go;
    // destroying a joinable thread would end the program. The checks above are expectations and
    // not assertions, so a failed one still leads here.
    stop = true;
    answering.join();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The second engine of TwoEnginesElectOneMasterAndReElectWhenItLeaves.
TEST(ArrayTimeSynchronizerPeer, RunsUntilStopped) {
  // In an ordinary run the variable is not set and the test skips itself; PeerProcess sets it.
  const char* file = std::getenv(kPeerVariable);
  if (file == nullptr)
    GTEST_SKIP() << "runs as the peer of ArrayTimeSynchronizerTest.TwoEnginesElectOneMasterAndReElectWhenItLeaves";
  const std::string path = file;
  ArrayTimeSynchronizer synchronizer(true, 1, ArrayTimeSynchronizer::Hooks{}, ShortTiming());
  synchronizer.TransitionToState(State::CheckForSyncServer);
  // The limit ends the peer after 60 seconds even if the ".stop" file never appears, for instance
  // because the starting process died.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(path + ".stop") && std::chrono::steady_clock::now() < end) {
    const ArrayTimeSynchronizationData data = synchronizer.GetArrayTimeSynchronizationData();
    {
      // The line goes to a second file first. The inner block closes the stream, so the text is
      // fully written before the rename puts it in place in one step. Line() in the other process
      // thus reads either the previous line or the new one, and never half of one.
      std::ofstream out(path + ".new");
      out << data.state << " " << data.detectedServer << "\n";
    }
    std::filesystem::rename(path + ".new", path);
    std::this_thread::sleep_for(30ms);
  }
}

}  // namespace array_time_synchronizer_test
