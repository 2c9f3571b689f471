#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Programs that the platform starts: always with an argument vector, never through a shell.
namespace ZqLinuxProcesses {

// Starts `program` (looked up in PATH when it has no "/") with `arguments` after its name and
// returns at once; a thread of its own waits for it and logs a failure to start or a non-zero
// exit. False, logged, when it cannot be started at all. `ended`, when given, is called once
// with whether the program ended with exit status 0: on the waiting thread, or before this
// returns false.
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   std::function<void(bool succeeded)> ended = {});

// The running program's arguments, its name first, as /proc/self/cmdline holds them.
std::vector<std::string> OwnCommandLine();

// The command line as one text for the log, arguments with blanks or quotes in single quotes.
std::string CommandLineText(const std::vector<std::string>& arguments);

// Starts a child that outlives this process: in a session of its own, ignoring hang-up, with no
// descriptor but the standard three and no blocked signal, it waits `delay` and then executes
// `executable` with `arguments` (the name first). Throws ZqException when no child can be made.
void StartRelaunch(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds delay);

}  // namespace ZqLinuxProcesses
