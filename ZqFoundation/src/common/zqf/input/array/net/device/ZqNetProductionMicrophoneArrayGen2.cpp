#include <zqf/input/array/net/device/ZqNetProductionMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <zqf/json/schema/Builder.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("production view: not yet built"); }
}  // namespace

ZqNetProductionMicrophoneArrayGen2::ZqNetProductionMicrophoneArrayGen2(ZqNetMicrophoneArrayGen2* array) : mArray(array) {}
ZqNetProductionMicrophoneArrayGen2::~ZqNetProductionMicrophoneArrayGen2() = default;
std::vector<std::shared_ptr<const CameraLens>> ZqNetProductionMicrophoneArrayGen2::GetCameraLenses() { NotBuilt(); }
void ZqNetProductionMicrophoneArrayGen2::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>>) { NotBuilt(); }
std::vector<std::shared_ptr<const ZqParameterDescription>> ZqNetProductionMicrophoneArrayGen2::ListFactorySettings() { NotBuilt(); }
Json::Schema::Schema<Json::Schema::Object> ZqNetProductionMicrophoneArrayGen2::GetFactorySettingsSchema() { NotBuilt(); }
std::map<std::string, std::string> ZqNetProductionMicrophoneArrayGen2::ReadFactorySettings() { NotBuilt(); }
std::string ZqNetProductionMicrophoneArrayGen2::WriteFactorySettings(std::map<std::string, std::string>) { NotBuilt(); }
void ZqNetProductionMicrophoneArrayGen2::VitalizeArray() { NotBuilt(); }
