// Feeds arbitrary bytes as one text to the readers of time stamps, date-times, versions, Base64
// and the text helpers. What a reader accepts must come back from its writer's text; the text
// helpers must keep their contracts (pieces join back to the text, trimming is stable, a name
// form agrees with the expression it stands for).
#include <zqf/text/ZqBase64.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/time/ZqDateTime.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/version/ZqVersion.h>

#include <cstdint>
#include <exception>
#include <regex>
#include <string>
#include <vector>

namespace {

void Timestamps(const std::string& text) {
  try {
    const ZqTimestamp display(text);
    if (ZqTimestamp(display.GetFormattedString(9, false, false)) != display) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    const ZqTimestamp iso = ZqTimestamp::FromIso8601String(text);
    // Every instant of that second reads as DistantFuture(), the older files' way of writing it.
    if (iso.ToIso8601(0) != "2038-01-19T03:14:07Z" && ZqTimestamp::FromIso8601String(iso.ToIso8601(9)) != iso) {
      __builtin_trap();
    }
  } catch (const std::exception&) {
  }
  try {
    ZqTimestamp hex;
    hex.FromHexString(text);
    ZqTimestamp back;
    back.FromHexString(hex.ToHexString());
    if (back != hex) __builtin_trap();
  } catch (const std::exception&) {
  }
  try {
    ZqDateTime dateTime(text);
    dateTime.GetFormattedString();
    ZqDateTime(dateTime.ToString());
  } catch (const std::exception&) {
  }
}

void Versions(const std::string& text) {
  try {
    const ZqVersion version(text);
    const ZqVersion back(version.ToString(ZqVersion::Full));
    if (back != version || back.GetDescription() != version.GetDescription()) __builtin_trap();
    version.ToString(ZqVersion::TrimmedDescription);
  } catch (const std::exception&) {
  }
  try {
    ZqVersion::GetMajorVersionFromString(text);
    ZqVersion::GetMinorVersionFromString(text);
    ZqVersion::GetBuildVersionFromString(text);
  } catch (const std::exception&) {
  }
}

void Base64(const std::string& text) {
  std::string decoded;
  try {
    decoded = ZqBase64::DecodeToString(text);
  } catch (const std::exception&) {
    return;
  }
  const std::string encoded = ZqBase64::Encode(decoded.data(), decoded.size());
  if (encoded.size() % 4 != 0 || ZqBase64::DecodeToString(encoded) != decoded) __builtin_trap();
  if (!decoded.empty() && !ZqBase64::IsEncoded(encoded)) __builtin_trap();
}

void Helpers(const std::string& text) {
  try {
    if (ZqStringUtils::GetLastNumberSequenceFromString(text) < 0) __builtin_trap();
  } catch (const std::exception&) {
  }
  for (const bool incompleteEnd : {false, true}) {
    long long lastValid = -1;
    ZqStringUtils::IsValidUtf8(text.data(), static_cast<long long>(text.size()), incompleteEnd, 0, &lastValid);
    if (lastValid < 0 || lastValid > static_cast<long long>(text.size())) __builtin_trap();
  }
  for (const std::string& delimiter : {std::string(","), std::string("::")}) {
    std::string joined;
    const std::vector<std::string> pieces = ZqStringUtils::Split(text, delimiter);
    for (size_t i = 0; i < pieces.size(); ++i) joined += (i == 0 ? "" : delimiter) + pieces[i];
    if (joined != text) __builtin_trap();
  }
  const std::string trimmed = ZqStringUtils::Trim(text);
  if (text.find(trimmed) == std::string::npos || ZqStringUtils::Trim(trimmed) != trimmed) __builtin_trap();
}

}  // namespace

// The name forms agree with the expressions they stand for; a text is its own form unless it
// holds an 'x' (which stands for a hexadecimal digit).
void Forms(const std::string& text) {
  static const std::regex kLogTime(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}\.[0-9]{2}\.[0-9]{2}UTC)");
  static const std::regex kIdentifier(R"(_[0-9a-f]{8}\.zql)");
  if (ZqStringUtils::MatchesForm(text, "9999-99-99T99.99.99UTC") != std::regex_match(text, kLogTime)) __builtin_trap();
  if (ZqStringUtils::MatchesForm(text, "_xxxxxxxx.zql") != std::regex_match(text, kIdentifier)) __builtin_trap();
  if (ZqStringUtils::MatchesForm(text, text) != (text.find('x') == std::string::npos)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Timestamps(text);
  Versions(text);
  Base64(text);
  Helpers(text);
  Forms(text);
  return 0;
}
