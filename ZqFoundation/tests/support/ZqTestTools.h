#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// Runs third-party tools from the tests' shell.
namespace zqtest {

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output and standard error
};

// Runs the shell command with `redirection` appended and collects what it writes.
CommandResult RunRedirected(const std::string& command, const std::string& redirection);

CommandResult Run(const std::string& command);

// Standard output alone, standard error dropped: for tools that write binary data.
CommandResult RunForOutput(const std::string& command);

// Whether the shell finds the tool: for the benchmarks, which leave out what they cannot compare
// with. Tests require their tools with ZQ_REQUIRE_TOOL.
bool HasTool(const std::string& name);

// The Debian package that installs the tool (a command name or an absolute path), or "" when
// the tests' table of tools does not name it.
std::string ToolPackage(const std::string& tool);

// "" when the tool runs here; otherwise the reason, naming the tool and its package: "tool 'jq'
// is not installed (Debian package jq)".
std::string MissingToolReason(const std::string& tool);

// The Debian package that installs the module of Debian's python3 ("PIL": python3-pil), or ""
// when the table does not name it.
std::string PythonModulePackage(const std::string& module);

// "" when Debian's python3 imports the module; otherwise the reason, naming the module and its
// package. Asked once in a build where the module imports (ZqTestCache), else once in a process.
std::string MissingPythonModuleReason(const std::string& module);

// "" when `unshare <options> true` runs here (options as a test gives them to unshare: "-rn",
// "-rnmu"); otherwise the reason, naming unshare's package when it is missing, else the command
// and what it answered. Asked once for each options in a process.
std::string MissingNamespacesReason(const std::string& options);

// True under the test launcher (ZQ_TEST_MODE=1, scripts/test-in-fresh-home.c): ./test has then
// installed every tool the tests name, and a missing one is a broken set-up.
bool UnderTestLauncher();

// Single-quoted for the shell.
std::string Quoted(const std::string& text);

}  // namespace zqtest

// Requires the tool (a string literal: the test ToolsCheck reads every one and finds it on PATH)
// for the rest of the test. Where it is missing, the test fails under the test launcher and is
// skipped elsewhere, with the reason naming the tool and its Debian package. Returns from the
// calling function, which must return void; put it first in the test.
#define ZQ_REQUIRE_TOOL(name) ZQ_REQUIRE_PRESENT_(zqtest::MissingToolReason(name))

// The same for a module of Debian's python3 ("PIL", "cryptography").
#define ZQ_REQUIRE_PYTHON_MODULE(module) ZQ_REQUIRE_PRESENT_(zqtest::MissingPythonModuleReason(module))

// The same for the namespaces that `unshare <options>` makes (a string literal: "-rn"), which
// needs the tool unshare too. A test that can run as a normal user asks for a user namespace of
// its own ("-r...").
#define ZQ_REQUIRE_NAMESPACES(options) ZQ_REQUIRE_PRESENT_(zqtest::MissingNamespacesReason(options))

#define ZQ_REQUIRE_PRESENT_(reason)                                      \
  do {                                                                   \
    const std::string zqMissingReason_ = (reason);                       \
    if (!zqMissingReason_.empty()) {                                     \
      if (zqtest::UnderTestLauncher()) GTEST_FAIL() << zqMissingReason_; \
      GTEST_SKIP() << zqMissingReason_;                                  \
    }                                                                    \
  } while (0)
