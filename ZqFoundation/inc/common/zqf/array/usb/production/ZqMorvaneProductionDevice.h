#pragma once

#include <zqf/array/usb/driver/MvTypes.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/version/ZqVersion.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class ZqDataBlock;
class ZqInputStream;
class ZqKeyValueList;
struct StaticDataMap;
struct DynamicDataMap;
struct EepromDataMap;
struct ZqMorvaneProductionDeviceImpl;

// The production and service interface of one USB microphone array: firmware upgrade, static
// configuration, data maps, flash sections, registers, flash, EEPROM, I2C, controller and FPGA
// images, tasks, diagnostics and the production log. It wraps and shares a ZqMorvaneDevice
// and keeps it alive; the device knows nothing of it.
//
// Made by CreateMorvaneProductionDevice, one class per device API generation
// (ZqMorvaneProductionDeviceGen1_1_0 and later); only generation classes are instantiated.
// Held in std::shared_ptr, never copied.
//
// Every public operation first passes the wrapped device's gate, which throws MvException
// "Firmware upgrade in progress." (code -1) while the device's upgrade flag is set, then calls
// the protected operation of the same name with a leading underscore. Exceptions:
// WriteStaticConfiguration and MockWriteStaticConfiguration (no gate), GetMorvaneDevice and
// capability queries a generation turns on (constant answers). Protected operations never pass
// the gate. An operation the generation lacks throws MvApiNotSupportedException "<name> is not
// supported" before anything is sent; capability queries (Has..., Supports...) answer false
// unless a generation turns them on.
//
// Threads: no lock is taken and calls are not serialised; everything runs on the caller's
// thread. The gate is only a test of the device's flag, not a lock.
class ZqMorvaneProductionDevice {
 public:
  // An FPGA configuration image: the bitstream ready for flash or RAM. Shares its block.
  struct MvFpgaImage {
    std::shared_ptr<ZqDataBlock> data;
  };

  // What _UpgradeFirmware does with the firmware section already in flash.
  enum class MvFlashEraseOption : int32_t {
    Erase = 1,  // erase it before the package is written
    Keep = 2,   // leave it
  };

  // A write to a flash region that the block protection locks.
  class MvFlashWriteLockedException : public std::exception {
   public:
    explicit MvFlashWriteLockedException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

   private:
    std::string message_;
  };

  // Where the data of a task data reference lies (one byte on the wire). Only the named values
  // are valid locations.
  enum class MvDataLocation2 : uint8_t {
    FlashAbsolute = 1,
    TaskConfigSection = 2,
    TaskInlineSection = 3,
    ControllerImageSection = 4,
    FpgaImageSection = 5,
    RegisterMapConfigSection = 6,
    FpgaConfigSection = 7,
    NodeMapSection = 8,
    DeviceConfigSection = 9,
    Eeprom = 32,
    Ram = 33,
  };

  // Counts of the controller's USB boot log entries by event code.
  struct MvDeviceUsbBootStatistics {
    uint32_t usb3PhyOnCount = 0;            // 6
    uint32_t usb3RxTerminationCount = 0;    // 18
    uint32_t portCapHandshakeCount = 0;     // 37
    uint32_t portCfgHandshakeCount = 0;     // 38
    uint32_t usb3LinkDisabledCount = 0;     // 16
    uint32_t usb3PhyOffCount = 0;           // 4
    uint32_t usb2PhyOnCount = 0;            // 5
    uint32_t usb2SuspendCount = 0;          // 64
    uint32_t usb2BusResetCount = 0;         // 65
    uint32_t highSpeedHandshakeCount = 0;   // 66
    uint32_t usb3ConnectionRetryCount = 0;  // 81
    uint32_t otherEventCount = 0;           // every other code
    uint32_t totalEventCount = 0;           // every entry
  };

  // Counters of one DMA buffer of the controller.
  struct MvDmaBufferStatus {
    uint32_t gpifOverflowCount = 0;
    uint32_t gpifUnderflowCount = 0;
    uint32_t outgoingBufferCount = 0;
    uint32_t outgoingBufferAbortCount = 0;
    uint32_t outgoingBufferErrorCount = 0;
    uint32_t outgoingBufferSuspendCount = 0;
  };

