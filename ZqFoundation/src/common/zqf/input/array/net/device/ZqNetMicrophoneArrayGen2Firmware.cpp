#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("ZqNetMicrophoneArrayGen2 firmware: not yet built"); }
}  // namespace

bool ZqNetMicrophoneArrayGen2::SupportsFirmwareUpgrade() const { return true; }
bool ZqNetMicrophoneArrayGen2::FirmwareUpgradeInProgress() const { return mImpl->mFirmwareUpgradeInProgress; }
bool ZqNetMicrophoneArrayGen2::RequiresSingleArrayFirmwareUpgrade() const { return true; }
ZqMicrophoneArrayFirmware::Set ZqNetMicrophoneArrayGen2::ListAvailableFirmwares() const { NotBuilt(); }
std::pair<bool, ZqMicrophoneArrayFirmware> ZqNetMicrophoneArrayGen2::RequiresFirmwareUpgrade() const { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::PerformFirmwareUpgrade(ProgressFunction, std::shared_ptr<ZqInputStream>, ZqVersion) { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::ZombieVitalize(ProgressFunction, bool) { NotBuilt(); }
