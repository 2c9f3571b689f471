#include <zqf/array/description/ArrayDescriptionConstructionParameters.h>

#include <zqf/array/description/ZqAudioCalibration.h>
#include <zqf/memory/ZqDataBlock.h>

#include <stdexcept>
#include <utility>

ArrayTypeAndFwArrayDescriptionConstructionParameters::ArrayTypeAndFwArrayDescriptionConstructionParameters(
    std::string arrayType, ZqVersion firmware, std::string article)
    : mArrayType(std::move(arrayType)), mFirmware(std::move(firmware)), mArticle(std::move(article)) {}

std::string ArrayTypeAndFwArrayDescriptionConstructionParameters::ToString() const {
  return "Array: " + mArrayType + ", Firmware: " + mFirmware.ToString(ZqVersion::Full) + ", Article: " + mArticle;
}

DataBlockArrayDescriptionConstructionParameters::DataBlockArrayDescriptionConstructionParameters(
    std::string description, std::shared_ptr<const ZqDataBlock> block)
    : mDescription(std::move(description)), mBlock(std::move(block)) {}

std::string DataBlockArrayDescriptionConstructionParameters::GetArrayType() const {
  return mDescription.substr(0, mDescription.find('-'));
}

std::string DataBlockArrayDescriptionConstructionParameters::ToString() const {
  return "Array: " + GetArrayType() + ", Description: " + mDescription;
}

std::shared_ptr<const ArrayDescription::ConstructionParameters> ArrayDescription::ConstructionParameters::Create(
    const std::string& arrayType, const ZqVersion& firmware, const std::string& article) {
  return std::make_shared<ArrayTypeAndFwArrayDescriptionConstructionParameters>(arrayType, firmware, article);
}

std::shared_ptr<const ArrayDescription::ConstructionParameters> ArrayDescription::ConstructionParameters::Create(
    const std::string& description, std::shared_ptr<const ZqDataBlock> block) {
  return std::make_shared<DataBlockArrayDescriptionConstructionParameters>(description, std::move(block));
}

std::shared_ptr<ArrayDescription> ArrayDescription::Create(const ConstructionParameters& parameters,
                                                           const std::string& serial,
                                                           std::shared_ptr<const ZqAudioCalibration> calibration) {
  if (const auto* byType = dynamic_cast<const ArrayTypeAndFwArrayDescriptionConstructionParameters*>(&parameters);
      byType != nullptr && parameters.GetKind() == "arrayTypeAndFw") {
    return std::make_shared<ArrayDescription>(byType->GetArrayType(), byType->GetFirmware(), serial,
                                              byType->GetArticle(), std::move(calibration));
  }
  if (const auto* byBlock = dynamic_cast<const DataBlockArrayDescriptionConstructionParameters*>(&parameters);
      byBlock != nullptr && parameters.GetKind() == "dataBlock") {
    return std::make_shared<ArrayDescription>(byBlock->GetDataBlock(), serial, std::move(calibration));
  }
  throw std::runtime_error("");
}
