// The API host program's "relay-session" file when two hosts on one settings folder serve port
// 8081 at once, each in a network of its own: the relay clients of the first, which read the
// file, are served before, during and after the second host's life, and the second host leaves
// the file alone until the first has ended, then names its own session there.
#include "RecordingServerHost.h"

#include <support/ZqWaitUntil.h>

#include <condition_variable>
#include <csignal>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace relay_session_file_host_test {

using recording_server_host::kHost;

// A thread on the other side of the private network, a second machine that shares the first
// one's home: it runs the calls handed to it one at a time (the programs it starts live as long
// as it does).
class OtherMachine {
 public:
  explicit OtherMachine(ZqPrivateNetwork& network)
      : mThread([this, &network] {
          network.EnterArraySide();
          Serve();
        }) {}
  ~OtherMachine() {
    Run([this] { mEnded = true; });
    mThread.join();
  }
  OtherMachine(const OtherMachine&) = delete;
  OtherMachine& operator=(const OtherMachine&) = delete;

  // Runs `call` there and returns once it has.
  void Run(std::function<void()> call) {
    std::packaged_task<void()> task(std::move(call));
    std::future<void> done = task.get_future();
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mCalls.push_back(std::move(task));
    }
    mChanged.notify_all();
    done.get();
  }

 private:
  void Serve() {
    while (!mEnded) {
      std::unique_lock<std::mutex> lock(mMutex);
      mChanged.wait(lock, [this] { return !mCalls.empty(); });
      std::packaged_task<void()> call = std::move(mCalls.front());
      mCalls.pop_front();
      lock.unlock();
      call();
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::packaged_task<void()>> mCalls;
  bool mEnded = false;  // on the thread
  std::thread mThread;
};

class RelaySessionFileHostTest : public recording_server_host::RecordingServerHost {
 protected:
  std::string SessionFile() const {
    std::ifstream file(SettingsFolder() / "relay-session");
    std::string id;
    std::getline(file, id);
    return id;
  }
  // A relay client in the caller's network, which names the file's session.
  std::string Relay() const {
    return zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/passthrough/port_places.py live " +
                       zqtest::Quoted(SettingsFolder().string()))
        .output;
  }
  // Starts the host in the other machine; its line about the relay.
  std::string StartSecondHost(OtherMachine& other, std::unique_ptr<zqtest::TestProcess>& host) {
    std::string line;
    other.Run([&] {
      host =
          std::make_unique<zqtest::TestProcess>(std::vector<std::string>{kHost}, mXdg.Path() / "second-host.log", true);
      do {
        line = host->ReadLine(std::chrono::seconds(120));
      } while (!line.empty() && line.rfind("RELAYING ", 0) != 0);
    });
    return line;
  }
};

TEST_F(RelaySessionFileHostTest, TheFirstHostsRelayClientsAreServedBeforeDuringAndAfterASecondHostsLife) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  WithHost([] {}, {kHost, "--recording-server"},
           [&] {
             const std::string id = SessionFile();
             ASSERT_EQ(id.size(), 64u);
             EXPECT_EQ(Relay(), "RELAYED 10 BLOCKS\nDONE\n") << "before the second host";

             OtherMachine other(*mNetwork);
             std::unique_ptr<zqtest::TestProcess> second;
             EXPECT_EQ(StartSecondHost(other, second).rfind("RELAYING 8081 ", 0), 0u)
                 << "the second host serves port 8081 of its own network";
             EXPECT_EQ(SessionFile(), id) << "the second host rewrote the file";
             EXPECT_EQ(Relay(), "RELAYED 10 BLOCKS\nDONE\n") << "while the second host serves";
             other.Run([&] { second.reset(); });
             EXPECT_EQ(SessionFile(), id);
             EXPECT_EQ(Relay(), "RELAYED 10 BLOCKS\nDONE\n") << "after the second host";
             const std::string log =
                 zqtest::Run("grep -h 'kept by another host' " +
                             zqtest::Quoted((mXdg.Path() / "state" / "Brellix" / "Logs").string()) + "/*")
                     .output;
             EXPECT_NE(log.find("relay-session is kept by another host that serves port 8081"), std::string::npos)
                 << log;

             // A second host that outlives the first takes the file over once the first has ended, and
             // its own relay clients find its session there.
             EXPECT_EQ(StartSecondHost(other, second).rfind("RELAYING 8081 ", 0), 0u);
             ASSERT_EQ(::kill(mHostPid, SIGTERM), 0);
             EXPECT_TRUE(ZqWaitUntil([&] { return SessionFile().size() == 64 && SessionFile() != id; }))
                 << "the second host took the file over";
             std::string relayed;
             other.Run([&] { relayed = Relay(); });
             EXPECT_EQ(relayed, "RELAYED 10 BLOCKS\nDONE\n") << "the second host's own relay clients";
             other.Run([&] { second.reset(); });
           });
}

}  // namespace relay_session_file_host_test
