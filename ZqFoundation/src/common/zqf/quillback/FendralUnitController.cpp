/*
 * Runs the unit's settings, startup checks and link to the hardware controller. Settings live as
 * small files in one directory and are read from disk on each query, so they survive a restart
 * without a cache. Start creates the hardware controller, gives it the stored buzzer strength and
 * then searches the kernel log for clock errors. The hardware pointer is exchanged atomically, so
 * other threads can take a copy while Start or Stop replaces it.
 */
#include <zqf/quillback/FendralUnitController.h>

#include <zqf/filesystem/ZqFstream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqProgramRun.h>
#include <zqf/quillback/FendralHardwareController.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace {

// These names are the stored form of the settings, so changing one makes an earlier setting read
// as off. For the first two the file's existence is the value; the haptic file holds a strength as
// text, and its absence means disabled.
constexpr const char* kRecordOnBootFile = "recordOnBootEnabled";
constexpr const char* kRestrictedModeFile = "retrictedModeEnabled";
constexpr const char* kHapticFile = "hapticFeedbackDisabled";

// The state's number is used directly as the strength, so numbers outside 0 to kStrong are
// refused.
int32_t StrengthOf(HapticFeedbackController::HapticFeedbackState state) {
  const auto value = static_cast<int32_t>(state);
  if (value < 0 || value > FendralUnitController::kStrong)
    throw std::runtime_error("Could not convert state to buzzer strength");
  return value;
}

}  // namespace

// Only lines naming the clock driver count; "Voltage low" from another device is ignored. Matches
// are gathered in two flags, so a message repeated ten times still gives one error, and a clean
// log gives an empty list.
std::vector<FendralKernelLogError> FendralUnitControllerUtils::CheckForKernelLogErrors(const std::string& log) {
  bool connection = false;
  bool voltage = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("rtc-rv8803") == std::string::npos) continue;
    if (line.find("unable to read the hardware clock") != std::string::npos) connection = true;
    if (line.find("Voltage low") != std::string::npos) voltage = true;
  }
  std::vector<FendralKernelLogError> errors;
  if (connection) {
    errors.push_back({"rtc.connection", zqf::SystemErrorTitle(std::string_view("RTC not connected")),
                      zqf::EventSeverity{3},
                      "The realtime clock is not working as expected and the time is probably wrong.Please contact "
                      "support if the problem persists."});
  }
  if (voltage) {
    errors.push_back({"rtc.voltage", zqf::SystemErrorTitle(std::string_view("RTC battery failure")),
                      zqf::EventSeverity{3},
                      "The realtime clock is not working as expected, it is reporting low battery voltage.Please "
                      "contact support if the problem persists."});
  }
  return errors;
}

// Keeps the entries that match the list exactly, in their original order.
// "/home/a:/usr/bin:/opt:/bin" becomes "/usr/bin:/bin", while "/usr/bin/" with a trailing slash is
// dropped.
std::string FendralUnitControllerUtils::RestrictedPath(const std::string& path) {
  static constexpr std::array<std::string_view, 6> kAllowed = {
      "/usr/local/bin", "/usr/local/sbin", "/usr/bin", "/usr/sbin", "/bin", "/sbin"};
  std::string result;
  std::istringstream entries(path);
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (std::find(kAllowed.begin(), kAllowed.end(), entry) == kAllowed.end()) continue;
    if (!result.empty()) result += ':';
    result += entry;
  }
  return result;
}

