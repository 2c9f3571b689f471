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
// it, in the log folder, named "<UTC time>-<process id>-<program name>.log"; files roll over
// above 5 MiB and the folder is kept within 50 entries and 50 MiB. Files are made 0600 and the
// folder 0700 (narrowed to it when it was open to others). Levels 1 to 3 throw
// std::logic_error while no log folder has been told.
void ZqPrintSetLogLevel(ZqPrintLevel level);
ZqPrintLevel ZqPrintGetLogLevel();
// Tells the logger where its files go and the program name that ends their names; start-up does
// this once, before it raises the log level (the platform layer's ZqPrintUsePlatformLogFolder
// tells the platform's log folder). Takes effect with the next ZqPrintSetLogLevel; an empty
// folder forgets the one told.
void ZqPrintSetLogFolder(const std::string& folder, const std::string& programName);

// Installs a function that receives every line (3 message, 2 warning, 1 error) with its full
// text; an empty function removes it. It is called under the logger's lock: it must neither
// log nor block on a thread that logs.
void SetCustomLogger(std::function<void(ZqPrintLevel, const std::string&)> logger);

// Logs a hex dump of the bytes as one message.
void ZqPrintBytesAsHex(const char* title, const void* data, size_t size);