  // The controller's debug status.
  struct MvDebugStatus {
    uint32_t runtimeErrorCountTotal = 0;
    uint16_t runtimeErrorCountSinceLast = 0;
    uint32_t runtimeWarningCountTotal = 0;
    uint16_t runtimeWarningCountSinceLast = 0;
    uint32_t usb3PhyErrorCountTotal = 0;
    uint16_t usb3PhyErrorCountSinceLast = 0;
    uint32_t usb3LinkErrorCountTotal = 0;
    uint16_t usb3LinkErrorCountSinceLast = 0;
    uint32_t gpifErrorCountTotal = 0;
    uint16_t gpifErrorCountSinceLast = 0;
    std::array<MvDmaBufferStatus, 4> dmaBuffers{};
    uint32_t flashWriteChecksumFailCountTotal = 0;
    uint16_t flashWriteChecksumFailCountSinceLast = 0;
    uint32_t totalDebugLogEntryCount = 0;
    uint16_t nodeCount = 0;
    uint16_t dataReferenceCount = 0;
    uint16_t taskCount = 0;
    uint16_t bootSequenceCount = 0;
    uint16_t microphoneCount = 0;
    uint32_t sysCallLockWaitCount = 0;
    uint32_t sysCallLockTakenCount = 0;
    uint32_t sysCallLockTimeoutCount = 0;
  };

  // One entry of the device node list; the fields are passed on as the array reports them.
  struct MvDeviceNode {
    uint16_t first = 0;
    uint16_t second = 0;
    uint32_t third = 0;
    uint8_t fourth = 0;
    uint8_t fifth = 0;
    uint8_t sixth = 0;
    bool seventh = false;
  };

  // One entry of the FPGA register list; the fields after the index are passed on as read.
  struct MvFpgaRegisterListEntry {
    uint16_t index = 0;  // position in the list, from 0
    uint32_t first = 0;
    uint16_t second = 0;
    bool third = false;
  };

  // The FPGA register list: its version (major.minor.0), the entry count and the entries.
  struct MvFpgaRegisterList {
    ZqVersion version;
    uint16_t entryCount = 0;
    std::vector<MvFpgaRegisterListEntry> entries;
  };

  // The production device of the generation that matches the device's API version (read with
  // the device's gated GetDeviceVersion). Throws ZqException "Found no matching API for the
  // given device" for a missing version, an API major other than 1 or a negative minor, "This
  // implementation should only be run with a Morvane USB device" for foreign USB ids, and the
  // failures of GetDeviceVersion.
  static std::shared_ptr<ZqMorvaneProductionDevice> CreateMorvaneProductionDevice(
      std::shared_ptr<ZqMorvaneDevice> device);
  // The whole USB controller image of the stream after its header checks; the reader's
  // std::runtime_error failures pass through ("Reading zero bytes." for an empty stream).
  static std::shared_ptr<ZqDataBlock> GetControllerBinaryImage(std::shared_ptr<ZqInputStream> stream);

  // Firmware archives and FPGA images.
  static bool FirmwareArchiveHasDedicatedFpgaImageFolders(ZqVersion archiveVersion);
  static bool FirmwareArchiveHasSupportedFpgaImage(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                   uint16_t productId);
  static std::string GetFpgaFilePathFromFirmwareArchive(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                        uint16_t productId);
  static std::string GetRegisterMapFilePathFromFirmwareArchive(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                                               uint16_t productId);
  // The FPGA parts the archive supports and the inner zip that carries the image for fpgaPart.
  static std::pair<std::set<std::string>, std::string> GetFPGAVersions(std::vector<std::string> fileNames,
                                                                       ZqVersion version, std::string fpgaPart);
  static MvFpgaImage GetFpgaBinaryImage(std::shared_ptr<ZqInputStream> stream, std::string fileName);

  // Task configuration.
  // True for the named values of MvDataLocation2 (1 to 9, 32 and 33).
  static bool IsValidDataLocation(MvDataLocation2 location);
  static bool IsValidTaskOperation(uint16_t operation);
  static std::string GetNameForTaskPartId(uint16_t partId);
  static std::shared_ptr<ZqDataBlock> GetCameraTaskDataFromHeaderFile(std::shared_ptr<ZqInputStream> stream);
  static std::shared_ptr<ZqDataBlock> EncodeTaskConfigFromKvl(ZqKeyValueList config);
  static std::shared_ptr<ZqDataBlock> EncodePartConfigFromKvl(ZqKeyValueList config);

  // Register map and node map.
  static std::shared_ptr<ZqDataBlock> EncodeRegisterMapFromKvl(ZqKeyValueList registerMap);
  static std::shared_ptr<ZqDataBlock> EncodeNodeMapFromKvl(ZqKeyValueList nodeMap);

