#include "zqf/platform/linux/ZqLinuxPlatform.h"

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqKeyValueList.h>

#include "zqf/platform/linux/ZqLinuxMountTable.h"
#include "zqf/platform/linux/ZqLinuxProcesses.h"
#include "zqf/platform/linux/ZqLinuxStorageManager.h"

#include <fcntl.h>

#include <pwd.h>
#include <signal.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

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

// Read on every call, so that the folder follows the environment, and made when missing: 0700,
// as its files name recordings and client addresses (an open one of an older version is
// narrowed).
std::filesystem::path LogFolder() {
  std::filesystem::path folder = StateFolder() / "Brellix" / "Logs";
  ZqFileSystemUtils::CreatePrivateFolder(folder);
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

// The program's read-only data, as the build and the installation lay it out: the folder named
// after the program in "share", beside the executable's "bin" folder; not made when missing.
std::filesystem::path ProgramDataFolder() {
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
  return executable.parent_path().parent_path() / "share" / executable.filename();
}

std::filesystem::path ConfigFolder() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
    return config;
  }
  return HomeFolder() / ".config";
}

// XDG_DESKTOP_DIR of the user folders file ("$HOME/Desktop" or an absolute path in double
// quotes), else the home folder's "Desktop"; not made when missing.
std::filesystem::path DesktopFolder() {
  const std::filesystem::path home = HomeFolder();
  ZqIfstream dirs(ConfigFolder() / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    if (value == "$HOME") return home;
    if (value.rfind("$HOME/", 0) == 0) return home / value.substr(6);
    if (!value.empty() && value[0] == '/') return value;
  }
  return home / "Desktop";
}

// The protected array resources (description folders, firmware, register maps) lie in the
// sub-folder "array-processing" of the resources; not made when missing.
std::filesystem::path ArrayProcessingFolder() { return ResourcesFolder() / "array-processing"; }

