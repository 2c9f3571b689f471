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
      execlp("gpsfake", "gpsfake", "-q", "-c", "0.1", "-P", "2947", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    setpgid(mPid, mPid);
  }
  ~ZqGpsfake() {
    kill(-mPid, SIGTERM);
    int status = 0;
    waitpid(mPid, &status, 0);
  }
  ZqGpsfake(const ZqGpsfake&) = delete;
  ZqGpsfake& operator=(const ZqGpsfake&) = delete;

 private:
  pid_t mPid = -1;
};
