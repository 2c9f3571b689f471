#pragma once

// gpsfake (Debian's gpsd-clients) for tests that need a gpsd: run it inside a private network
// (ZqPrivateNetwork), where its gpsd on port 2947 is the only one.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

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
class ZqGpsfake {
 public:
  ZqGpsfake(const std::string& log, const std::string& output) {
    mPid = fork();
    if (mPid == 0) {
      setpgid(0, 0);
      const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      // gpsd logs at level 3 into the output too, for a test that fails to say what the daemon saw.
      execlp("gpsfake", "gpsfake", "-q", "-D", "3", "-c", "0.1", "-P", "2947", log.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(mPid, mPid);
  }
  // Ends gpsfake and its gpsd, and returns once the whole group is gone: a gpsd still ending
  // would hold port 2947 against the next one.
  ~ZqGpsfake() {
    kill(-mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
    // Every 10 ms; after 10 s a daemon that has not ended is killed, after 20 s it is left.
    for (int waited = 0; waited < 2000 && kill(-mPid, 0) == 0; ++waited) {
      if (waited == 1000) kill(-mPid, SIGKILL);
      usleep(10000);
    }
  }
  ZqGpsfake(const ZqGpsfake&) = delete;
  ZqGpsfake& operator=(const ZqGpsfake&) = delete;

 private:
  pid_t mPid = -1;
};
