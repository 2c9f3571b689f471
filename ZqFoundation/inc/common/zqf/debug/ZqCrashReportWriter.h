#pragma once

#include <filesystem>
#include <string>

// Writes one JSON report per fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) of this
// process into a folder, then lets the signal end the process as it would have without the
// handler. The report is named "<product>-YYYY-MM-DD-hhmmss-<pid>.json" after the local wall-clock
// time of the crash and holds one field per line, among them the line `  "pid" : <pid>,`, the
// signal, the faulting thread's name and its stack as the system's symbol lines.
//
// Everything the handler needs (the open folder, the name parts, the buffers, the local time
// zone's offset, the alternate signal stack of the installing thread) is made by Install; the
// handler itself makes only async-signal-safe calls. A second thread that crashes while a
// report is written waits for the first one to end the process.
namespace ZqCrashReportWriter {

// Makes the folder when missing and installs the handler; a later call replaces the folder and
// product. False (with a warning) when the folder cannot be made or opened.
bool Install(const std::filesystem::path& folder, const std::string& product);

// Takes the signals back after another part of the program installed its own handler for one of
// them (SIGABRT); does nothing unless Install succeeded.
void Reinstall();

// The file name a report of this product, process and local time gets (seconds since 1970 and
// the local zone's offset from UTC in seconds).
std::string ReportFileName(const std::string& product, long long secondsSince1970, long utcOffsetSeconds, long pid);

}  // namespace ZqCrashReportWriter
