// Finding FPGA images and register maps in firmware archives, and reading FPGA images.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDevice.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

bool ZqMorvaneProductionDevice::FirmwareArchiveHasDedicatedFpgaImageFolders(ZqVersion) {
  throw MvApiNotSupportedException(std::string("FirmwareArchiveHasDedicatedFpgaImageFolders") + " is not supported");
}

bool ZqMorvaneProductionDevice::FirmwareArchiveHasSupportedFpgaImage(std::shared_ptr<ZqIoUtils::ArchiveReader>,
                                                                     uint16_t) {
  throw MvApiNotSupportedException(std::string("FirmwareArchiveHasSupportedFpgaImage") + " is not supported");
}

std::string ZqMorvaneProductionDevice::GetFpgaFilePathFromFirmwareArchive(std::shared_ptr<ZqIoUtils::ArchiveReader>,
                                                                          uint16_t) {
  throw MvApiNotSupportedException(std::string("GetFpgaFilePathFromFirmwareArchive") + " is not supported");
}

std::string ZqMorvaneProductionDevice::GetRegisterMapFilePathFromFirmwareArchive(
    std::shared_ptr<ZqIoUtils::ArchiveReader>, uint16_t) {
  throw MvApiNotSupportedException(std::string("GetRegisterMapFilePathFromFirmwareArchive") + " is not supported");
}

std::pair<std::set<std::string>, std::string> ZqMorvaneProductionDevice::GetFPGAVersions(std::vector<std::string>,
                                                                                         ZqVersion, std::string) {
  throw MvApiNotSupportedException(std::string("GetFPGAVersions") + " is not supported");
}

ZqMorvaneProductionDevice::MvFpgaImage ZqMorvaneProductionDevice::GetFpgaBinaryImage(std::shared_ptr<ZqInputStream>,
                                                                                     std::string) {
  throw MvApiNotSupportedException(std::string("GetFpgaBinaryImage") + " is not supported");
}
