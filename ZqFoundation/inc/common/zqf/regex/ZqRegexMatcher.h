#pragma once

#include <memory>
#include <string>
#include <string_view>

// A compiled regular expression with ECMAScript meaning, matched with PCRE2 under fixed work
// limits, so that texts from outside (command arguments, documents) cannot exhaust the stack
// or keep a thread busy for long. pcre2.h stays in the source.
//
// Immutable after construction; FullMatch may run on several threads at once.
class ZqRegexMatcher {
 public:
  // Throws a std::regex_error whose what() carries PCRE2's reason and offset when the
  // expression does not compile.
  explicit ZqRegexMatcher(std::string_view expression);
  ~ZqRegexMatcher();
  ZqRegexMatcher(const ZqRegexMatcher&) = delete;
  ZqRegexMatcher& operator=(const ZqRegexMatcher&) = delete;

  // True when the expression matches the whole text (not a part of it). A match that would
  // exceed the work limits counts as no match.
  bool FullMatch(std::string_view text) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
