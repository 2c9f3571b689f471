/*
 * Runs shell commands for the tests and words the reasons why a tool, a Python module or a kind of
 * namespace cannot be used. The three reason functions answer an empty string when the thing is
 * there. Tools are looked up in PATH at every call, while the answers for modules and namespaces
 * are kept in static maps under a mutex for the life of the process. The package tables supply
 * wording and do not decide whether something is present.
 */
#include "support/ZqTestTools.h"

#include "support/ZqTestCache.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace zqtest {

namespace {

// The tools the tests require and the Debian packages that install them; deps/debian-packages.txt
// lists every package, and the test ToolsCheck (scripts/check-test-tools.py) holds the tests'
// ZQ_REQUIRE_TOOL, this table and that list together.
constexpr std::pair<std::string_view, std::string_view> kToolPackages[] = {
    {"/usr/bin/python3", "python3"},
    {"/usr/sbin/nginx", "nginx-light"},
    {"aplay", "alsa-utils"},
    {"avahi-browse", "avahi-utils"},
    {"avahi-daemon", "avahi-daemon"},
    {"avahi-publish", "avahi-utils"},
    {"base64", "coreutils"},
    {"CartConvert", "geographiclib-tools"},
    {"cat", "coreutils"},
    {"cjpeg", "libjpeg-turbo-progs"},
    {"cmp", "diffutils"},
    {"compare", "imagemagick"},
    {"convert", "imagemagick"},
    {"curl", "curl"},
    {"dbus-daemon", "dbus-daemon"},
    {"dd", "coreutils"},
    {"df", "coreutils"},
    {"djpeg", "libjpeg-turbo-progs"},
    {"dumpcap", "wireshark-common"},
    {"espeak-ng", "espeak-ng"},
    {"ffmpeg", "ffmpeg"},
    {"ffprobe", "ffmpeg"},
    {"findmnt", "util-linux"},
    {"flac", "flac"},
    {"flatc", "flatbuffers-compiler"},
    {"getconf", "libc-bin"},
    {"gpsfake", "gpsd-clients"},
    {"gzip", "gzip"},
    {"hostname", "hostname"},
    {"iconv", "libc-bin"},
    {"identify", "imagemagick"},
    {"import", "imagemagick"},
    {"ip", "iproute2"},
    {"jpeginfo", "jpeginfo"},
    {"jq", "jq"},
    {"json_reformat", "yajl-tools"},
    {"json_verify", "yajl-tools"},
    {"ldd", "libc-bin"},
    {"localedef", "libc-bin"},
    {"md5sum", "coreutils"},
    {"mdb_dump", "lmdb-utils"},
    {"mdb_stat", "lmdb-utils"},
    {"mount", "mount"},
    {"node", "nodejs"},
    {"nsenter", "util-linux"},
    {"openssl", "openssl"},
    {"pdftotext", "poppler-utils"},
    {"pngcheck", "pngcheck"},
    {"printf", "coreutils"},
    {"python3", "python3"},
    {"qpdf", "qpdf"},
    {"sha1sum", "coreutils"},
    {"sha256sum", "coreutils"},
    {"socat", "socat"},
    {"sox", "sox"},
    {"soxi", "sox"},
    {"srec_cat", "srecord"},
    {"ss", "iproute2"},
    {"sslscan", "sslscan"},
    {"stdbuf", "coreutils"},
    {"strace", "strace"},
    {"tc", "iproute2"},
    {"touch", "coreutils"},
    {"TransverseMercatorProj", "geographiclib-tools"},
    {"tshark", "tshark"},
    {"ubxtool", "gpsd"},
    {"uname", "coreutils"},
    {"unshare", "util-linux"},
    {"unzip", "unzip"},
    {"xdg-email", "xdg-utils"},
    {"xdotool", "xdotool"},
    {"xmllint", "libxml2-utils"},
    {"xmlstarlet", "xmlstarlet"},
    {"Xvfb", "xvfb"},
    {"xxd", "xxd"},
    {"zip", "zip"},
};

// The modules of Debian's python3 that the tests require, and their packages.
constexpr std::pair<std::string_view, std::string_view> kPythonModulePackages[] = {
    {"PIL", "python3-pil"},
    {"cryptography", "python3-cryptography"},
    {"cv2", "python3-opencv"},
    {"flatbuffers", "python3-flatbuffers"},
    {"jsonschema", "python3-jsonschema"},
    {"lmdb", "python3-lmdb"},
    {"numpy", "python3-numpy"},
    {"plyvel", "python3-plyvel"},
    {"pyarmnn", "python3-pyarmnn"},
    {"scipy", "python3-scipy"},
    {"serial", "python3-serial"},
    {"tkinter", "python3-tk"},
    {"websockets", "python3-websockets"},
};

// Compares whole names, so "/usr/bin/python3" and "python3" need an entry each. An unknown name
// gives an empty string, which PackageText turns into words of its own.
std::string PackageIn(const auto& table, const std::string& name) {
  for (const auto& [entry, package] : table) {
    if (entry == name) return std::string(package);
  }
  return {};
}

std::string PackageText(const std::string& package) {
  return package.empty() ? "no Debian package of the tests' table names it" : "Debian package " + package;
}

// Whether an executable file of that name lies in a folder of PATH (or at the path given).
bool OnPath(const std::string& tool) {
  // A name with a slash is a path already and is not looked for in PATH, as in a shell.
  if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  // The loop tests the last folder before it returns, as that one has no colon after it.
  // "/usr/bin::/bin" gives "/usr/bin", an empty entry that stands for the current folder, then
  // "/bin". An unset PATH counts as one empty entry.
  std::string_view folders = path ? path : "";
  while (true) {
    const size_t end = folders.find(':');
    const std::string folder(folders.substr(0, end));
    if (::access(((folder.empty() ? "." : folder) + "/" + tool).c_str(), X_OK) == 0) return true;
    if (end == std::string_view::npos) return false;
    folders.remove_prefix(end + 1);
  }
}

}  // namespace

