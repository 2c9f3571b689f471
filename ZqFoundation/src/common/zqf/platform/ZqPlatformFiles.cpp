// The desktop's handling of files: revealing one in the file manager and opening one with the
// application the desktop chose for its type, each a helper program run without a shell.
#include <zqf/platform/ZqPlatform.h>

#include <zqf/log/ZqLog.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// "file://" and the absolute path with every byte outside the unreserved set and "/" written
// as %XX, so the text can stand inside a quoted GVariant string.
std::string FileUri(const std::filesystem::path& path) {
  const std::string text = std::filesystem::absolute(path).lexically_normal().string();
  std::string uri = "file://";
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

// Starts the program with the arguments (no shell, no input, output discarded) and waits for it
// on a thread of its own; a start that fails or a non-zero exit logs `failure`.
void RunDetached(std::vector<std::string> arguments, std::string failure) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    ZqPrintWarning("%s", failure.c_str());
    return;
  }
  std::thread([child, failure = std::move(failure)] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ZqPrintWarning("%s", failure.c_str());
  }).detach();
}

}  // namespace

void ZqPlatform::SystemShowFile(const std::filesystem::path& path) const {
  RunDetached({"gdbus", "call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
               "--object-path", "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
               "['" + FileUri(path) + "']", ""},
              "SystemShowFile: no file manager showed " + path.string());
}

void ZqPlatform::SystemOpenFile(const std::filesystem::path& path) const {
  RunDetached({"xdg-open", std::filesystem::absolute(path).string()},
              "SystemOpenFile: the desktop did not open " + path.string());
}
