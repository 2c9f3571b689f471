#include <zqf/regex/ZqRegexMatcher.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <regex>
#include <stdexcept>
#include <string>

namespace {

// Backtracking budget of one match: the number of internal match calls, the depth of
// nested backtracking points and the heap they may take (in KiB). Enough for any sane
// pattern on texts of many kilobytes; a crafted catastrophic case stops in milliseconds.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKiB = 16 * 1024;

// ECMAScript meaning on PCRE2: "$" only at the very end, "\u" escapes, "[]" and "[^]",
// references to groups that did not take part match the empty text, and "." stops at
// carriage returns as well as line feeds.
constexpr uint32_t kCompileOptions =
    PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;

std::regex_constants::error_type ErrorTypeOf(int code) {
  switch (code) {
    case PCRE2_ERROR_MISSING_SQUARE_BRACKET:
      return std::regex_constants::error_brack;
    case PCRE2_ERROR_CLASS_RANGE_ORDER:
      return std::regex_constants::error_range;
    case PCRE2_ERROR_QUANTIFIER_OUT_OF_ORDER:
    case PCRE2_ERROR_QUANTIFIER_TOO_BIG:
    case PCRE2_ERROR_QUANTIFIER_INVALID:
      return std::regex_constants::error_badrepeat;
    case PCRE2_ERROR_MISSING_CLOSING_PARENTHESIS:
    case PCRE2_ERROR_UNMATCHED_CLOSING_PARENTHESIS:
      return std::regex_constants::error_paren;
    default:
      return std::regex_constants::error_escape;
  }
}

// std::regex_error with PCRE2's own explanation as its text.
class ZqRegexCompileError : public std::regex_error {
 public:
  ZqRegexCompileError(int code, std::string message)
      : std::regex_error(ErrorTypeOf(code)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace

struct ZqRegexMatcher::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_context* matchContext = nullptr;

  ~Impl() {
    pcre2_match_context_free(matchContext);
    pcre2_code_free(code);
  }
};

ZqRegexMatcher::ZqRegexMatcher(std::string_view expression) : impl_(std::make_unique<Impl>()) {
  pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
  if (compileContext == nullptr) throw std::bad_alloc();
  pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANYCRLF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), kCompileOptions,
                              &errorCode, &errorOffset, compileContext);
  pcre2_compile_context_free(compileContext);
  if (impl_->code == nullptr) {
    PCRE2_UCHAR reason[256];
    pcre2_get_error_message(errorCode, reason, sizeof reason);
    throw ZqRegexCompileError(errorCode, "Invalid regular expression '" + std::string(expression) +
                                             "': " + reinterpret_cast<const char*>(reason) + " at offset " +
                                             std::to_string(errorOffset));
  }
  impl_->matchContext = pcre2_match_context_create(nullptr);
  if (impl_->matchContext == nullptr) throw std::bad_alloc();
  pcre2_set_match_limit(impl_->matchContext, kMatchLimit);
  pcre2_set_depth_limit(impl_->matchContext, kDepthLimit);
  pcre2_set_heap_limit(impl_->matchContext, kHeapLimitKiB);
}

ZqRegexMatcher::~ZqRegexMatcher() = default;

bool ZqRegexMatcher::FullMatch(std::string_view text) const {
  pcre2_match_data* matchData = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (matchData == nullptr) throw std::bad_alloc();
  const int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             PCRE2_ANCHORED | PCRE2_ENDANCHORED, matchData, impl_->matchContext);
  pcre2_match_data_free(matchData);
  if (rc >= 0) return true;
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
      return false;
    case PCRE2_ERROR_NOMEMORY:
      throw std::bad_alloc();
    default: {
      PCRE2_UCHAR reason[256];
      pcre2_get_error_message(rc, reason, sizeof reason);
      throw std::runtime_error(std::string("Regular expression match failed: ") +
                               reinterpret_cast<const char*>(reason));
    }
  }
}
