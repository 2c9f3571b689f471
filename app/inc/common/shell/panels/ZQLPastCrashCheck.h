#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The check for a crash of an earlier run, made once at the end of start-up: the newest crash
// report of this product in the crash reports folder, offered once (the marker ".crashreport" in
// the settings folder names the report last offered) in the crash report panel together with the
// log file of the crashed process. Nothing here stops the start: failures end in one warning.
namespace zqf {

// A crash report (time of the crash, UTC) or a log file (its start time, UTC).
struct CrashFileInfo {
  ZqTimestamp time;
  int32_t pid = 0;
  std::filesystem::path path;
};

// The folders and the product the check works on.
struct CrashScanFolders {
  std::filesystem::path reports;         // the crash reports, as ZqCrashReportWriter writes them
  std::filesystem::path logs;            // the program's log files
  std::filesystem::path markers;         // the settings folder, which holds ".crashreport"
  std::string product;                   // the reports' and log files' product name
  long long localOffsetNanoseconds = 0;  // the local zone's offset from UTC
};

// The program's folders: $XDG_STATE_HOME/Brellix/DiagnosticReports beside the log folder, the
// log folder and the settings folder of the platform; the product is the executable's name and
// the offset that of the local time zone, both taken once per process.
CrashScanFolders ProgramCrashScanFolders();
// Where the program's crash reports are written.
std::filesystem::path CrashReportsFolder();

// At the program's start, before anything else can crash: installs the writer of crash reports
// (ZqCrashReportWriter) on the program's folders and starts the marker when there is none.
void InstallCrashReporting();
// A missing marker is started with the newest report's name (crashes from before this
// installation are taken as seen), or empty when there is no report, so that the first crash
// of any later run, with a window or without, is offered at the next windowed start.
void StartCrashMarker(const CrashScanFolders& folders);

// The whole check on the calling thread; returns after the panel, if shown, was closed. Throws
// nothing: an error ends it with the warning "Could not investigate past crashes: %s".
void InvestigatePastCrashes();
void InvestigatePastCrashes(const CrashScanFolders& folders);

// The newest readable crash report of the product. Throws std::runtime_error "Crash diagnostics
// directory does not exist: <folder>/" when the folder is missing. Names of the product whose
// date cannot be read, and reports without a readable process id, are skipped with a warning.
std::optional<CrashFileInfo> FindLatestCrashReport();
std::optional<CrashFileInfo> FindLatestCrashReport(const CrashScanFolders& folders);
// The process id of the report's line `  "pid" : N,`; std::runtime_error "Failed to parse ips
// crash report" when it has none or cannot be read.
int ParseIpsCrashReport(const std::filesystem::path& report);
// The newest log file of the crashed process that started before the crash and names the
// product. Throws std::runtime_error "Log directory does not exist: <folder>" when the folder is
// missing.
std::optional<CrashFileInfo> FindAssociatedLogFile(const std::filesystem::path& logFolder, const CrashFileInfo& crash);
std::optional<CrashFileInfo> FindAssociatedLogFile(const std::filesystem::path& logFolder, const CrashFileInfo& crash,
                                                   const std::string& product);
// True when the marker names the report, and when there is no marker at all (the first run after
// installation offers no old crash).
bool IsCrashAlreadyReported(const std::filesystem::path& markerFolder, const std::string& reportName);
// Replaces the marker with the report's name and a line feed; false when it cannot be written.
bool MarkCrashReported(const std::filesystem::path& markerFolder, const std::string& reportName);

}  // namespace zqf
