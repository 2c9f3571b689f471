#pragma once

#include "support/ZqReferenceTool.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// A batch of requests to tests/data/dsp/scipy_reference.py, run by Debian's python3 with numpy and
// scipy; Run gives one line of numbers per request, in order.
class ScipyReference {
 public:
  // Starts a request: its operation and plain words.
  ScipyReference& Request(const std::string& words) {
    mText << "\n" << words;
    return *this;
  }
  // Appends a vector as its count and values (complex values as real and imaginary part).
  template <typename Values>
  ScipyReference& Vector(const Values& values) {
    mText << " " << values.size();
    for (const auto& v : values) Number(v);
    return *this;
  }
  template <typename Values>
  ScipyReference& ComplexVector(const Values& values) {
    mText << " " << 2 * values.size();
    for (const auto& v : values) {
      Number(v.real());
      Number(v.imag());
    }
    return *this;
  }

  // The answers, or nothing with the reason in skipReason when python3, numpy or scipy is
  // missing. A failure of the script with them present is a test failure: the answers are then
  // empty and the reason says so.
  std::optional<std::vector<std::vector<double>>> Run(std::string& skipReason) const {
    if (!ZqReferenceToolWorks("/usr/bin/python3 -c 'import numpy, scipy.signal'")) {
      skipReason = "python3 with numpy and scipy (python3-numpy, python3-scipy) is not installed";
      return std::nullopt;
    }
    const auto output = ZqRunReferenceTool(
        std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/dsp/scipy_reference.py", mText.str() + "\n");
    std::vector<std::vector<double>> answers;
    if (!output) {
      skipReason.clear();
      return answers;
    }
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<double>& answer = answers.emplace_back();
      for (double v; words >> v;) answer.push_back(v);
    }
    return answers;
  }

 private:
  void Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, " %.17g", v);
    mText << text;
  }

  std::ostringstream mText;
};

// Runs the batch and skips the test when the tools are missing; fails it when the script fails
// or answers a different number of requests.
#define ZQ_SCIPY_ANSWERS(answers, reference, count)                                        \
  std::vector<std::vector<double>> answers;                                                \
  do {                                                                                     \
    std::string skipReason_;                                                               \
    auto result_ = (reference).Run(skipReason_);                                           \
    if (!result_) GTEST_SKIP() << skipReason_;                                             \
    ASSERT_EQ(result_->size(), static_cast<size_t>(count)) << "scipy_reference.py failed"; \
    answers = std::move(*result_);                                                         \
  } while (0)
