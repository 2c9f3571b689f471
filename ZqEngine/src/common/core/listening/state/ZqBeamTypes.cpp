/*
 * Maps beam types to their stored text and their description through one table, which also serves
 * the way back from text to type.
 */
#include <core/listening/state/ZqBeamTypes.h>

namespace {

struct TypeTexts {
  ZqBeamTypes::BeamformerType type;
  const char* text;
  const char* description;
};

// A type needs a row here to be written or read by ZqProcessingBeamConfigState. The middle column
// is the stored form, so changing it breaks existing lists.
constexpr TypeTexts kTypeTexts[] = {
    {ZqBeamTypes::DAS, "DAS", "Regular"},
    {ZqBeamTypes::ANC, "ANC", "Adaptive noise cancelling"},
    {ZqBeamTypes::AEB, "AEB", "Noise cancelling with noise beam"},
    {ZqBeamTypes::SM, "SM", "Solo microphone"},
    {ZqBeamTypes::STEREO, "STEREO", "Stereo microphone"},
    {ZqBeamTypes::OB, "OB", "Omni beam"},
};

const TypeTexts* Find(ZqBeamTypes::BeamformerType type) {
  for (const auto& entry : kTypeTexts) {
    if (entry.type == type) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> ZqBeamTypes::GetBeamformerTypeString(BeamformerType type) {
  const TypeTexts* entry = Find(type);
  if (entry == nullptr) {
    return std::nullopt;
  }
  return std::string(entry->text);
}

std::optional<ZqBeamTypes::BeamformerType> ZqBeamTypes::GetBeamformerTypeFromString(std::string_view text) {
  // The match is exact and case-sensitive: "ANC" is found, but "anc" gives no value.
  for (const auto& entry : kTypeTexts) {
    if (text == entry.text) {
      return entry.type;
    }
  }
  return std::nullopt;
}

std::string ZqBeamTypes::GetBeamformerTypeDescription(BeamformerType type) {
  const TypeTexts* entry = Find(type);
  // An unlisted type yields an empty description, not an error.
  return entry == nullptr ? std::string() : std::string(entry->description);
}
