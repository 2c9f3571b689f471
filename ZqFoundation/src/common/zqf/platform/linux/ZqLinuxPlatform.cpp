#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <fcntl.h>

#include <pwd.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace {

std::filesystem::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return home;
  }
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  throw ZqException(ZqErrorKind::NotFound, "No home folder");
}

// XDG: a variable that is unset, empty or not absolute is ignored.
std::filesystem::path StateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return state;
  }
  return HomeFolder() / ".local" / "state";
}

std::filesystem::path DataFolder() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return data;
  }
  return HomeFolder() / ".local" / "share";
}

// Read on every call, so that the folder follows the environment, and made when missing.
std::filesystem::path LogFolder() {
  std::filesystem::path folder = StateFolder() / "Brellix" / "Logs";
  std::filesystem::create_directories(folder);
  return folder;
}

// The program's own data (stores, settings files), one folder per program as the desktop keeps
// one per application identifier. Read on every call and made when missing.
std::filesystem::path SettingsFolder() {
  std::filesystem::path folder = DataFolder() / "Brellix" / std::filesystem::read_symlink("/proc/self/exe").filename();
  std::filesystem::create_directories(folder);
  return folder;
}

// The user's own runtime folder, never a temporary folder that other users share: the folder the
// session names ($XDG_RUNTIME_DIR), else the state folder. Not made when missing.
std::filesystem::path RuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    return runtime;
  }
  return StateFolder();
}

// Files the program reads and never writes (protected resources); not made when missing.
std::filesystem::path ResourcesFolder() { return DataFolder() / "Brellix" / "Resources"; }

// The protected array resources (description folders, firmware, register maps) lie in the
// sub-folder "array-processing" of the resources; not made when missing.
std::filesystem::path ArrayProcessingFolder() { return ResourcesFolder() / "array-processing"; }

// The whole first line of a small kernel or system file; nothing when it cannot be read.
std::optional<std::string> ReadLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  return line;
}

std::optional<long long> ReadInteger(const std::filesystem::path& path) {
  const std::optional<std::string> line = ReadLine(path);
  if (!line) {
    return std::nullopt;
  }
  long long value = 0;
  const char* end = line->data() + line->size();
  const auto [next, error] = std::from_chars(line->data(), end, value);
  if (error != std::errc() || next == line->data()) {
    return std::nullopt;
  }
  return value;
}

// The number after `prefix` in a folder entry's name ("thermal_zone3", "cpu12").
std::optional<int> NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int number = 0;
  const char* end = name.data() + name.size();
  const auto [next, error] = std::from_chars(name.data() + prefix.size(), end, number);
  if (error != std::errc() || next != end) {
    return std::nullopt;
  }
  return number;
}

