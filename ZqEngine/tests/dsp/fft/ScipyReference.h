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

  // The answers; none when the script failed (with numpy and scipy required first, a test
  // failure).
  std::vector<std::vector<double>> Run() const {
    const auto output = ZqRunReferenceTool(
        std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/dsp/scipy_reference.py", mText.str() + "\n");
    std::vector<std::vector<double>> answers;
    if (!output) return answers;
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

// Runs the batch, with numpy and scipy required (ZQ_REQUIRE_PYTHON_MODULE); fails the test when
// the script fails or answers a different number of requests.
#define ZQ_SCIPY_ANSWERS(answers, reference, count)                                       \
  std::vector<std::vector<double>> answers;                                               \
  do {                                                                                    \
    ZQ_REQUIRE_PYTHON_MODULE("numpy");                                                    \
    ZQ_REQUIRE_PYTHON_MODULE("scipy");                                                    \
    auto result_ = (reference).Run();                                                     \
    ASSERT_EQ(result_.size(), static_cast<size_t>(count)) << "scipy_reference.py failed"; \
    answers = std::move(result_);                                                         \
  } while (0)
