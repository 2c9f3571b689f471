/*
 * Masks secrets in free text in two passes. The first finds URLs by "://" and masks their user
 * information and query values; the second reads that result and masks the values of name=value
 * pairs whose name looks secret. Both build their output piece by piece: copied marks how far the
 * input has already reached the output, so whatever is not replaced stays as it was.
 */
#include <zqf/text/ZqRedaction.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Names are upper-cased before the comparison and these words are not, so a new word must be in
// capitals. The array size must match too: an unfilled entry would be an empty word, which is
// found in every non-empty name.
constexpr std::array<std::string_view, 7> kSecretWords = {"TOKEN", "PASS",       "SECRET", "KEY",
                                                          "AUTH",  "CREDENTIAL", "COOKIE"};

// The cast is needed because std::isspace is undefined for negative char values, which bytes above
// 0x7F can be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Characters that end a URL inside a text.
bool EndsUrl(char c) { return IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>'; }

bool IsSchemeCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The end of the URL part that starts at `begin`: the first of `stops`, or of EndsUrl.
size_t PartEnd(std::string_view text, size_t begin, std::string_view stops) {
  size_t end = begin;
  while (end < text.size() && !EndsUrl(text[end]) && stops.find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

// Appends the query with every value replaced.
void AppendRedactedQuery(std::string& out, std::string_view query) {
  size_t begin = 0;
  // The <= lets a query that ends in '&' yield its last, empty piece. "a=1&b" becomes "a=", the
  // mark and "&b", as a piece without '=' has no value to hide.
  while (begin <= query.size()) {
    const size_t end = std::min(query.find('&', begin), query.size());
    const std::string_view piece = query.substr(begin, end - begin);
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      out += piece;
    } else {
      out += piece.substr(0, equals + 1);
      out += ZqRedaction::kMark;
    }
    if (end < query.size()) {
      out += '&';
    }
    begin = end + 1;
  }
}

// User information and query values of every URL.
std::string RedactUrls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t search = 0;
  while (true) {
    const size_t separator = text.find("://", search);
    if (separator == std::string_view::npos) {
      break;
    }
    search = separator + 3;
    if (separator == 0 || !IsSchemeCharacter(text[separator - 1])) {
      continue;
    }
    const size_t authorityEnd = PartEnd(text, separator + 3, "/?#");
    out += text.substr(copied, separator + 3 - copied);
    const std::string_view authority = text.substr(separator + 3, authorityEnd - separator - 3);
    // The last '@' counts, so that a password containing '@' is masked whole.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out += ZqRedaction::kMark;
      out += authority.substr(at);
    } else {
      out += authority;
    }
    const size_t pathEnd = PartEnd(text, authorityEnd, "?#");
    out += text.substr(authorityEnd, pathEnd - authorityEnd);
    copied = pathEnd;
    if (pathEnd < text.size() && text[pathEnd] == '?') {
      const size_t queryEnd = PartEnd(text, pathEnd + 1, "#");
      out += '?';
      AppendRedactedQuery(out, text.substr(pathEnd + 1, queryEnd - pathEnd - 1));
      copied = queryEnd;
    }
    // Resumes after the URL, so a "://" inside its path or query is not taken for a second URL.
    search = std::max(search, copied);
  }
  out += text.substr(copied);
  return out;
}

// Values of name=value pairs whose name suggests a secret.
std::string RedactPairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t equals = text.find('=');
  while (equals != std::string_view::npos) {
    size_t nameBegin = equals;
    // Stopping at copied keeps a name from reaching back into a value already handled.
    while (nameBegin > copied && IsNameCharacter(text[nameBegin - 1])) {
      --nameBegin;
    }
    const std::string_view name = text.substr(nameBegin, equals - nameBegin);
    size_t valueBegin = equals + 1;
    // "pwd" must be the whole name, whereas the other words count anywhere in it: "author" matches
    // AUTH.
    if (name.empty() || !(ZqRedaction::NameSuggestsSecret(name) || EqualsIgnoringCase(name, "pwd"))) {
      equals = text.find('=', valueBegin);
      continue;
    }
    size_t valueEnd = valueBegin;
    if (valueBegin < text.size() && (text[valueBegin] == '"' || text[valueBegin] == '\'')) {
      ++valueBegin;
      // The closing quote is not part of the value and is copied with the text that follows;
      // without one, the value runs to the end of the text.
      valueEnd = std::min(text.find(text[valueBegin - 1], valueBegin), text.size());
    } else {
      while (valueEnd < text.size() && !IsSpace(text[valueEnd]) &&
             std::string_view(";&,").find(text[valueEnd]) == std::string_view::npos) {
        ++valueEnd;
      }
    }
    out += text.substr(copied, valueBegin - copied);
    if (valueEnd > valueBegin) {
      out += ZqRedaction::kMark;
    }
    copied = valueEnd;
    equals = text.find('=', valueEnd);
  }
  out += text.substr(copied);
  return out;
}

}  // namespace

bool ZqRedaction::NameSuggestsSecret(std::string_view name) {
  return std::any_of(kSecretWords.begin(), kSecretWords.end(), [name](std::string_view word) {
    return std::search(name.begin(), name.end(), word.begin(), word.end(),
                       [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) != name.end();
  });
}

std::string ZqRedaction::RedactSecrets(std::string_view text) { return RedactPairs(RedactUrls(text)); }
