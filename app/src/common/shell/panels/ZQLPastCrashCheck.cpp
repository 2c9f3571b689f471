/*
 * Looks at program start for a crash report that the user has not been offered yet, pairs it with
 * the log of the crashed process and shows both in a panel. Reports are chosen by the time in
 * their names and logs by process id and start time, with both times in UTC. A marker file holds
 * the name of the last report dealt with. InstallCrashReporting creates it when it is missing, and
 * InvestigatePastCrashes compares with it and updates it.
 */
#include <shell/panels/ZQLPastCrashCheck.h>

#include <shell/panels/CrashReportPanelController.h>

#include <zqf/debug/ZqCrashReportWriter.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/text/ZqStringUtils.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace fs = std::filesystem;

namespace {

constexpr size_t kDateLength = 18;  // a separator, then YYYY-MM-DD-hhmmss
// Matched from the start of the line with these exact blanks, so a pid key at another depth of
// indentation is not taken.
const std::string kPidLinePrefix = "  \"pid\" : ";
const std::string kMarkerName = ".crashreport";

// Positive east of UTC: two hours ahead is 7200 s, which gives 7200000000000.
long long LocalOffsetNanoseconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return static_cast<long long>(local.tm_gmtoff) * 1000000000LL;
}

// The value text of the report's first pid line, empty when it has none or cannot be read.
std::string getPid(const fs::path& report) {
  ZqIfstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, kPidLinePrefix.size(), kPidLinePrefix) == 0) {
      std::string value = line.substr(kPidLinePrefix.size());
      // Takes off the comma that ends the line, so "4711," becomes "4711".
      if (!value.empty()) value.pop_back();
      return value;
    }
  }
  return {};
}

// The leading decimal number of the text (leading blanks and a sign allowed), when it fits 32 bits.
int32_t LeadingPid(const std::string& text) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

// True when a log file's name starts with its UTC time, "YYYY-MM-DDThh.mm.ssUTC" ('9' stands
// for a digit).
bool StartsWithLogTime(const std::string& name) {
  constexpr std::string_view kForm = "9999-99-99T99.99.99UTC";
  return ZqStringUtils::MatchesForm(std::string_view(name).substr(0, kForm.size()), kForm);
}

}  // namespace

namespace zqf {

// The folder is a sibling of the program's own log folder: logs in Logs/App lead to
// Logs/DiagnosticReports.
fs::path CrashReportsFolder() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Logs).parent_path() / "DiagnosticReports";
}

CrashScanFolders ProgramCrashScanFolders() {
  // Taken once per process, before the first check.
  static const std::string product = ZqPlatform::GetInstance()->GetProductExecutablePath("").stem().string();
  static const long long offset = LocalOffsetNanoseconds();
  ZqPlatform* platform = ZqPlatform::GetInstance();
  CrashScanFolders folders;
  folders.reports = CrashReportsFolder();
  folders.markers = platform->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  folders.logs = platform->GetDirectory(ZqPlatform::SystemDirectory::Logs);
  folders.product = product;
  folders.localOffsetNanoseconds = offset;
  return folders;
}

// An absent pid line, text that is no number and a number too large for int all end in the same
// runtime_error, which FindLatestCrashReport takes as a reason to skip the report.
int ParseIpsCrashReport(const fs::path& report) {
  const std::string value = getPid(report);
  if (value.empty()) throw std::runtime_error("Failed to parse ips crash report");
  try {
    size_t used = 0;
    const int pid = std::stoi(value, &used);
    return pid;
  } catch (const std::exception&) {
    throw std::runtime_error("Failed to parse ips crash report");
  }
}

std::optional<CrashFileInfo> FindLatestCrashReport() { return FindLatestCrashReport(ProgramCrashScanFolders()); }

std::optional<CrashFileInfo> FindLatestCrashReport(const CrashScanFolders& folders) {
  std::string folderText = folders.reports.string();
  if (folderText.empty() || folderText.back() != '/') folderText += '/';
  if (!fs::is_directory(folders.reports)) {
    throw std::runtime_error("Crash diagnostics directory does not exist: " + folderText);
  }
  std::optional<CrashFileInfo> chosen;
  for (const fs::directory_entry& entry : fs::directory_iterator(folders.reports)) {
    const std::string stem = entry.path().stem().string();
    if (stem.compare(0, folders.product.size(), folders.product) != 0) continue;
    ZqTimestamp crashTime;
    try {
      // Keeps the fixed positions below within the string. A name that is too short is warned
      // about and passed over, like one whose date does not parse.
      if (stem.size() < folders.product.size() + kDateLength) {
        throw std::range_error("Malformed crash log date: " + stem);
      }
      const std::string date = stem.substr(folders.product.size() + 1);
      // The year is at 0, month at 5, day at 8 and the time at 11 without separators, so a time
      // part of 093015 becomes T09:30:15Z.
      const std::string iso = date.substr(0, 4) + "-" + date.substr(5, 2) + "-" + date.substr(8, 2) + "T" +
                              date.substr(11, 2) + ":" + date.substr(13, 2) + ":" + date.substr(15, 2) + "Z";
      crashTime = ZqTimestamp::FromIso8601String(iso);
    } catch (const std::exception& error) {
      ZqPrintWarning("%s", error.what());
      continue;
    }
    // The name holds local time but was parsed as UTC, so the offset is taken off: 14:00 at two
    // hours ahead becomes 12:00. Without this the comparison with the logs' UTC times would be
    // wrong.
    crashTime = ZqTimestamp(crashTime.GetNanoSeconds() - folders.localOffsetNanoseconds);
    // Tested before the pid is read, so older reports are not opened. On equal times the one met
    // later wins.
    if (chosen && crashTime < chosen->time) continue;
    // A report that cannot be read is passed over: an older readable one is still offered.
    int pid = 0;
    try {
      pid = ParseIpsCrashReport(entry.path());
    } catch (const std::exception& error) {
      ZqPrintWarning("Skipping crash report %s: %s", entry.path().c_str(), error.what());
      continue;
    }
    chosen = CrashFileInfo{crashTime, pid, entry.path()};
  }
  return chosen;
}

