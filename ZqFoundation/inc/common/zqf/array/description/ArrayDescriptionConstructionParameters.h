#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/version/ZqVersion.h>

#include <memory>
#include <string>

class ZqDataBlock;

// A description read from the folder of a network array type: kind "arrayTypeAndFw", text
// "Array: <type>, Firmware: <firmware>, Article: <article>". Immutable.
class ArrayTypeAndFwArrayDescriptionConstructionParameters : public ArrayDescription::ConstructionParameters {
 public:
  ArrayTypeAndFwArrayDescriptionConstructionParameters(std::string arrayType, ZqVersion firmware, std::string article);

  std::string GetKind() const override { return "arrayTypeAndFw"; }
  std::string GetArrayType() const override { return mArrayType; }
  std::string ToString() const override;
  const ZqVersion& GetFirmware() const { return mFirmware; }
  const std::string& GetArticle() const { return mArticle; }

 private:
  std::string mArrayType;
  ZqVersion mFirmware;
  std::string mArticle;
};

// A description read from a binary form: kind "dataBlock", array type the description text up
// to its first "-", text "Array: <array type>, Description: <description>". Immutable.
class DataBlockArrayDescriptionConstructionParameters : public ArrayDescription::ConstructionParameters {
 public:
  DataBlockArrayDescriptionConstructionParameters(std::string description, std::shared_ptr<const ZqDataBlock> block);

  std::string GetKind() const override { return "dataBlock"; }
  std::string GetArrayType() const override;
  std::string ToString() const override;
  const std::string& GetDescription() const { return mDescription; }
  const std::shared_ptr<const ZqDataBlock>& GetDataBlock() const { return mBlock; }

 private:
  std::string mDescription;
  std::shared_ptr<const ZqDataBlock> mBlock;
};
