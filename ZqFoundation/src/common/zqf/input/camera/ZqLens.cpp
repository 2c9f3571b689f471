#include <zqf/input/camera/ZqLens.h>

#include <utility>

ZqLens::ZqLens(std::string name) : mName(std::move(name)) {}

std::string ZqLens::GetDescriptionPath() const { return "drivers/Camera/internal/" + mName + ".json"; }