std::optional<CrashFileInfo> FindAssociatedLogFile(const fs::path& logFolder, const CrashFileInfo& crash) {
  return FindAssociatedLogFile(logFolder, crash, ProgramCrashScanFolders().product);
}

// Picks the latest log that started before the crash, has its pid and names the product. The
// system reuses pids, so the pid alone would not single out one run.
std::optional<CrashFileInfo> FindAssociatedLogFile(const fs::path& logFolder, const CrashFileInfo& crash,
                                                   const std::string& product) {
  if (!fs::is_directory(logFolder)) {
    throw std::runtime_error("Log directory does not exist: " + logFolder.string());
  }
  std::optional<CrashFileInfo> chosen;
  for (const fs::directory_entry& entry : fs::directory_iterator(logFolder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".log" || !StartsWithLogTime(name)) {
      ZqPrintWarning("Skipping '%s' as it is not a supported crash log file", entry.path().c_str());
      continue;
    }
    const std::string stem = entry.path().stem().string();
    try {
      if (stem.size() < 19) throw std::range_error("Malformed log file date: " + stem);
      // The first 19 characters are date and time with dots in the time; positions 13 and 16 turn
      // T14.05.09 into T14:05:09.
      std::string iso = stem.substr(0, 19);
      iso[13] = ':';
      iso[16] = ':';
      const ZqTimestamp started = ZqTimestamp::FromIso8601String(iso + "Z");
      int32_t pid = 0;
      // Positions 19 to 21 hold UTC and 22 a separator, so the pid starts at 23 and runs to the
      // next dash: "UTC-4711-Name" gives 4711. Without that dash the pid stays 0.
      if (stem.size() >= 24) {
        const size_t dash = stem.find('-', 23);
        if (dash != std::string::npos) pid = LeadingPid(stem.substr(23, dash - 23));
      }
      if (pid != crash.pid || !(started < crash.time)) continue;
      if (stem.find(product) == std::string::npos) continue;
      if (chosen && started < chosen->time) continue;
      chosen = CrashFileInfo{started, pid, entry.path()};
    } catch (const std::exception& error) {
      ZqPrintWarning("%s", error.what());
    }
  }
  return chosen;
}

bool IsCrashAlreadyReported(const fs::path& markerFolder, const std::string& reportName) {
  const fs::path marker = markerFolder / kMarkerName;
  std::error_code error;
  // A missing marker counts as reported, so reports older than the marker are not offered. A
  // marker that exists but cannot be opened counts as not reported.
  if (!fs::exists(marker, error)) return true;
  ZqIfstream in(marker, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  return line == reportName;
}

bool MarkCrashReported(const fs::path& markerFolder, const std::string& reportName) {
  ZqOfstream out(markerFolder / kMarkerName, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << reportName << '\n';
  return true;
}

// Sets the starting point once: the newest report present now, or an empty line when there is
// none. Later crashes differ from it and are offered; an existing marker is left alone.
void StartCrashMarker(const CrashScanFolders& folders) {
  std::error_code error;
  if (fs::exists(folders.markers / kMarkerName, error)) return;
  try {
    const std::optional<CrashFileInfo> crash = FindLatestCrashReport(folders);
    MarkCrashReported(folders.markers, crash ? crash->path.stem().string() : std::string());
  } catch (const std::exception& failure) {
    ZqPrintWarning("Could not start the crash marker: %s", failure.what());
  }
}

void InstallCrashReporting() {
  const CrashScanFolders folders = ProgramCrashScanFolders();
  ZqCrashReportWriter::Install(folders.reports, folders.product);
  StartCrashMarker(folders);
}

void InvestigatePastCrashes() {
  try {
    // The folders are worked out before the overload's own try block begins, so a failure there
    // needs the catch here.
    InvestigatePastCrashes(ProgramCrashScanFolders());
  } catch (const std::exception& error) {
    ZqPrintWarning("Could not investigate past crashes: %s", error.what());
  }
}

void InvestigatePastCrashes(const CrashScanFolders& folders) {
  try {
    const std::optional<CrashFileInfo> crash = FindLatestCrashReport(folders);
    if (!crash) return;
    ZqPrintMessage("Last crash at %s: %s", crash->time.ToIso8601(9).c_str(), crash->path.c_str());
    const std::string reportName = crash->path.stem().string();
    // A report that counts as reported skips the panel but is still written below, which creates a
    // missing marker.
    if (!IsCrashAlreadyReported(folders.markers, reportName)) {
      const std::optional<CrashFileInfo> log = FindAssociatedLogFile(folders.logs, *crash, folders.product);
      bool shown = false;
      // The panel is shown even without a matching log, then with the report alone.
      if (!log) {
        shown = CrashReportPanelController::showWithProduct(folders.product, crash->time, crash->path);
      } else {
        ZqPrintMessage("Associated log file %s: %s", log->time.ToIso8601(9).c_str(), log->path.c_str());
        shown = CrashReportPanelController::showWithProduct(folders.product, crash->time, crash->path, log->time,
                                                            log->path);
      }
      // Without a window to show it in, the crash is offered at the next windowed start.
      if (!shown) return;
    }
    MarkCrashReported(folders.markers, reportName);
  } catch (const std::exception& error) {
    ZqPrintWarning("Could not investigate past crashes: %s", error.what());
  }
}

}  // namespace zqf
