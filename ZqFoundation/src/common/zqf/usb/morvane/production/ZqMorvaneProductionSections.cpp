// The configuration sections in flash and the checks of their stored checksums.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

bool ZqMorvaneProductionDeviceGen1_1_0::HasTaskConfig() const {
  throw MvApiNotSupportedException(std::string("HasTaskConfig") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetTaskConfig() const {
  throw MvApiNotSupportedException(std::string("GetTaskConfig") + " is not supported");
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasNodeMap() const {
  throw MvApiNotSupportedException(std::string("HasNodeMap") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetNodeMap() const {
  throw MvApiNotSupportedException(std::string("GetNodeMap") + " is not supported");
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasFpgaConfig() const {
  throw MvApiNotSupportedException(std::string("HasFpgaConfig") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFpgaConfig() const {
  throw MvApiNotSupportedException(std::string("GetFpgaConfig") + " is not supported");
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasFpgaImage() const {
  throw MvApiNotSupportedException(std::string("HasFpgaImage") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetFpgaImage() const {
  throw MvApiNotSupportedException(std::string("GetFpgaImage") + " is not supported");
}

bool ZqMorvaneProductionDeviceGen1_1_0::HasControllerImage() const {
  throw MvApiNotSupportedException(std::string("HasControllerImage") + " is not supported");
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetControllerImage() const {
  throw MvApiNotSupportedException(std::string("GetControllerImage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetRegisterMap(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetRegisterMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetTaskConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetTaskConfig") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetPartConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetPartConfig") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetFpgaConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetFpgaConfig") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetNodeMap(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetNodeMap") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_SetDeviceConfig(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_SetDeviceConfig") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyRegisterMapDeviceHash(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_VerifyRegisterMapDeviceHash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyTaskConfigDeviceHash(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_VerifyTaskConfigDeviceHash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyPartConfigDeviceHash(std::shared_ptr<ZqDataBlock>, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_VerifyPartConfigDeviceHash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyDeviceFpgaImageHash(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_VerifyDeviceFpgaImageHash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_VerifyDeviceControllerImageHash(std::shared_ptr<ZqDataBlock>,
    std::shared_ptr<ZqDataBlock>, uint16_t) const {
  throw MvApiNotSupportedException(std::string("_VerifyDeviceControllerImageHash") + " is not supported");
}
