#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <zqf/input/camera/lens/CameraLens.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("ZqNetMicrophoneArrayGen2_Impl: not yet built"); }
}  // namespace

ZqVersion ZqNetMicrophoneArrayGen2_Impl::FirmwareVersionOf(const ZqNetworkArrayInformation& information) {
  const bool noBuild = information.firmwareMajor == 7 || information.firmwareMajor == 8 ||
                       (information.firmwareMajor == 10 && information.firmwareMinor < 10);
  return ZqVersion(information.firmwareMajor, information.firmwareMinor, noBuild ? 0 : information.firmwareBuild, "");
}

ZqNetMicrophoneArrayGen2_Impl::ZqNetMicrophoneArrayGen2_Impl(const ZqNetworkArrayInformation& information)
    : ZqNetArrayGen2Record(information), mInformation(information),
      mArrayType(information.arrayType), mFirmwareVersion(FirmwareVersionOf(information)) {}
ZqNetMicrophoneArrayGen2_Impl::~ZqNetMicrophoneArrayGen2_Impl() = default;
std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen2_Impl::GetCameraLens(const std::string&) { NotBuilt(); }
std::string ZqNetMicrophoneArrayGen2_Impl::GetFallbackArrayType() { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2_Impl::HasInternalCamera() { NotBuilt(); }
std::string ZqNetMicrophoneArrayGen2_Impl::GetMulticastAddress() { NotBuilt(); }
void ZqNetMicrophoneArrayGen2_Impl::SetCameraStreamingEnabled(bool) { NotBuilt(); }
void ZqNetMicrophoneArrayGen2_Impl::WriteRegisterValue(const std::string&, const std::string&, int) { NotBuilt(); }
void ZqNetMicrophoneArrayGen2_Impl::WriteRegisterFields(const std::string&, const std::vector<std::string>&, int) { NotBuilt(); }
std::vector<uint8_t> ZqNetMicrophoneArrayGen2_Impl::ZeroRegisterImage() const {
  return std::vector<uint8_t>(static_cast<size_t>(BlockSize()), 0);
}
ZqArrayFlashIOStream::CreateBlockFunction ZqNetMicrophoneArrayGen2_Impl::CreateBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record) {
  return [record] { return record->CreateDataBlockForFlashWritingOperations(true); };
}
ZqArrayFlashIOStream::ReadBlockFunction ZqNetMicrophoneArrayGen2_Impl::ReadBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record) {
  return [record](int retries, int sector, int block) { return record->ReadFlashWithRetry(retries, sector, block, true); };
}
ZqArrayFlashIOStream::EraseSectorFunction ZqNetMicrophoneArrayGen2_Impl::EraseSectorCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record) {
  return [record](int retries, int sector) { record->EraseFlashWithRetry(retries, sector); };
}
ZqArrayFlashIOStream::WriteBlockFunction ZqNetMicrophoneArrayGen2_Impl::WriteBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record) {
  return [record](int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
    record->WriteFlashWithRetry(retries, sector, block, std::move(data), true);
  };
}
