#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Level of a log handler: 0 off, 1 errors, 2 errors and warnings, 3 everything.
using ZqPrintLevel = int;

// Log one printf-style line as a message, warning or error. Never throw.
// The format must be shorter than 384 characters; a longer one stops the program.
void ZqPrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZqPrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ZqPrintError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Levels below 0 act as 0; levels above 3 throw std::invalid_argument "Invalid log level".
// The console (standard error) starts at 3.
void ZqPrintSetConsoleLevel(ZqPrintLevel level);
ZqPrintLevel ZqPrintGetConsoleLevel();
// The log file starts at 0 (off). Levels 1 to 3 start a new file, on the next line that reaches
// it, in the platform's log folder, named "<UTC time>-<process id>-<program name>.log"; files
// roll over above 5 MiB and the folder is kept within 50 entries and 50 MiB. Errors of the
// platform's folder look-up pass to the caller.
void ZqPrintSetLogLevel(ZqPrintLevel level);
ZqPrintLevel ZqPrintGetLogLevel();

// Installs a function that receives every line (3 message, 2 warning, 1 error) with its full
// text; an empty function removes it. It is called under the logger's lock: it must neither
// log nor block on a thread that logs.
void SetCustomLogger(std::function<void(ZqPrintLevel, const std::string&)> logger);

// Logs a hex dump of the bytes as one message.
void ZqPrintBytesAsHex(const char* title, const void* data, size_t size);
