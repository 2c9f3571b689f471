#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

// Sets an environment variable (or, given no value, removes it) while it lives, then restores
// what was there before.
class ZqScopedEnvironment {
 public:
  ZqScopedEnvironment(std::string name, const std::optional<std::string>& value) : mName(std::move(name)) {
    if (const char* before = std::getenv(mName.c_str())) {
      mBefore = before;
    }
    Put(value);
  }
  ~ZqScopedEnvironment() { Put(mBefore); }
  ZqScopedEnvironment(const ZqScopedEnvironment&) = delete;
  ZqScopedEnvironment& operator=(const ZqScopedEnvironment&) = delete;

 private:
  void Put(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(mName.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(mName.c_str());
    }
  }

  std::string mName;
  std::optional<std::string> mBefore;
};
