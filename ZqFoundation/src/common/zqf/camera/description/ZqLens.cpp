#include <zqf/camera/description/ZqLens.h>

#include <zqf/value/ZqKeyValueList.h>

#include <utility>

ZqLens::ZqLens(std::string name) : mName(std::move(name)), mDescription(std::make_shared<ZqKeyValueList>()) {}

ZqLens::ZqLens(const ZqKeyValueList& description) : mDescription(std::make_shared<ZqKeyValueList>(description)) {}

std::string ZqLens::GetDescriptionPath() const { return "drivers/Camera/internal/" + mName + ".json"; }

ZqKeyValueList ZqLens::AsList() const { return *mDescription; }