// The numbered entries of a folder, in number order; empty when the folder is missing.
std::vector<std::pair<int, std::filesystem::path>> NumberedEntries(const std::filesystem::path& folder,
                                                                   const std::string& prefix) {
  std::vector<std::pair<int, std::filesystem::path>> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (const std::optional<int> number = NumberAfter(it->path().filename().string(), prefix)) {
      entries.emplace_back(*number, it->path());
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

utsname Uname() {
  utsname names{};
  if (::uname(&names) != 0) {
    return utsname{};
  }
  return names;
}

}  // namespace

ZqLinuxPlatform::ZqLinuxPlatform() : ZqLinuxPlatform("/") {}

ZqLinuxPlatform::ZqLinuxPlatform(std::filesystem::path sourceRoot) : mSourceRoot(std::move(sourceRoot)) { LogFolder(); }

std::filesystem::path ZqLinuxPlatform::GetDirectory(const SystemDirectory& kind) const {
  switch (kind) {
    case SystemDirectory::Home:
      return HomeFolder();
    case SystemDirectory::Logs:
      return LogFolder();
    case SystemDirectory::Settings:
      return SettingsFolder();
    case SystemDirectory::Resources:
      return ResourcesFolder();
    case SystemDirectory::ArrayProcessing:
      return ArrayProcessingFolder();
    case SystemDirectory::Temporary:
      return RuntimeFolder();
    default:
      throw ZqException(ZqErrorKind::Unsupported, "Unknown directory: " + std::to_string(static_cast<int>(kind)));
  }
}

std::filesystem::path ZqLinuxPlatform::GetProductExecutablePath(std::string name) const {
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  if (name.empty()) {
    return executable;
  }
  return executable.parent_path() / name;
}

bool ZqLinuxPlatform::GetCapabilitySupported(const Capability& capability) const {
  const int number = static_cast<int>(capability);
  return number >= 0 && number < 19 && ((0x7E03A >> number) & 1) != 0;
}

std::vector<std::pair<std::string, double>> ZqLinuxPlatform::GetThermalZoneTemperatures() const {
  std::vector<std::pair<std::string, double>> temperatures;
  for (const auto& [number, folder] : NumberedEntries(mSourceRoot / "sys/class/thermal", "thermal_zone")) {
    // Millidegrees; a zone whose sensor cannot be read right now is left out.
    if (const std::optional<long long> milli = ReadInteger(folder / "temp")) {
      temperatures.emplace_back("host.Thermal" + std::to_string(number), static_cast<double>(*milli) / 1000.0);
    }
  }
  return temperatures;
}

std::vector<std::pair<std::string, ZqPlatform::ComputeUsageCounter>> ZqLinuxPlatform::GetComputeUtilizationCounters()
    const {
  std::vector<std::pair<std::string, ComputeUsageCounter>> counters;
  std::ifstream stat(mSourceRoot / "proc/stat");
  std::string line;
  while (std::getline(stat, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    const std::optional<int> core = NumberAfter(name, "cpu");
    if (!core) {
      continue;
    }
    // user nice system idle iowait irq softirq steal; guest time is part of user and nice.
    uint64_t ticks[8] = {};
    int count = 0;
    while (count < 8 && fields >> ticks[count]) {
      ++count;
    }
    if (count < 4) {
      continue;
    }
    ComputeUsageCounter counter;
    counter.busy = ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6];
    counter.total = counter.busy + ticks[3] + ticks[4] + ticks[7];
    counters.emplace_back("host.CPU.Core" + std::to_string(*core), counter);
  }
  return counters;
}

std::vector<std::pair<std::string, double>> ZqLinuxPlatform::GetCpuFrequencies() const {
  std::vector<std::pair<std::string, double>> frequencies;
  for (const auto& [number, folder] : NumberedEntries(mSourceRoot / "sys/devices/system/cpu", "cpu")) {
    if (const std::optional<long long> kilohertz = ReadInteger(folder / "cpufreq" / "scaling_cur_freq")) {
      frequencies.emplace_back("host.CPU.Frequency" + std::to_string(number), static_cast<double>(*kilohertz) / 1000.0);
    }
  }
  return frequencies;
}

std::string ZqLinuxPlatform::GetHostname() const {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

std::string ZqLinuxPlatform::GetHostOperatingSystemString() const {
  std::string system = "Linux";
  std::ifstream release(mSourceRoot / "etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      std::string value = line.substr(12);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) {
        system = value;
      }
      break;
    }
  }
  const utsname names = Uname();
  return system + ", " + names.sysname + " " + names.release;
}

std::string ZqLinuxPlatform::GetHardwareName() const { return Uname().machine; }

uint64_t ZqLinuxPlatform::GetPhysicalSystemMemory() const {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

ZqKeyValueList ZqLinuxPlatform::GetHostDebugInfo() const {
  ZqKeyValueList info;
  info.Add({"cpuCount", static_cast<long long>(::sysconf(_SC_NPROCESSORS_ONLN))});
  timespec uptime{};
  if (::clock_gettime(CLOCK_BOOTTIME, &uptime) == 0) {
    info.Add({"uptimeInSeconds", static_cast<double>(uptime.tv_sec) + static_cast<double>(uptime.tv_nsec) / 1e9});
  }
  return info;
}

namespace {

std::filesystem::path EngineLockFile() {
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folder = std::filesystem::path(runtime) / "Brellix";
  } else {
    folder = StateFolder() / "Brellix";
  }
  std::filesystem::create_directories(folder);
  return folder / "engine.lock";
}

}  // namespace

bool ZqLinuxPlatform::ServerProcessAlreadyPresent() const {
  // Record locks belong to the process: they end with it, are not inherited by a forked child,
  // and are all dropped when any descriptor of the file closes, so each file keeps one
  // descriptor open for good.
  static std::mutex mutex;
  static std::map<std::filesystem::path, int> descriptors;
  try {
    const std::filesystem::path path = EngineLockFile();
    std::lock_guard<std::mutex> lock(mutex);
    auto found = descriptors.find(path);
    if (found == descriptors.end()) {
      const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (descriptor < 0) {
        ZqPrintWarning("Cannot open %s: %s", path.c_str(), std::strerror(errno));
        return false;
      }
      found = descriptors.emplace(path, descriptor).first;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(found->second, F_SETLK, &whole) == 0) {
      return false;
    }
    if (errno == EACCES || errno == EAGAIN) {
      return true;
    }
    ZqPrintWarning("Cannot lock %s: %s", path.c_str(), std::strerror(errno));
  } catch (const std::exception& e) {
    ZqPrintWarning("Cannot make the engine lock file: %s", e.what());
  }
  return false;
}
