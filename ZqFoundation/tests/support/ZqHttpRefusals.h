#pragma once

// The refusal table of tests/data/network/http_refusals.py run against a server, and the check of
// its report: every over-long request answered 431, every malformed or ambiguous one 400, each
// before the server closes (on plain TCP the script reads on to the end of the stream), the
// body over the limit closed without an answer, and the well-formed ones served.

#include "support/ZqTestTools.h"

#include <sstream>
#include <string>
#include <vector>

namespace zqtest {

// The command that runs the table against host:port; `path` is a target some servlet takes.
// With `authority` the connections are TLS to "localhost".
inline std::string HttpRefusalsCommand(const std::string& host, int port, const std::string& path,
                                       const std::string& authority = "") {
  std::string command = "/usr/bin/python3 " +
                        Quoted(std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/network/http_refusals.py") + " " +
                        host + " " + std::to_string(port) + " " + Quoted(path);
  if (!authority.empty()) command += " --tls " + Quoted(authority);
  return command;
}

// The report's lines that break the rule above, each with its reason; empty when all hold.
// A report without its "DONE" line, or with fewer than `leastCases` rows, is a failure too.
inline std::vector<std::string> HttpRefusalFaults(const std::string& report, bool tls, size_t leastCases = 20) {
  std::vector<std::string> faults;
  std::istringstream lines(report);
  size_t rows = 0;
  bool done = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, name, wantWord, want, gotWord, got, endingWord, ending;
    words >> kind;
    if (kind == "DONE") {
      done = true;
      continue;
    }
    if (kind != "CASE") continue;
    ++rows;
    words >> name >> wantWord >> want >> gotWord >> got >> endingWord >> ending;
    const bool answered = got != "NONE";
    bool holds = false;
    if (want == "OTHER") {
      holds = answered && got != "400" && got != "431";
    } else if (want == "NONE") {
      holds = !answered && (ending == "EOF" || ending == "RESET");
    } else {
      holds = got == want && ending == (tls ? "ANSWERED" : "EOF");
    }
    if (!holds) faults.push_back(line);
  }
  if (!done) faults.push_back("no DONE line: the script failed");
  if (rows < leastCases) faults.push_back("only " + std::to_string(rows) + " rows");
  return faults;
}

}  // namespace zqtest