// The whole first line of a small kernel or system file; nothing when it cannot be read.
std::optional<std::string> ReadLine(const std::filesystem::path& path) {
  ZqIfstream in(path);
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

// The value of a KEY=value line of os-release, its quotes taken off; empty when missing.
std::string OsReleaseValue(const std::filesystem::path& file, const std::string& key) {
  ZqIfstream release(file);
  for (std::string line; std::getline(release, line);) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

// Reserved bytes of a path in a file URL are percent-encoded.
std::string FileUrl(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  if (absolute.empty()) absolute = path;
  static const char* hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const unsigned char c : absolute.lexically_normal().string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

// The "computer" pictures of the icon themes, one per size from 32 to 1024 pixels where a theme
// has one.
std::vector<std::shared_ptr<ZqAvatar>> HostAvatars(const std::filesystem::path& root) {
  std::vector<std::shared_ptr<ZqAvatar>> avatars;
  for (int side = 32; side <= 1024; side *= 2) {
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    for (const char* theme : {"hicolor", "Adwaita"}) {
      const std::filesystem::path file = root / "usr/share/icons" / theme / size / "devices" / "computer.png";
      std::error_code ignored;
      if (std::filesystem::is_regular_file(file, ignored)) {
        avatars.push_back(
            std::make_shared<ZqAvatar>(ZqAvatar::Png, ZqAvatar::Front, file.string(), ZqSize2<int>(side, side)));
        break;
      }
    }
  }
  return avatars;
}

std::string ReadHostname() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

utsname Uname() {
  utsname names{};
  if (::uname(&names) != 0) {
    return utsname{};
  }
  return names;
}

}  // namespace

ZqLinuxPlatform::ZqLinuxPlatform() : ZqLinuxPlatform(Options{}) {}

namespace {

ZqLinuxPlatform::Options WithSourceRoot(std::filesystem::path sourceRoot) {
  ZqLinuxPlatform::Options options;
  options.sourceRoot = std::move(sourceRoot);
  return options;
}

}  // namespace

ZqLinuxPlatform::ZqLinuxPlatform(std::filesystem::path sourceRoot)
    : ZqLinuxPlatform(WithSourceRoot(std::move(sourceRoot))) {}

ZqLinuxPlatform::ZqLinuxPlatform(Options options)
    : mOptions(std::move(options)),
      mHostname(ReadHostname()),
      mAvatars(HostAvatars(mOptions.sourceRoot)),
      mUnitController(std::make_shared<GenericUnitController>()),
      mStorageManager(std::make_shared<ZqLinuxStorageManager>(
          ZqLinuxStorageManager::Folders{[] { return SettingsFolder(); }, [] { return DesktopFolder(); }},
          mOptions.sourceRoot)) {
  LogFolder();
}

std::filesystem::path ZqLinuxPlatform::GetDirectory(const SystemDirectory& kind) const {
  switch (kind) {
    case SystemDirectory::Desktop:
      return DesktopFolder();
    case SystemDirectory::Home:
      return HomeFolder();
    case SystemDirectory::Logs:
      return LogFolder();
    case SystemDirectory::Settings:
      return SettingsFolder();
    case SystemDirectory::Resources:
      return ResourcesFolder();
    case SystemDirectory::WebUi:
      return ProgramDataFolder() / "webui";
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
  for (const auto& [number, folder] : NumberedEntries(mOptions.sourceRoot / "sys/class/thermal", "thermal_zone")) {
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
  ZqIfstream stat(mOptions.sourceRoot / "proc/stat");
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
  for (const auto& [number, folder] : NumberedEntries(mOptions.sourceRoot / "sys/devices/system/cpu", "cpu")) {
    if (const std::optional<long long> kilohertz = ReadInteger(folder / "cpufreq" / "scaling_cur_freq")) {
      frequencies.emplace_back("host.CPU.Frequency" + std::to_string(number), static_cast<double>(*kilohertz) / 1000.0);
    }
  }
  return frequencies;
}

std::string ZqLinuxPlatform::GetHostname() const { return mHostname; }

std::pair<ZqPlatform::OperatingSystem, ZqVersion> ZqLinuxPlatform::GetHostOperatingSystem() const {
  const std::string version = OsReleaseValue(mOptions.sourceRoot / "etc/os-release", "VERSION_ID");
  try {
    if (!version.empty()) return {OperatingSystem::Linux, ZqVersion(version)};
  } catch (const std::exception&) {
    // A version of another form ("rolling") is no version.
  }
  return {OperatingSystem::Linux, ZqVersion()};
}

std::string ZqLinuxPlatform::GetHostOperatingSystemString() const {
  std::string system = OsReleaseValue(mOptions.sourceRoot / "etc/os-release", "PRETTY_NAME");
  if (system.empty()) system = "Linux";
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

namespace {

// The process that holds the engine lock when it is another one than this.
std::optional<pid_t> OtherLockHolder() {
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
        return std::nullopt;
      }
      found = descriptors.emplace(path, descriptor).first;
    }
    // The holder may end between the two calls: then the lock is tried again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (::fcntl(found->second, F_SETLK, &whole) == 0) {
        return std::nullopt;
      }
      if (errno != EACCES && errno != EAGAIN) {
        ZqPrintWarning("Cannot lock %s: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
      }
      struct flock holder {};
      holder.l_type = F_WRLCK;
      holder.l_whence = SEEK_SET;
      if (::fcntl(found->second, F_GETLK, &holder) != 0) {
        ZqPrintWarning("Cannot ask %s for its holder: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
      }
      if (holder.l_type != F_UNLCK) return holder.l_pid;
    }
  } catch (const std::exception& e) {
    ZqPrintWarning("Cannot make the engine lock file: %s", e.what());
  }
  return std::nullopt;
}

// "<program name> (process <id>)"; the name from the process's executable, else its short name.
std::string DescribeProcess(pid_t process) {
  const std::filesystem::path folder = std::filesystem::path("/proc") / std::to_string(process);
  std::error_code error;
  std::string name = std::filesystem::read_symlink(folder / "exe", error).filename().string();
  if (error || name.empty()) name = ReadLine(folder / "comm").value_or("unknown program");
  return name + " (process " + std::to_string(process) + ")";
}

}  // namespace

std::vector<std::string> ZqLinuxPlatform::GetOtherEngineProcessesIfRunning() const {
  if (const std::optional<pid_t> holder = OtherLockHolder()) return {DescribeProcess(*holder)};
  return {};
}

bool ZqLinuxPlatform::ServerProcessAlreadyPresent() const { return !GetOtherEngineProcessesIfRunning().empty(); }

void ZqLinuxPlatform::BlockUiUntilOtherProcessesAreQuit() {
  const std::vector<std::string> others = GetOtherEngineProcessesIfRunning();
  if (others.size() <= ToleratedOtherEngineProcesses()) return;
  std::string list;
  for (const std::string& other : others) list += (list.empty() ? "" : ", ") + other;
  ZqPrintError(
      "%s You are trying to run more than one Brellix server instance. Please quit the other applications "
      "before retrying. The other instances are: %s",
      "virtual void ZqLinuxPlatform::BlockUiUntilOtherProcessesAreQuit()", list.c_str());
  RequestTermination();
}

bool ZqLinuxPlatform::IsDualRoleApplication() const {
  const std::string program = GetProductExecutablePath("").filename().string();
  return program == "Loomdesk" || program == "Benchkit" || program == "Velmark-Ruvodezu-Camera";
}

std::shared_ptr<ZqAvatar> ZqLinuxPlatform::GetPlatformAvatar(ZqAvatar::ImageFormat format,
                                                             ZqAvatar::Orientation orientation,
                                                             ZqSize2<int> size) const {
  std::shared_ptr<ZqAvatar> nearest;
  long long nearestDistance = 0;
  for (const auto& avatar : mAvatars) {
    if (avatar->GetImageFormat() != format || avatar->GetOrientation() != orientation) continue;
    const ZqSize2<int> own = avatar->GetImageSize();
    const long long distance = std::llabs(static_cast<long long>(own.width) - size.width) +
                               std::llabs(static_cast<long long>(own.height) - size.height);
    if (!nearest || distance < nearestDistance) {
      nearest = avatar;
      nearestDistance = distance;
    }
  }
  return nearest;
}

std::shared_ptr<ZqUnitController> ZqLinuxPlatform::GetUnitController() const { return mUnitController; }

std::shared_ptr<ZqStorageManager> ZqLinuxPlatform::GetStorageManager() const {
  if (std::shared_ptr<ZqStorageManager> scoped = ZqScopedStorageManagerOverride::Current()) return scoped;
  return mStorageManager;
}

std::vector<Features::PreferredSamplerate> ZqLinuxPlatform::ListSupportedSamplerates() const {
  return {Features::PreferredSamplerate::Hz44100, Features::PreferredSamplerate::Hz16537_5};
}

bool ZqLinuxPlatform::IsDeployed() const { return true; }

void ZqLinuxPlatform::ResetToFactoryDefaults(bool) {
  const std::filesystem::path settings = GetDirectory(SystemDirectory::Settings);
  std::filesystem::remove_all(settings);
  std::filesystem::create_directories(settings);
  RebootHostMachine();
}

void ZqLinuxPlatform::RebootHostMachine() {
  ZqPrintMessage("%s Terminate complete, but ignoring machine reboot request for Mac app, relaunching app instead.",
                 "virtual void ZqLinuxPlatform::RebootHostMachine()");
  const std::filesystem::path executable = GetProductExecutablePath("");
  std::vector<std::string> arguments = ZqLinuxProcesses::OwnCommandLine();
  if (arguments.empty()) arguments.push_back(executable.string());
  std::vector<std::string> shown{executable.string()};
  shown.insert(shown.end(), arguments.begin() + 1, arguments.end());
  ZqPrintMessage("Running command: %s", ZqLinuxProcesses::CommandLineText(shown).c_str());
  ZqLinuxProcesses::StartRelaunch(executable, arguments, mOptions.relaunchDelay);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  RequestTermination();
}

void ZqLinuxPlatform::ShutdownHostMachine() {
  ZqPrintMessage("%s Terminate complete, but ignoring machine shutdown request for Mac app",
                 "virtual void ZqLinuxPlatform::ShutdownHostMachine()");
}

void ZqLinuxPlatform::RequestTermination() const {
  if (mOptions.terminate) {
    mOptions.terminate();
  } else {
    ::kill(::getpid(), SIGTERM);
  }
}

bool ZqLinuxPlatform::FileResidesOnRemovableStorage(const std::filesystem::path& path) const {
  std::filesystem::path wanted = path;
  if (mOptions.sourceRoot == "/") {
    std::error_code ignored;
    wanted = std::filesystem::weakly_canonical(path, ignored);
    if (wanted.empty()) wanted = path;
  }
  const std::optional<ZqLinuxMountTable::Mount> mount =
      ZqLinuxMountTable::Read(mOptions.sourceRoot).FindMountHolding(wanted);
  return mount && ZqLinuxMountTable::IsRemovableFileSystem(mount->fileSystemType);
}

void ZqLinuxPlatform::SystemOpenFile(const std::filesystem::path& path) const {
  ZqLinuxProcesses::StartDetached(mOptions.opener, {FileUrl(path)});
}

void ZqLinuxPlatform::SystemOpenFile(const std::filesystem::path& path, std::function<void(bool)> ended) const {
  ZqLinuxProcesses::StartDetached(mOptions.opener, {FileUrl(path)}, std::move(ended));
}

void ZqLinuxPlatform::SystemOpenUrl(const std::string& text) const {
  // Only the first four letters are compared; anything else is a file path, which as a file URL
  // can never be taken for an option of the opener.
  ZqLinuxProcesses::StartDetached(mOptions.opener, {text.rfind("http", 0) == 0 ? text : FileUrl(text)});
}

void ZqLinuxPlatform::SystemShowFile(const std::filesystem::path& path) const {
  // The desktop's opener cannot select a file: the folder that holds it is opened.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored).lexically_normal();
  ZqLinuxProcesses::StartDetached(mOptions.opener, {FileUrl(absolute.parent_path())});
}

ZqUsbIsoEndpointConfig ZqLinuxPlatform::GetMorvaneUsbIsoConfigurationForEndpoint(std::shared_ptr<ZqUsbDevice> device,
                                                                                 ZqUsbEndpoint endpoint) const {
  ZqUsbIsoEndpointConfig config = ZqPlatform::GetMorvaneUsbIsoConfigurationForEndpoint(device, endpoint);
  if (device && (endpoint.address == 0x87 || endpoint.address == 0x88) &&
      device->GetDeviceDescriptor().productId == 0x0006) {
    config.transfers = 8;
    config.reserved = 0;
  }
  return config;
}