// Runs the shell command with `redirection` appended and collects what it writes.
CommandResult RunRedirected(const std::string& command, const std::string& redirection) {
  CommandResult result;
  FILE* pipe = ::popen((command + redirection).c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  std::array<char, 4096> buffer;
  size_t count = 0;
  // Reads to the end before pclose, so that a command with much output is not cut off by a closed
  // pipe. Appending by count keeps zero bytes, which binary output may hold.
  while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    result.output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe);
  // pclose gives a wait status, not an exit code: a shell that exits with 3 yields 3, one ended by
  // a signal yields -1, and so does a failed pclose.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

CommandResult Run(const std::string& command) { return RunRedirected(command, " 2>&1"); }

// Standard output alone, standard error dropped: for tools that write binary data.
CommandResult RunForOutput(const std::string& command) { return RunRedirected(command, " 2>/dev/null"); }

// Asks the shell, which also knows its builtins, whereas OnPath accepts nothing but what it finds
// in the file system.
bool HasTool(const std::string& name) { return Run("command -v " + name).exitCode == 0; }

std::string ToolPackage(const std::string& tool) { return PackageIn(kToolPackages, tool); }

std::string MissingToolReason(const std::string& tool) {
  if (OnPath(tool)) return {};
  return "tool '" + tool + "' is not installed (" + PackageText(ToolPackage(tool)) + ")";
}

std::string PythonModulePackage(const std::string& module) { return PackageIn(kPythonModulePackages, module); }

std::string MissingPythonModuleReason(const std::string& module) {
  static std::mutex mutex;
  static std::map<std::string, bool> imported;
  // Held during the import as well, so that a second thread asking for the same module waits for
  // the answer instead of reading the false that try_emplace puts in first.
  const std::lock_guard<std::mutex> lock(mutex);
  auto [known, first] = imported.try_emplace(module, false);
  // An import costs a Python process a sixth of a second or more: once in a build when it works,
  // for each search path that the environment gives python3.
  if (first) {
    const char* searched = std::getenv("PYTHONPATH");
    std::string name = "python3-module-" + module;
    // Another search path may find other modules, so its hash becomes part of the cached name;
    // without one, numpy is kept as "python3-module-numpy".
    if (searched != nullptr && *searched != '\0') name.append("-").append(ZqTestCache::Hash(searched));
    known->second = ZqTestCache::Once(name, [&module] {
      return OnPath("/usr/bin/python3") && Run("/usr/bin/python3 -c 'import " + module + "'").exitCode == 0;
    });
  }
  if (known->second) return {};
  return "module '" + module + "' of /usr/bin/python3 is not installed (" + PackageText(PythonModulePackage(module)) +
         ")";
}

// Finds out by trying: runs the command true inside the namespaces asked for. The options go to
// the shell unquoted so that several flags split into separate words.
std::string MissingNamespacesReason(const std::string& options) {
  const std::string tool = MissingToolReason("unshare");
  if (!tool.empty()) return tool;
  static std::mutex mutex;
  static std::map<std::string, std::string> reasons;
  const std::lock_guard<std::mutex> lock(mutex);
  // The key is the option text as given, so the same flags in another order are tried again. The
  // empty string put in here stays when the trial succeeds and means that nothing is missing.
  auto [known, first] = reasons.try_emplace(options);
  if (first) {
    const CommandResult result = Run("unshare " + options + " true");
    if (result.exitCode != 0) {
      std::string answer = result.output;
      while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
      // The tool's own message follows a colon, its trailing newline removed; if it printed
      // nothing, the exit code stands in, as in " (exit code 1)".
      known->second =
          "this system refuses the namespaces of 'unshare " + options + "'" +
          (answer.empty() ? std::string(" (exit code ") + std::to_string(result.exitCode) + ")" : ": " + answer);
    }
  }
  return known->second;
}

bool UnderTestLauncher() {
  // Nothing but the exact text "1" counts; unset, empty or "true" all mean no launcher.
  const char* mode = std::getenv("ZQ_TEST_MODE");
  return mode != nullptr && std::string_view(mode) == "1";
}

// Single-quoted for the shell.
std::string Quoted(const std::string& text) {
  // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which the
  // shell still passes as an argument.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace zqtest
