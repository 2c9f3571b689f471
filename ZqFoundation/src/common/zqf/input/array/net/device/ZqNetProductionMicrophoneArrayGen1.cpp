#include <zqf/input/array/net/device/ZqNetProductionMicrophoneArrayGen1.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen1.h>

#include <zqf/json/schema/Builder.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("production view: not yet built"); }
}  // namespace

ZqNetProductionMicrophoneArrayGen1::ZqNetProductionMicrophoneArrayGen1(ZqNetMicrophoneArrayGen1* array) : mArray(array) {}
ZqNetProductionMicrophoneArrayGen1::~ZqNetProductionMicrophoneArrayGen1() = default;
std::vector<std::shared_ptr<const CameraLens>> ZqNetProductionMicrophoneArrayGen1::GetCameraLenses() { NotBuilt(); }
void ZqNetProductionMicrophoneArrayGen1::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>>) { NotBuilt(); }
std::vector<std::shared_ptr<const ZqParameterDescription>> ZqNetProductionMicrophoneArrayGen1::ListFactorySettings() { NotBuilt(); }
Json::Schema::Schema<Json::Schema::Object> ZqNetProductionMicrophoneArrayGen1::GetFactorySettingsSchema() { NotBuilt(); }
std::map<std::string, std::string> ZqNetProductionMicrophoneArrayGen1::ReadFactorySettings() { NotBuilt(); }
std::string ZqNetProductionMicrophoneArrayGen1::WriteFactorySettings(std::map<std::string, std::string>) { NotBuilt(); }
void ZqNetProductionMicrophoneArrayGen1::VitalizeArray() { NotBuilt(); }