  // Packages, built in memory; the source folders are only read. A firmware package of the
  // release files in the folder (USB controller image, FPGA folders with bitstream, register map
  // and changelog, binary task configuration, changelogs, "references") with its generated
  // "data", "description.json" and "hashes.json". A foreign file or folder is refused by name
  // (ZqException "\"<name>\" does not belong in a firmware package."); an FPGA folder or a
  // package lacking a required kind of file fails with the message naming it and yields no block.
  static std::shared_ptr<ZqDataBlock> GenerateFirmwareZipPackage(std::string folderPath, ZqVersion version);
  // The host's device configuration: a zip archive with the one entry "data", the binary
  // key-value list of "node_map", "gfx" (one picture list per sub-folder of the graphics folder:
  // ".png" as data blocks, ".svg" as text, other files as empty lists) and "arrayGeometry".
  static std::shared_ptr<ZqDataBlock> GenerateDeviceConfigZipForHost(ZqKeyValueList nodeMap,
                                                                     ZqKeyValueList arrayGeometry,
                                                                     std::string gfxFolder);

  virtual ~ZqMorvaneProductionDevice();

  ZqMorvaneProductionDevice(const ZqMorvaneProductionDevice&) = delete;
  ZqMorvaneProductionDevice& operator=(const ZqMorvaneProductionDevice&) = delete;

  // The wrapped device; not gated.
  std::shared_ptr<ZqMorvaneDevice> GetMorvaneDevice() const;

  // The virtual interface, in its fixed order.

  // Gate, version and firmware entry points.
 protected:
  // The wrapped device's gate.
  virtual void _PublicApiGate() const;