// Returns the program's standard output, and throws if the line is empty, the program is not found
// or it exits with anything but 0. The child gets an environment of just PATH and IFS.
std::string FendralUnitControllerUtils::RunCommandLine(const std::string& commandLine) {
  const char* path = std::getenv("PATH");
  const std::string restricted = RestrictedPath(path ? path : "");
  std::vector<std::string> environment{"PATH=" + restricted, "IFS= \t\n"};

  // The program is looked up on the child's PATH only.
  std::vector<std::string> arguments;
  std::istringstream words(commandLine);
  // Splits at whitespace and knows no quoting, so an argument cannot contain a space: echo "a b"
  // becomes three words, with the quotes kept.
  for (std::string word; words >> word;) arguments.push_back(word);
  if (arguments.empty()) throw std::runtime_error("Command '" + commandLine + "' is empty");
  std::string program;
  std::istringstream entries(restricted);
  // The first match wins, as in a shell's lookup. program is tested before the next entry is read,
  // so the search stops as soon as it is set.
  for (std::string entry; program.empty() && std::getline(entries, entry, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(entry) / arguments.front();
    if (std::filesystem::is_regular_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) program = candidate;
  }
  if (program.empty()) throw std::runtime_error("Command '" + commandLine + "' not found on \"" + restricted + "\"");
  arguments.front() = program;

  ZqProgramResult result = ZqRunProgram(program, std::move(arguments), std::move(environment));
  if (result.exitCode != 0) {
    throw std::runtime_error("Command '" + commandLine + "' returned exitcode: " + std::to_string(result.exitCode) +
                             ", and error: " + result.standardError);
  }
  // The output is a member of result, not a local variable of its own, so without the move it
  // would be copied.
  return std::move(result.standardOutput);
}

FendralUnitController::FendralUnitController(std::filesystem::path settingsDirectory, CommandRunner runCommand)
    : directory_(std::move(settingsDirectory)), runCommand_(std::move(runCommand)) {}

FendralUnitController::~FendralUnitController() { std::atomic_store(&hardware_, {}); }

bool FendralUnitController::GetRecordOnBootEnabled() const {
  return std::filesystem::exists(directory_ / kRecordOnBootFile);
}

void FendralUnitController::SetRecordOnBootEnabled(bool enabled) {
  SetFlagFile(kRecordOnBootFile, enabled);
  FireSettingsChanged();
}

bool FendralUnitController::IsUserInterfaceRestriced() const {
  return std::filesystem::exists(directory_ / kRestrictedModeFile);
}

void FendralUnitController::SetUserInterfaceRestricted(bool restricted) {
  SetFlagFile(kRestrictedModeFile, restricted);
  FireSettingsChanged();
}

// Turning a flag off that is already off is fine, as remove does not treat a missing file as an
// error. The directory is created only when there is a file to write.
void FendralUnitController::SetFlagFile(const char* name, bool present) {
  const std::filesystem::path file = directory_ / name;
  if (present) {
    std::filesystem::create_directories(directory_);
    ZqIoUtils::WriteStringToFile("", file.string());
  } else {
    std::filesystem::remove(file);
  }
}

void FendralUnitController::Start() {
  std::shared_ptr<FendralHardwareController> hardware;
  try {
    // The callbacks capture this object by pointer, so the hardware controller must not report
    // anything after the unit controller is gone.
    hardware = std::make_shared<FendralHardwareController>(
        [this](zqf::EventSeverity severity, std::string_view text) { LogSystemEvent(severity, text); },
        [this](std::string_view id, zqf::SystemErrorTitle title, std::string_view message,
               zqf::EventSeverity severity) { SetError(id, title, message, severity); },
        [this](std::string_view id) { ClearError(id); },
        [this](RecordingEvent event, std::function<void()> completion) {
          FireRecordingEvent(event, std::move(completion));
        });
  } catch (const std::exception& e) {
    ZqPrintError("FendralUnitController::Start() exception caught: %s", e.what());
    std::abort();
  }
  // The exchange stores the new pointer and returns the old one in one step, so of two
  // simultaneous calls one is certain to see the other's controller and abort.
  if (std::atomic_exchange(&hardware_, hardware)) {
    ZqPrintError("FendralUnitController::Start() was called on an already started unit controller");
    std::abort();
  }
  // The hardware controller remembers the strength, so it can be given before any card is
  // connected.
  GiveStrength(hardware, GetHapticFeedbackState());
  const std::string log = runCommand_("dmesg");
  for (const FendralKernelLogError& error : FendralUnitControllerUtils::CheckForKernelLogErrors(log)) {
    SetError(error.id, error.title, error.message, error.severity);
  }
}

// Gives up this object's reference. The hardware controller is destroyed once the last copy handed
// out is gone, and Start may then be called again.
void FendralUnitController::Stop() { std::atomic_exchange(&hardware_, std::shared_ptr<FendralHardwareController>()); }

void FendralUnitController::SetRecordingStatus(RecordingStatus) {}

ZqUnitController::HapticFeedbackState FendralUnitController::GetHapticFeedbackState() const {
  const std::filesystem::path file = directory_ / kHapticFile;
  // No file means disabled, while an existing but empty file means normal strength, as handled
  // below.
  if (!std::filesystem::exists(file)) return HapticFeedbackState{kDisabled};
  ZqIfstream stream(file, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  // Searches within the text instead of comparing it, so a trailing line break does no harm:
  // "weak\n" still gives kWeak.
  if (text.find("weak") != std::string::npos) return HapticFeedbackState{kWeak};
  if (text.find("strong") != std::string::npos) return HapticFeedbackState{kStrong};
  if (text.find("normal") != std::string::npos) return HapticFeedbackState{kNormal};
  if (text.empty()) return HapticFeedbackState{kNormal};
  ZqPrintError("invalid data, removing the file and reverting back to disabled");
  // With an error code the removal does not throw, so a file that cannot be deleted still reads as
  // disabled.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return HapticFeedbackState{kDisabled};
}

void FendralUnitController::SetHapticFeedbackState(const HapticFeedbackState state) {
  const std::filesystem::path file = directory_ / kHapticFile;
  switch (static_cast<int32_t>(state)) {
    case kDisabled:
      std::filesystem::remove(file);
      break;
    case kWeak:
    case kNormal:
    case kStrong: {
      // Indexed by the state's number, so the order must follow kWeak, kNormal and kStrong. The
      // words must also stay those GetHapticFeedbackState searches for.
      static constexpr std::array<const char*, 4> kTexts = {"", "weak", "normal", "strong"};
      std::filesystem::create_directories(directory_);
      ZqIoUtils::WriteStringToFile(kTexts[static_cast<size_t>(state)], file.string());
      break;
    }
    default:
      throw std::runtime_error("Unhandled state in serialization");
  }
  // The local copy keeps the hardware controller alive during the call even if Stop runs
  // meanwhile. Without one, the saved file is enough, because Start reads it.
  if (std::shared_ptr<FendralHardwareController> hardware = std::atomic_load(&hardware_)) {
    GiveStrength(hardware, state);
  }
  FireSettingsChanged();
}

void FendralUnitController::GiveStrength(const std::shared_ptr<FendralHardwareController>& hardware,
                                         HapticFeedbackState state) {
  hardware->SetBuzzerStrength(StrengthOf(state));
}

std::optional<std::string> FendralUnitController::GetDiagnosticData() const {
  const std::shared_ptr<FendralHardwareController> hardware = std::atomic_load(&hardware_);
  // Explains the lack of data in the text itself. The card can still disappear after this test, in
  // which case the hardware controller returns an empty string.
  if (!hardware || !hardware->IsConnected()) return "Diagnostic data not available, since we cannot access the AMC";
  return hardware->GetDiagnosticData();
}

// Null before Start and after Stop. A caller's copy keeps the hardware controller alive past Stop,
// but its callbacks point at this object, so the copy must be released before this object is
// destroyed.
std::shared_ptr<FendralHardwareController> FendralUnitController::GetFendralHardwareController() const {
  return std::atomic_load(&hardware_);
}

std::shared_ptr<ZqHardwareController<Fendral>> FendralUnitController::GetHardwareController() const {
  return std::atomic_load(&hardware_);
}
