#pragma once

// gpsfake (Debian's gpsd-clients) for tests that need a gpsd: run it inside a private network
// (ZqPrivateNetwork), where its gpsd on port 2947 is the only one.

#include "support/ZqWaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// An NMEA sentence of the body: "$", the body, "*", its checksum and CR LF.
inline std::string ZqNmeaSentence(const std::string& body) {
  unsigned checksum = 0;
  for (const char c : body) checksum ^= static_cast<unsigned char>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", checksum);
  return "$" + body + tail;
}

// gpsfake playing the log over and over through gpsd on port 2947, its output in the output
// file, in a process group of its own that ends with the object.
//
// gpsfake hands gpsd its device over gpsd's control socket as soon as the socket's file exists,
// and gives up without a word when the connection is refused: the file appears when gpsd binds,
// before it listens, so a gpsd held off between the two never gets the device. Here gpsd listens
// on a socket of another name, and the name gpsfake looks for is linked to it once gpsd accepts
// a connection there.
class ZqGpsfake {
 public:
  ZqGpsfake(const std::string& log, const std::string& output) {
    char folder[] = "/tmp/zq-gpsfake-XXXXXX";
    if (mkdtemp(folder) != nullptr) mFolder = folder;
    const std::string listening = mFolder + "/gpsd.sock";
    // gpsd takes the last control socket it is given, after gpsfake's own. gpsfake's -o hands gpsd
    // its text letter by letter, a -D as it stands: the socket rides on the log level.
    const std::string daemonOptions = "3 -F " + listening;
    // gpsfake names its control socket in TMPDIR. The child only execs: what it needs is made here.
    const std::string tmpdir = "TMPDIR=" + mFolder;
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (std::strncmp(*variable, "TMPDIR=", 7) != 0) environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(tmpdir.c_str()));
    environment.push_back(nullptr);
    const char* const arguments[] = {"gpsfake", "-q", "-D",   daemonOptions.c_str(), "-c",
                                     "0.1",     "-P", "2947", log.c_str(),           nullptr};
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      // gpsd logs at level 3 into the output too, for a test that fails to say what the daemon saw.
      execvpe("gpsfake", const_cast<char* const*>(arguments), environment.data());
      _exit(127);
    }
    setpgid(mPid, mPid);
    const std::string named = mFolder + "/gpsfake-" + std::to_string(mPid) + ".sock";
    if (ZqWaitUntil([&] { return Ended() || Accepts(listening); })) {
      if (!Ended()) symlink(listening.c_str(), named.c_str());
    }
  }
  // Ends gpsd, whose end gpsfake sees and ends on, and returns once the whole group is gone: a
  // gpsd still ending would hold port 2947 against the next one.
  //
  // gpsfake itself gets no signal while it runs gpsd: its handler of SIGTERM waits for gpsd through
  // the lock that gpsfake's own check of gpsd holds, and a signal landing inside that check leaves
  // the handler checking for ever, with gpsd gone and never reaped. gpsfake without a gpsd has
  // nothing to end and is killed.
  ~ZqGpsfake() {
    if (!Ended()) {
      const std::vector<pid_t> daemons = Daemons();
      for (const pid_t daemon : daemons) kill(daemon, SIGTERM);
      if (daemons.empty()) kill(mPid, SIGKILL);
      int status = 0;
      waitpid(mPid, &status, 0);
      mEnded = true;
    }
    // What is left of the group: a gpsd that gpsfake left behind.
    kill(-mPid, SIGTERM);
    // Every 10 ms; after 10 s a daemon that has not ended is killed, after 20 s it is left.
    for (int waited = 0; waited < 2000 && kill(-mPid, 0) == 0; ++waited) {
      if (waited == 1000) kill(-mPid, SIGKILL);
      usleep(10000);
    }
    if (!mFolder.empty()) {
      std::error_code error;
      std::filesystem::remove_all(mFolder, error);
    }
  }
  ZqGpsfake(const ZqGpsfake&) = delete;
  ZqGpsfake& operator=(const ZqGpsfake&) = delete;

 private:
  // Whether gpsfake has ended (reaped here, so the destructor waits for no one).
  bool Ended() {
    int status = 0;
    if (!mEnded && waitpid(mPid, &status, WNOHANG) == mPid) mEnded = true;
    return mEnded;
  }
  // gpsfake's children that run gpsd (one that has not yet become gpsd would lose the signal).
  std::vector<pid_t> Daemons() const {
    std::vector<pid_t> daemons;
    const std::string path = "/proc/" + std::to_string(mPid) + "/task/" + std::to_string(mPid) + "/children";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      int child = 0;
      while (std::fscanf(file, "%d", &child) == 1) {
        char name[32] = {};
        if (FILE* comm = std::fopen(("/proc/" + std::to_string(child) + "/comm").c_str(), "r")) {
          if (std::fgets(name, sizeof(name), comm) != nullptr && std::strcmp(name, "gpsd\n") == 0) {
            daemons.push_back(child);
          }
          std::fclose(comm);
        }
      }
      std::fclose(file);
    }
    return daemons;
  }
  static bool Accepts(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return accepted;
  }

  std::string mFolder;
  pid_t mPid = -1;
  bool mEnded = false;
};