 public:
  // Reads the version from the array again (the device keeps it as its current version).
  virtual MvVersion ForceDeviceVersionRecheck() const;
  // Every component of the package; the firmware section in flash is erased first.
  virtual void UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package, std::string fpgaPartName) const;
  // Only the configuration components; the firmware section is left.
  virtual void MockWriteFirmwareConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> package,
                                              std::string fpgaPartName) const;
  // Not gated: the caller must not start it while another job runs on the same device.
  virtual void WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                        std::string articleIdentifier, std::string bomIdentifier, bool keepHostContext,
                                        bool anonymousHardware, std::string serialNumber, std::string articleNumber,
                                        std::string revisionNumber) const;
  // Not gated; writes only the mock components, keeps no host context, empty identity texts.
  virtual void MockWriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                            std::string articleIdentifier, std::string bomIdentifier) const;

 protected:
  virtual void _UpgradeFirmware(std::shared_ptr<ZqIoUtils::ArchiveReader> package, std::string fpgaPartName,
                                uint16_t componentMask, MvFlashEraseOption eraseOption) const;
  virtual void _WriteStaticConfiguration(std::shared_ptr<ZqIoUtils::ArchiveReader> archive,
                                         std::string articleIdentifier, std::string bomIdentifier, bool keepHostContext,
                                         bool anonymousHardware, std::string serialNumber, std::string articleNumber,
                                         std::string revisionNumber, uint16_t componentMask) const;

  // Data maps.
 public:
  virtual std::shared_ptr<StaticDataMap> CreateDefaultStaticDataMap() const;
  virtual std::shared_ptr<const StaticDataMap> GetStaticDataMap() const;
  virtual std::shared_ptr<const StaticDataMap> GetRawStaticDataMap() const;
  virtual void SetStaticDataMap(std::shared_ptr<const StaticDataMap> map, bool skipErase) const;
  virtual void VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const;
  virtual std::shared_ptr<DynamicDataMap> CreateDefaultDynamicDataMap() const;
  virtual std::shared_ptr<const DynamicDataMap> GetDynamicDataMap() const;
  virtual std::shared_ptr<const DynamicDataMap> GetRawDynamicDataMap() const;
  virtual void SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map, bool skipErase) const;
  virtual void VerifyDynamicDataMapOnDevice(std::shared_ptr<const DynamicDataMap> map) const;
  virtual std::shared_ptr<EepromDataMap> CreateDefaultEepromDataMap() const;
  virtual std::shared_ptr<const EepromDataMap> GetEepromDataMap() const;
  virtual std::shared_ptr<const EepromDataMap> GetRawEepromDataMap() const;
  virtual void SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const;
  virtual void VerifyEepromDataMapOnDevice(std::shared_ptr<const EepromDataMap> map) const;

 protected:
  virtual std::shared_ptr<StaticDataMap> _CreateDefaultStaticDataMap() const;
  virtual void _SetStaticDataMap(std::shared_ptr<const StaticDataMap> map, bool skipErase) const;
  virtual std::shared_ptr<const StaticDataMap> _GetStaticDataMap() const;
  virtual void _VerifyStaticDataMapOnDevice(std::shared_ptr<const StaticDataMap> map) const;
  virtual std::shared_ptr<DynamicDataMap> _CreateDefaultDynamicDataMap() const;
  virtual void _SetDynamicDataMap(std::shared_ptr<const DynamicDataMap> map, bool skipErase) const;
  virtual std::shared_ptr<const DynamicDataMap> _GetDynamicDataMap() const;
  virtual std::shared_ptr<const DynamicDataMap> _GetRawDynamicDataMap() const;
  virtual std::shared_ptr<EepromDataMap> _CreateDefaultEepromDataMap() const;
  virtual void _SetEepromDataMap(std::shared_ptr<const EepromDataMap> map) const;
  virtual std::shared_ptr<const EepromDataMap> _GetEepromDataMap() const;
  virtual std::shared_ptr<const EepromDataMap> _GetRawEepromDataMap() const;

  // Configuration sections in flash.
 public:
  virtual void SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual bool HasTaskConfig() const;
  virtual std::shared_ptr<ZqDataBlock> GetTaskConfig() const;
  virtual void SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual bool HasNodeMap() const;
  virtual std::shared_ptr<ZqDataBlock> GetNodeMap() const;
  virtual void SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual bool HasFpgaConfig() const;
  virtual std::shared_ptr<ZqDataBlock> GetFpgaConfig() const;
  virtual void SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual bool HasFpgaImage() const;
  virtual std::shared_ptr<ZqDataBlock> GetFpgaImage() const;
  virtual bool HasControllerImage() const;
  virtual std::shared_ptr<ZqDataBlock> GetControllerImage() const;

 protected:
  virtual void _SetRegisterMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void _SetTaskConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void _SetPartConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void _SetFpgaConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void _SetNodeMap(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;
  virtual void _SetDeviceConfig(std::shared_ptr<ZqDataBlock> data, bool skipErase) const;

  // Checksums, clock, USB speed and controller state.
 public:
  // CRC-32 of the flash bytes.
  virtual uint32_t ChecksumFlashRegion(uint32_t address, uint32_t length) const;
  // CRC-32 of the block, continued from seed.
  virtual uint32_t ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const;

 protected:
  virtual uint32_t _ChecksumFlashRegion(uint32_t address, uint32_t length) const;
  virtual uint32_t _ChecksumDataBlock(std::shared_ptr<ZqDataBlock> data, uint32_t seed) const;

 public:
  virtual void SetSpiClockSpeed(uint32_t frequencyHz) const;
  virtual void SetUsbSpeed(MvUsbSpeed speed) const;
  virtual MvUsbSpeed GetUsbSpeed() const;
  virtual void SwitchToState(MvControllerState state) const;
  virtual bool SupportsDeviceMocking() const;
  virtual void TriggerControllerBootSequenceRetry() const;

  // Registers.
  virtual bool SupportsRegisterAccessViaDataEndpoint() const;
  virtual std::shared_ptr<ZqDataBlock> ReadRegister(uint32_t address, uint32_t length) const;
  virtual void WriteRegister(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual bool HasRegisterUpdateLock() const;
  virtual void RegisterUpdateLock() const;
  virtual void RegisterUpdateUnlock() const;

 protected:
  virtual std::shared_ptr<ZqDataBlock> _ReadRegisterUsingControlEndpoint(uint32_t address, uint32_t length) const;
  virtual void _WriteRegisterUsingControlEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadRegisterUsingDataEndpoint(uint32_t address, uint32_t length) const;
  virtual void _WriteRegisterUsingDataEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;

  // Flash.
 public:
  virtual void EraseStaticFlashRegionContents() const;
  virtual void EraseDynamicFlashRegionContents() const;
  virtual void EraseFlashSector(uint16_t sector) const;
  virtual void EraseFlashBlock(uint32_t address) const;
  virtual void EraseFlashChip() const;
  // The flash status byte.
  virtual std::shared_ptr<ZqDataBlock> GetFlashStatus() const;
  // The 18-byte block-protection register.
  virtual std::shared_ptr<ZqDataBlock> ReadFlashProtection() const;
  virtual void ClearFlashProtection() const;
  virtual void AddFlashProtection(const unsigned char (*mask)[18]) const;
  virtual void FreezeFlashProtection() const;
  virtual bool SupportsFlashAccessViaDataEndpoint() const;
  virtual void WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromFlash(uint32_t address, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromFlashSecId(uint16_t offset, uint32_t length) const;

 protected:
  virtual void _AddFlashProtection(const unsigned char (*mask)[18]) const;
  virtual void _ClearFlashProtection() const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFlashProtection() const;
  virtual void _EraseStaticFlashRegionContents() const;
  virtual void _EraseDynamicFlashRegionContents() const;
  virtual void _EraseFlashSector(uint16_t sector) const;
  virtual void _EraseFlashBlock(uint32_t address) const;
  virtual void _WaitForFlashCompletion(uint32_t pollIntervalMicroseconds, uint32_t maxPolls) const;
  virtual void _WriteToFlash(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual void _WriteToFlashUsingControlEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlash(uint32_t address, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingControlEndpoint(uint32_t address, uint32_t length) const;
  virtual void _WriteToFlashUsingDataEndpoint(uint32_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromFlashUsingDataEndpoint(uint32_t address, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _GetFlashStatus() const;
  virtual std::shared_ptr<ZqDataBlock> _GetFlashStatusUsingControlEndpoint() const;
  virtual std::shared_ptr<ZqDataBlock> _GetFlashStatusUsingDataEndpoint() const;

  // EEPROM.
 public:
  virtual void WriteToEeprom(uint16_t address, std::shared_ptr<ZqDataBlock> data) const;
  // With 0 attempts nothing is written and nothing fails.
  virtual void WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromEeprom(uint16_t address, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromEepromIdPage(uint16_t offset, uint32_t length) const;
  virtual void EraseEepromBytes(uint16_t address, uint32_t count) const;
  virtual void EraseEepromChip() const;

 protected:
  virtual void _WriteToEeprom(uint16_t address, std::shared_ptr<ZqDataBlock> data) const;
  virtual void _WriteToEepromWithRetries(uint16_t address, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromEeprom(uint16_t address, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromEepromIdPage(uint16_t offset, uint32_t length) const;
  virtual void _EraseEepromBytes(uint16_t address, uint32_t count) const;

  // I2C bus.
 public:
  virtual void WriteToI2cBus(std::shared_ptr<ZqDataBlock> command, std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromI2cBus(std::shared_ptr<ZqDataBlock> command, uint8_t writeLength,
                                                      uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> ReadFromI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                                       MvDeviceAddressSize addressSize, uint16_t length);
  virtual void WriteToI2cBus2(uint8_t deviceAddress, uint16_t registerAddress, MvDeviceAddressSize addressSize,
                              std::shared_ptr<ZqDataBlock> data) const;

 protected:
  virtual void _WriteToI2cBus(std::shared_ptr<ZqDataBlock> command, std::shared_ptr<ZqDataBlock> data) const;
  virtual void _WriteToI2cBusUsingControlEndpoint(std::shared_ptr<ZqDataBlock> command,
                                                  std::shared_ptr<ZqDataBlock> data) const;
  virtual void _WriteToI2cBusUsingDataEndpoint(std::shared_ptr<ZqDataBlock> command,
                                               std::shared_ptr<ZqDataBlock> data) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromI2cBus(uint16_t transaction, std::shared_ptr<ZqDataBlock> command,
                                                       uint8_t writeLength, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromI2cBusUsingControlEndpoint(uint16_t transaction,
                                                                           std::shared_ptr<ZqDataBlock> command,
                                                                           uint8_t writeLength, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromI2cBusUsingDataEndpoint(uint16_t transaction,
                                                                        std::shared_ptr<ZqDataBlock> command,
                                                                        uint8_t writeLength, uint32_t length) const;
  virtual std::shared_ptr<ZqDataBlock> _ReadFromI2cBus2(uint8_t deviceAddress, uint16_t registerAddress,
                                                        MvDeviceAddressSize addressSize, uint16_t length);
  virtual void _WriteToI2cBus2(uint8_t deviceAddress, uint16_t registerAddress, MvDeviceAddressSize addressSize,
                               std::shared_ptr<ZqDataBlock> data) const;

  // Controller and FPGA images.
 public:
  virtual void WriteFpgaImageToRam(MvFpgaImage image);
  virtual void WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const;
  virtual bool SupportsWritingFpgaImageToRam() const;
  virtual void WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image, bool skipErase) const;
  virtual void InvalidateCurrentControllerBootImage() const;

 protected:
  virtual void _WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const;
  virtual void _WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image, bool skipErase) const;
  virtual void _InvalidateCurrentControllerBootImage() const;

  // Tasks, raw streaming and diagnostics.
 public:
  virtual std::vector<uint16_t> GetTaskList() const;
  // The device's 6-byte task record.
  virtual std::shared_ptr<ZqDataBlock> GetTask(uint16_t taskId) const;
  virtual std::vector<uint16_t> GetTaskDataList() const;
  // The 9-byte task data record.
  virtual std::shared_ptr<ZqDataBlock> GetTaskData(uint16_t taskId) const;
  virtual void TriggerBootSequence() const;
  virtual void WriteCustomTask(uint16_t part, uint16_t instance, uint16_t operation,
                               std::shared_ptr<ZqDataBlock> data) const;

 protected:
  virtual std::vector<uint16_t> _GetTaskList() const;
  virtual std::shared_ptr<ZqDataBlock> _GetTask(uint16_t taskId) const;
  virtual void _WriteCustomTask(uint16_t part, uint16_t instance, uint16_t operation,
                                std::shared_ptr<ZqDataBlock> data) const;

 public:
  // Captures the raw stream of the endpoint into the file at path until StopRawStreaming or the
  // destruction of this device; messages reach the callback on the capture threads. Not gated.
  virtual void StartRawStreaming(uint8_t endpoint, bool isochronous, std::string path,
                                 std::function<void(std::string)> messageCallback, uint8_t messageFlags);
  // Not gated.
  virtual void StopRawStreaming();
  virtual bool SupportsProtoAutoExposureCalculation() const;
  // 6 bytes.
  virtual std::shared_ptr<ZqDataBlock> GetProtoAutoExposureCalculations() const;
  virtual MvDebugStatus GetDebugStatus() const;
  virtual std::vector<MvDebugLogEntry> GetDebugLog(bool full) const;
  // 3 bytes.
  virtual std::shared_ptr<ZqDataBlock> GetFlashJedecId() const;
  virtual MvDeviceUsbBootStatistics GetDeviceUsbBootLogStatistics() const;

 protected:
  virtual MvDebugStatus _GetDebugStatus() const;
  // Reaches the device's public GetDebugLog, so it passes the device's own gate.
  virtual std::vector<MvDebugLogEntry> _GetDebugLog(bool full) const;

  // Production log, node list, FPGA register list, flash security ID and EEPROM ID page.
 public:
  virtual void AddProductionLogEntry(ZqTimestamp time, std::string text) const;
  virtual std::map<ZqTimestamp, std::string> GetProductionLog() const;
  // Every stored record that parses, in stored order: records of the same time are all kept
  // (GetProductionLog keeps the last of them).
  virtual std::vector<std::pair<ZqTimestamp, std::string>> GetProductionLogRecords() const;
  virtual bool HasDeviceNodeList() const;
  virtual std::vector<MvDeviceNode> GetDeviceNodeList() const;
  virtual bool HasFpgaRegisterList() const;
  virtual MvFpgaRegisterList GetFpgaRegisterList() const;
  virtual void WriteToFlashSecId(uint32_t offset, std::shared_ptr<ZqDataBlock> data) const;
  virtual void WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const;
  virtual void WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const;
  virtual void EraseEepromIdPageBytes(uint16_t offset, uint32_t count) const;
  virtual void LockEepromIdPage() const;
  virtual void UnlockEepromIdPage() const;

 protected:
  virtual void _WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) const;
  virtual void _WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data, uint8_t attempts) const;
  virtual void _LockEepromIdPage() const;
  virtual void _UnlockEepromIdPage() const;

 protected:
  // Keeps the device; checks nothing (the generation constructors do).
  explicit ZqMorvaneProductionDevice(std::shared_ptr<ZqMorvaneDevice> device);

  // A firmware package of this version or newer must carry a hash list.
  const ZqVersion& GetHashListThreshold() const { return hashListThreshold_; }

 private:
  std::shared_ptr<ZqMorvaneProductionDeviceImpl> impl_;
  const ZqVersion hashListThreshold_;
};
