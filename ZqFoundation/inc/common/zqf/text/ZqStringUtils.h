#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text helpers. Every operation may run on any thread.
class ZqStringUtils {
 public:
  // `count` characters drawn uniformly from 0-9, A-Z, a-z by one process-wide MT19937,
  // seeded once from the wall clock.
  static std::string GenerateRandomString(size_t count);
  // The run of digits that ends the text ("MA-0042" gives 42). Throws std::runtime_error when
  // the text does not end in a digit, std::out_of_range when the number is too large.
  static int64_t GetLastNumberSequenceFromString(const std::string& text);
  // Two lower-case hexadecimal digits per byte.
  static std::string GetHexStringFromBinaryData(const void* data, size_t size);
  // Whether the bytes from `start` up to `length` are UTF-8 (a 0 byte ends the check). With
  // `allowIncompleteEnd` a character cut by the end of the data passes. `lastValid`, when
  // given, receives the offset of the last whole character (`start` when none). An invalid
  // sequence is logged as a warning.
  static bool IsValidUtf8(const char* text, long long length, bool allowIncompleteEnd, long long start,
                          long long* lastValid);
  // The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD (overlong
  // forms, surrogates and code points above U+10FFFF are not well formed).
  static std::string ReplaceIllFormedUtf8(std::string_view text);
  // The pieces between occurrences of `delimiter`, empty ones included; an empty delimiter
  // gives the whole text as the one piece.
  static std::vector<std::string> Split(std::string_view text, std::string_view delimiter);
  static std::vector<std::string> Split(std::string_view text, char delimiter);
  // The text without the white space (space, \t, \n, \v, \f, \r) at either end.
  static std::string Trim(std::string_view text);
  // Whether the text has the form's length and follows it character by character: '9' stands
  // for a decimal digit, 'x' for a digit or a lower-case a-f, any other character for itself
  // ("9999-99-99" takes "2026-12-31").
  static bool MatchesForm(std::string_view text, std::string_view form);
};
