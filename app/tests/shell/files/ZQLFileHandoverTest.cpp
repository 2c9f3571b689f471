#include <shell/files/ZQLFileHandover.h>

#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

QCoreApplication& Application() {
  static QCoreApplication* application = [] {
    static int argc = 1;
    static char name[] = "ZQLFileHandoverTest";
    static char* argv[] = {name, nullptr};
    return new QCoreApplication(argc, argv);
  }();
  return *application;
}

// Runs the event loop until the future is ready (the client runs on its own thread).
template <typename T>
T Serve(std::future<T>& result) {
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    Application().processEvents(QEventLoop::AllEvents, 10);
  }
  return result.get();
}

}  // namespace

TEST(ZQLFileHandoverTest, ParsesWholeMessagesOnly) {
  const std::vector<std::string> paths = {"/home/u/a.vel", "/tmp/with:colon and space.velpreset", ""};
  const std::string message = ZQLFileHandover::Encode(paths);
  std::vector<std::string> parsed;
  for (size_t length = 0; length < message.size(); ++length) {
    EXPECT_EQ(ZQLFileHandover::Parse(std::string_view(message).substr(0, length), parsed),
              ZQLFileHandover::Parsed::Incomplete)
        << length;
  }
  ASSERT_EQ(ZQLFileHandover::Parse(message, parsed), ZQLFileHandover::Parsed::Complete);
  EXPECT_EQ(parsed, paths);

  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> invalid = {
      {"wrong magic", "XXXX"},
      {"trailing bytes", message + "x"},
      {"too many paths", ZQLFileHandover::Encode(std::vector<std::string>(ZQLFileHandover::kMaxPaths + 1, "a"))},
      {"path too long", ZQLFileHandover::Encode({std::string(ZQLFileHandover::kMaxPathBytes + 1, 'a')})},
      {"length beyond the limit", std::string("VRCF\0\0\0\1\xff\xff\xff\xff", 12)},
  };
  for (const Case& c : invalid) {
    EXPECT_EQ(ZQLFileHandover::Parse(c.bytes, parsed), ZQLFileHandover::Parsed::Invalid) << c.name;
  }
}

TEST(ZQLFileHandoverTest, FilesOfTheCommandLineAreAbsolute) {
  const char* argv[] = {"prog",     "--simulate",       "demo.vel",      "--no-simulator",
                        "take.vel", "/abs/x.velpreset", "--splash-test", "-x"};
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(ZQLFileHandover::FilesOfCommandLine(8, argv),
            (std::vector<std::string>{(cwd / "take.vel").string(), "/abs/x.velpreset"}));
}

TEST(ZQLFileHandoverTest, SecondStartHandsItsFilesToTheRunningProgram) {
  Application();
  ZqTestTempFolder folder;
  const std::string name = (folder / "files").string();
  std::vector<std::vector<std::string>> received;
  ZQLFileHandover::Server server([&received](std::vector<std::string> paths) { received.push_back(paths); });
  ASSERT_TRUE(server.Listen(name));

  const std::vector<std::string> paths = {"/data/take 1.vel", "/data/scene.velpreset"};
  auto handed = std::async(std::launch::async, [&] { return ZQLFileHandover::HandOver(paths, name); });
  EXPECT_TRUE(Serve(handed));
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{paths}));

  // A second server on the same name refuses while the first one runs.
  ZQLFileHandover::Server other([](std::vector<std::string>) {});
  EXPECT_FALSE(other.Listen(name));
}

TEST(ZQLFileHandoverTest, NoProgramRunningMeansNoHandOver) {
  ZqTestTempFolder folder;
  EXPECT_FALSE(ZQLFileHandover::HandOver({"/a.vel"}, (folder / "none").string(), 500));
}

TEST(ZQLFileHandoverTest, MalformedHandOverIsDroppedUnanswered) {
  Application();
  ZqTestTempFolder folder;
  const std::string name = (folder / "files").string();
  int calls = 0;
  ZQLFileHandover::Server server([&calls](std::vector<std::string>) { ++calls; });
  ASSERT_TRUE(server.Listen(name));
  auto answered = std::async(std::launch::async, [&] {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(3000)) return std::string("no connection");
    socket.write("HELLO", 5);
    socket.waitForBytesWritten(3000);
    // The server closes the connection without an answer.
    while (socket.state() == QLocalSocket::ConnectedState && socket.bytesAvailable() == 0) {
      if (!socket.waitForReadyRead(3000)) break;
    }
    return socket.readAll().toStdString();
  });
  EXPECT_EQ(Serve(answered), "");
  EXPECT_EQ(calls, 0);
}

TEST(ZQLFileHandoverTest, StaleSocketIsReplaced) {
  Application();
  ZqTestTempFolder folder;
  const std::string name = (folder / "files").string();
  ZqTestTempFolder::WriteFile(name, "");
  ZQLFileHandover::Server server([](std::vector<std::string>) {});
  EXPECT_TRUE(server.Listen(name));
}
