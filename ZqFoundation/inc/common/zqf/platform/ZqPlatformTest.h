#pragma once

#include <string>

// One self-test that a platform offers to the diagnostics of its unit.
struct ZqPlatformTest {
  // A file or text that a test or diagnostics phase produced.
  struct TestAttachment {
    std::string filename;
    std::string key;
    std::string value;
    bool operator==(const TestAttachment&) const = default;
  };
};
