/*
 * String helpers that keep no state, apart from one random generator shared by the whole process
 * under a mutex. Two UTF-8 scans live here and differ: IsValidUtf8 stops at a null byte and
 * rejects bytes below 0x20 other than tab, line feed and carriage return, while
 * ReplaceIllFormedUtf8 goes by the size of the view and passes every byte below 0x80. A change to
 * one does not carry over to the other.
 */
#include <zqf/text/ZqStringUtils.h>

#include <zqf/log/ZqLog.h>
#include <zqf/numeric/ZqRandom.h>
#include <zqf/time/ZqTimestamp.h>

#include <mutex>
#include <stdexcept>

namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kHexDigits[] = "0123456789abcdef";

struct SharedRandom {
  std::mutex mutex;
  ZqRandom random{static_cast<unsigned int>(static_cast<uint64_t>(ZqTimestamp::Now().GetNanoSeconds()))};
};

// The static is made on the first call, which is also when the generator is seeded from the clock;
// the language initialises it once even when threads race.
SharedRandom& GetSharedRandom() {
  static SharedRandom shared;
  return shared;
}

}  // namespace

std::string ZqStringUtils::GenerateRandomString(size_t count) {
  std::string text(count, '0');
  SharedRandom& shared = GetSharedRandom();
  // Held for the whole text, so two concurrent calls do not interleave their draws.
  std::lock_guard<std::mutex> lock(shared.mutex);
  for (char& c : text) {
    c = kAlphabet[static_cast<size_t>(shared.random.NextInt(0, static_cast<int>(kAlphabet.size()) - 1))];
  }
  return text;
}

// Reads the digits at the very end: "CAM0042" gives 42, and "a-7" gives 7, as the sign is not a
// digit. Throws std::runtime_error when the text does not end in a digit, and std::out_of_range
// from std::stoll when the number does not fit.
int64_t ZqStringUtils::GetLastNumberSequenceFromString(const std::string& text) {
  size_t begin = text.size();
  while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
    --begin;
  }
  if (begin == text.size()) {
    throw std::runtime_error(
        "static int64_t ZqStringUtils::GetLastNumberSequenceFromString(const std::string &)serial number match "
        "failed");
  }
  return std::stoll(text.substr(begin));
}

std::string ZqStringUtils::GetHexStringFromBinaryData(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0xF];
  }
  return text;
}

// Walks from start, one character at a time, up to length or a null byte. lastValid receives the
// start of the last accepted character, not the position after it: for the bytes 61 C3 A9 it ends
// as 1.
bool ZqStringUtils::IsValidUtf8(const char* text, long long length, bool allowIncompleteEnd, long long start,
                                long long* lastValid) {
  if (text == nullptr) {
    return false;
  }
  if (lastValid != nullptr) {
    *lastValid = start;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  long long position = start;
  // A byte beyond the data is no byte of any range.
  const auto in = [&](long long offset, unsigned lowest, unsigned highest) {
    return position + offset < length && bytes[position + offset] >= lowest && bytes[position + offset] <= highest;
  };
  const auto continuation = [&](long long offset) { return in(offset, 0x80, 0xBF); };
  while (position < length && bytes[position] != 0) {
    const unsigned lead = bytes[position];
    const long long remaining = length - position;
    long long size = 0;
    if (lead == 0x09 || lead == 0x0A || lead == 0x0D || (lead >= 0x20 && lead <= 0x7F)) {
      size = 1;
    } else if (in(0, 0xC2, 0xDF) && continuation(1)) {
      size = 2;
    } else if (allowIncompleteEnd && remaining < 2) {
      // With one byte left no longer form can be complete, so the scan ends here before those
      // forms are tried; the checks below do the same for two and three bytes.
      return true;
    } else if (((lead == 0xE0 && in(1, 0xA0, 0xBF)) || ((in(0, 0xE1, 0xEC) || in(0, 0xEE, 0xEF)) && continuation(1)) ||
                (lead == 0xED && in(1, 0x80, 0x9F))) &&
               continuation(2)) {
      size = 3;
    } else if (allowIncompleteEnd && remaining < 3) {
      return true;
    } else if (((lead == 0xF0 && in(1, 0x90, 0xBF)) || (in(0, 0xF1, 0xF3) && continuation(1)) ||
                (lead == 0xF4 && in(1, 0x80, 0x8F))) &&
               continuation(2) && continuation(3)) {
      size = 4;
    } else if (allowIncompleteEnd && remaining < 4) {
      return true;
    } else {
      // Bytes beyond the data show as 0.
      const auto at = [&](long long offset) { return position + offset < length ? bytes[position + offset] : 0u; };
      ZqPrintWarning("Invalid utf8: %x %x %x %x", lead, at(1), at(2), at(3));
      return false;
    }
    if (lastValid != nullptr) {
      *lastValid = position;
    }
    position += size;
  }
  return true;
}

std::vector<std::string> ZqStringUtils::Split(std::string_view text, std::string_view delimiter) {
  // Searching for an empty delimiter would match at begin forever without advancing.
  if (delimiter.empty()) {
    return {std::string(text)};
  }
  // n delimiters give n + 1 pieces, empty ones included: "a,,b" gives "a", "" and "b".
  std::vector<std::string> pieces;
  size_t begin = 0;
  for (size_t found; (found = text.find(delimiter, begin)) != std::string_view::npos;
       begin = found + delimiter.size()) {
    pieces.emplace_back(text.substr(begin, found - begin));
  }
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

std::vector<std::string> ZqStringUtils::Split(std::string_view text, char delimiter) {
  return Split(text, std::string_view(&delimiter, 1));
}

std::string ZqStringUtils::Trim(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) {
    return "";
  }
  return std::string(text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1));
}

// In the form, '9' stands for a digit and 'x' for a digit or a to f; any other character stands
// for itself. "99-xx" matches "42-0f" but not "42-0F".
bool ZqStringUtils::MatchesForm(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    const bool matches = form[i] == '9' ? digit : form[i] == 'x' ? digit || (c >= 'a' && c <= 'f') : c == form[i];
    if (!matches) return false;
  }
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 and F0 raise the lower limit to shut out overlong forms; ED lowers the upper one against
    // surrogates, and F4 against values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string ZqStringUtils::ReplaceIllFormedUtf8(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      clean += "\xEF\xBF\xBD";
      // Moves on by one byte, not by the expected length, so a good character after a broken one
      // survives: E2 82 41 becomes two replacement characters and "A".
      ++at;
    } else {
      clean.append(text, at, length);
      at += length;
    }
  }
  return clean;
}
