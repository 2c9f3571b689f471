#include <zqf/platform/ZqProgramRun.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A file descriptor closed with its owner.
struct OwnedDescriptor {
  int fd = -1;
  OwnedDescriptor() = default;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A pipe whose ends are closed on exec (the child gets its write end as a copy).
struct ChildPipe {
  OwnedDescriptor read;
  OwnedDescriptor write;
  ChildPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe error: ") + std::strerror(errno));
    read.fd = fds[0];
    write.fd = fds[1];
  }
};

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads both pipes until each is closed, so that a child filling one while the other is read
// never blocks.
void ReadUntilClosed(std::array<OwnedDescriptor*, 2> pipes, std::array<std::string*, 2> texts) {
  std::array<pollfd, 2> fds{pollfd{pipes[0]->fd, POLLIN, 0}, pollfd{pipes[1]->fd, POLLIN, 0}};
  std::array<char, 4096> buffer{};
  int open = 2;
  while (open > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t count = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (count > 0) {
        texts[i]->append(buffer.data(), static_cast<size_t>(count));
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      pipes[i]->Close();
      fds[i].fd = -1;
      --open;
    }
  }
}

}  // namespace

ZqProgramResult ZqRunProgram(const std::string& program, std::vector<std::string> arguments,
                             std::optional<std::vector<std::string>> environment) {
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp;
  if (environment) envp = Pointers(*environment);

  ChildPipe out;
  ChildPipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.fd, STDERR_FILENO);
  // Nothing else of this process reaches the child, whatever was opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t child = -1;
  char** childEnvironment = environment ? envp.data() : environ;
  const int started = program.find('/') == std::string::npos
                          ? ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), childEnvironment)
                          : ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), childEnvironment);
  posix_spawn_file_actions_destroy(&actions);
  out.write.Close();
  err.write.Close();
  if (started != 0) throw std::runtime_error("Failed to start " + program + ": " + std::strerror(started));

  ZqProgramResult result;
  ReadUntilClosed({&out.read, &err.read}, {&result.standardOutput, &result.standardError});
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait error");
  }
  result.exitCode = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  return result;
}
