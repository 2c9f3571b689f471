/*
 * Reduces the geometry of an array group to a hash that identifies it. Each enabled microphone
 * becomes a position id relative to the group's mass centre, the ids are sorted and joined into
 * one text, and the SHA-256 of that text is returned in hexadecimal.
 */
#include <core/beamforming/config/BeamformingConfiguration.h>

#include <core/array/ArrayGroup.h>
#include <core/beamforming/config/MicrophonePositionId.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValue.h>

#include <set>
#include <stdexcept>
#include <string>

BeamformingConfig::ArrayGeometryHash BeamformingConfiguration::GetMicrophoneArrayGeometryHash(
    std::shared_ptr<const ArrayGroup> arrayGroup,
    const std::vector<ArrayDescription::MicrophoneElementVector>& elementVectors) {
  constexpr const char* kSignature =
      "static BeamformingConfig::ArrayGeometryHash BeamformingConfiguration::GetMicrophoneArrayGeometryHash("
      "std::shared_ptr<const ArrayGroup>, const std::vector<ArrayDescription::MicrophoneElementVector> &)";
  // The null test has to stand before the element count, which dereferences the group.
  if (elementVectors.empty() || !arrayGroup || arrayGroup->GetNumberOfArrayGroupElements() == 0) {
    throw std::runtime_error(std::string(kSignature) +
                             ": Need at least one element in group and one array configuration.");
  }
  if (arrayGroup->GetNumberOfArrayGroupElements() != elementVectors.size()) {
    throw std::runtime_error(std::string(kSignature) +
                             ": arrayGroup->GetNumberOfArrayGroupElements() != microphoneElementVectors.size() (" +
                             std::to_string(arrayGroup->GetNumberOfArrayGroupElements()) + "," +
                             std::to_string(elementVectors.size()) + ")");
  }
  const ZqPoint3<float> massCenter = arrayGroup->GetArrayGroupMassCenter(elementVectors);
  // The set sorts the ids and drops equal ones, so the order in which elements are listed does not
  // affect the hash.
  std::set<BeamformingConfig::MicrophonePositionId> ids;
  for (size_t a = 0; a < elementVectors.size(); ++a) {
    const ZqAffineTransform<float> transform = BeamformingConfig::MassCentredTransform(*arrayGroup, a, massCenter);
    for (const auto& element : elementVectors[a]) {
      if (element.enabled) {
        ids.emplace(element, transform);
      }
    }
  }
  // Prefix, separator and id text are all part of the hashed input. Changing one of them changes
  // the hashes, and those stored in existing configurations would no longer match.
  std::string text = "BeamformerConfigElementString";
  for (const auto& id : ids) {
    text.push_back('_');
    text.append(id.ToString());
  }
  return ZqCryptoUtils::CalculateSHA256(text)->HexValue();
}
