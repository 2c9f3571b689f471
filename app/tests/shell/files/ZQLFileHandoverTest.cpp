#include <shell/files/ZQLFileHandover.h>

#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLocalSocket>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zqlfile_handover_test {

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

// A program of another user that listens on a socket path first, as a local user could in a
// shared folder: a child process that enters a user namespace of its own in which 0 is this
// user and 1 a second user id of the machine, and takes id 1. It makes the socket's folder
// (open to all) when it is missing, listens, takes one connection, answers "1" to whatever it
// is sent, and tells how many bytes it received. Writing a map with a second user id needs the
// right to set user ids (root); elsewhere Start gives the reason to skip.
class ForeignListener {
 public:
  static constexpr uid_t kForeignId = 4242;

  ~ForeignListener() {
    if (mPid > 0) {
      ::close(mQuit[1]);
      while (::waitpid(mPid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    for (int fd : {mQuit[0], mSync[0], mSync[1], mGo[0], mGo[1], mResult[0], mResult[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Empty once the child listens, else why it cannot.
  std::string Start(const std::filesystem::path& socketPath) {
    const std::string folder = socketPath.parent_path().string();
    const std::string path = socketPath.string();
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "socket path too long";
    if (::pipe(mQuit) != 0 || ::pipe(mSync) != 0 || ::pipe(mGo) != 0 || ::pipe(mResult) != 0) return "pipe";
    const uid_t self = ::geteuid();
    const gid_t group = ::getegid();
    const uid_t foreign = self == kForeignId ? kForeignId + 1 : kForeignId;
    std::fflush(nullptr);
    mPid = ::fork();
    if (mPid < 0) return std::string("fork: ") + std::strerror(errno);
    if (mPid == 0) Child(folder.c_str(), path.c_str());  // never returns
    char state = 0;
    if (::read(mSync[0], &state, 1) != 1 || state != 'U') return "the child cannot make a user namespace";
    const std::string proc = "/proc/" + std::to_string(mPid);
    const bool mapped =
        WriteFile(proc + "/uid_map", "0 " + std::to_string(self) + " 1\n1 " + std::to_string(foreign) + " 1\n") &&
        WriteFile(proc + "/gid_map", "0 " + std::to_string(group) + " 1\n1 " + std::to_string(foreign) + " 1\n");
    const char go = mapped ? 'G' : 'X';
    if (::write(mGo[1], &go, 1) != 1) return "pipe";
    if (!mapped) return "cannot map a second user id into a user namespace (needs root)";
    if (::read(mSync[0], &state, 1) != 1 || state != 'R') return "the foreign listener could not listen";
    return "";
  }

  // The bytes the foreign listener received from its one connection (waits for it to end; the
  // guard only ends a test that would otherwise hang, giving -1).
  long Received() {
    pollfd wait{mResult[0], POLLIN, 0};
    if (::poll(&wait, 1, 20000) != 1) return -1;
    long count = -1;
    if (::read(mResult[0], &count, sizeof count) != sizeof count) return -1;
    return count;
  }

 private:
  static bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
  }

  // System calls only: the test's other threads may hold locks that the fork copied.
  [[noreturn]] void Child(const char* folder, const char* path) {
    ::close(mQuit[1]);
    const auto say = [this](char c) { (void)!::write(mSync[1], &c, 1); };
    if (::unshare(CLONE_NEWUSER) != 0) {
      say('E');
      ::_exit(1);
    }
    say('U');
    char go = 0;
    if (::read(mGo[0], &go, 1) != 1 || go != 'G') ::_exit(1);
    ::setgroups(0, nullptr);
    if (::setresgid(1, 1, 1) != 0 || ::setresuid(1, 1, 1) != 0) {
      say('E');
      ::_exit(1);
    }
    if (::mkdir(folder, 0777) == 0) ::chmod(folder, 0777);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path, 0777) != 0 || ::listen(listener, 4) != 0) {
      say('E');
      ::_exit(1);
    }
    say('R');
    long received = 0;
    pollfd waits[2] = {{listener, POLLIN, 0}, {mQuit[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) > 0 && (waits[0].revents & POLLIN) != 0) {
      const int connection = ::accept(listener, nullptr, nullptr);
      char buffer[4096];
      bool answered = false;
      for (;;) {
        pollfd reads[2] = {{connection, POLLIN, 0}, {mQuit[0], POLLIN, 0}};
        if (::poll(reads, 2, -1) <= 0 || (reads[0].revents & (POLLIN | POLLHUP)) == 0) break;
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        received += got;
        if (!answered) {
          answered = ::write(connection, "1", 1) == 1;
        }
      }
      ::close(connection);
    }
    (void)!::write(mResult[1], &received, sizeof received);
    ::unlink(path);
    ::_exit(0);
  }

  pid_t mPid = -1;
  int mQuit[2] = {-1, -1};
  int mSync[2] = {-1, -1};
  int mGo[2] = {-1, -1};
  int mResult[2] = {-1, -1};
};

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

TEST(ZQLFileHandoverTest, RelayAndDownloadLinksPassAsTheyAre) {
  const char* argv[] = {"prog", "zqrelay://rec.local/live", "zqdownload://rec.local/multi?start=a", "take.vel"};
  const auto cwd = std::filesystem::current_path();
  EXPECT_EQ(ZQLFileHandover::FilesOfCommandLine(4, argv),
            (std::vector<std::string>{"zqrelay://rec.local/live", "zqdownload://rec.local/multi?start=a",
                                      (cwd / "take.vel").string()}));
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

namespace {

// A temporary folder that every user may write to, as /tmp is, for the hand-over's default name.
struct SharedTemporaryFolder {
  SharedTemporaryFolder() { std::filesystem::permissions(folder.Path(), std::filesystem::perms(01777)); }
  ZqTestTempFolder folder;
  ZqScopedEnvironment tmpdir{"TMPDIR", folder.Path().string()};
  ZqScopedEnvironment runtime{"XDG_RUNTIME_DIR", std::nullopt};
};

}  // namespace

TEST(ZQLFileHandoverTest, WithoutARuntimeFolderTheSocketLiesInAPrivateFolder) {
  Application();
  SharedTemporaryFolder shared;
  const std::filesystem::path name = ZQLFileHandover::DefaultServerName();
  EXPECT_EQ(name.parent_path().parent_path(), shared.folder.Path());
  std::vector<std::vector<std::string>> received;
  ZQLFileHandover::Server server([&received](std::vector<std::string> paths) { received.push_back(paths); });
  ASSERT_TRUE(server.Listen(name.string()));
  struct stat info {};
  ASSERT_EQ(::lstat(name.parent_path().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());

  const std::vector<std::string> paths = {"/data/take.vel"};
  auto handed = std::async(std::launch::async, [&] { return ZQLFileHandover::HandOver(paths, name.string()); });
  EXPECT_TRUE(Serve(handed));
  EXPECT_EQ(received, (std::vector<std::vector<std::string>>{paths}));
}

TEST(ZQLFileHandoverTest, AProgramOfAnotherUserGetsNoPaths) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root, which maps a second user into a namespace";
  Application();
  SharedTemporaryFolder shared;
  const std::string name = ZQLFileHandover::DefaultServerName();
  // The other user comes first and listens where this user's program would.
  ForeignListener foreign;
  ASSERT_EQ(foreign.Start(name), "");

  EXPECT_FALSE(ZQLFileHandover::HandOver({"/home/me/secret plans.vel"}, name, 3000))
      << "the second start opens its files itself";
  EXPECT_EQ(foreign.Received(), 0) << "not one byte went to the other user";

  // Its folder is not this user's: the program does not listen there.
  ZQLFileHandover::Server server([](std::vector<std::string>) {});
  EXPECT_FALSE(server.Listen(name));
}

}  // namespace zqlfile_handover_test
