#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SemanticReport;

// One self-test that a platform offers to the diagnostics of its unit. Code that makes or reads
// a TestResult includes zqf/diagnostics/SemanticReport.h.
struct ZqPlatformTest {
  // A file or text that a test or diagnostics phase produced.
  struct TestAttachment {
    std::string filename;
    std::string key;
    std::string value;
    bool operator==(const TestAttachment&) const = default;
  };
  enum class TestStatus : int32_t {
    AwaitingHumanFeedback = 0,
    Passed = 1,
    Failed = 2,
  };
  struct Measurement {
    bool passed = false;
    std::string name;
    std::string validator;
    std::string measurement;
  };
  struct TestResult {
    TestStatus status = TestStatus::Failed;
    std::vector<Measurement> measurements;
    std::vector<SemanticReport> reports;
    std::vector<TestAttachment> attachments;
  };

  std::string identifier;
  std::string detail;  // not read by the diagnostics
  std::string name;
  bool startsHapticTest = false;
  std::function<TestResult()> test;
};
