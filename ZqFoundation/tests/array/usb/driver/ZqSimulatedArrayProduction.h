#pragma once

// The simulated array controller's answers to the production requests: programming and erasing
// the flash, its status byte, its 18-byte block-protection register, its security ID, its JEDEC
// id and the SPI clock; the EEPROM identification page with its lock; the FPGA registers; and
// the I2C bus. The controller (ZqSimulatedArrayController.h) holds the state below as its member
// `production`; InstallProduction needs the requests, runtime and 1.2-1.5 areas installed first.
//
// Memories. The flash and the EEPROM are those of the requests area (`requests.flash`,
// `requests.eeprom`), so the flash reads of 0xC2 and runtime id 10 and the EEPROM requests see
// what this area writes. Programming only clears bits, as on the real chip: bytes written over
// bytes that are not erased read as the AND of both. Erasing sets 0xFF: a sector is 4096 bytes;
// a block erase erases the whole erase block holding the address (8 KiB at 0x000000-0x007FFF
// and 0x7F8000-0x7FFFFF, 32 KiB at 0x008000 and 0x7F0000, 64 KiB elsewhere). The security ID is
// 2048 bytes (bytes 0-63 a factory id, the rest erased) and is program-only too. The ID page is
// 128 bytes. Registers are a sparse 24-bit byte space that reads 0 where nothing was written.
// I2C devices are 64 KiB register spaces by their write-form address, created as zeros on first
// use; a write's command is the device address then the register address (big-endian); a read
// set-up's first `writeLength` bytes address the register, the next byte is the read-form
// address, and with a write length of 0 the read goes on where the device's pointer stands.
// Device 0xA0 reads the EEPROM and 0xB0 the ID page; writes to them are refused.
//
// Block protection. The register bytes come in the order the host reads them; a set bit
// write-protects one erase block. Bytes 0 and 1 hold the 8 KiB blocks, the top four in byte 0,
// the bottom four in byte 1, block k (from the lower address) at bit 2k (bits 2k+1 are kept but
// protect nothing). Byte 2 bit 7 is the top 32 KiB block, bit 6 the bottom one. The 64 KiB block
// at j x 0x10000 (j = 1..126) is register bit n = j - 1, counted from bit 0 of byte 17 upwards
// (byte 17 - n / 8, bit n % 8). An erase or write touching a protected block is refused and
// changes nothing: over endpoint 0 it stalls, over the data endpoint it is dropped; a chip erase
// is refused while any block is protected. After the freeze request the status reports bit 4 and
// the clear and add requests are acknowledged but change nothing, until `SetFrozen(false)`.
// The add request writes the 18 bytes it carries as the whole register (the host merges).
//
// Busy. After each program or erase the next `busyStatusReads` status reads (0xC5 or runtime
// id 28) report bit 0; `stuckBusy` keeps it set for good. The status byte is bit 0 busy, bit 4
// frozen, OR `statusOtherBits`.
//
// Requests, endpoint 0 (a wrong direction, a place outside the memory or a chunk over 4096
// bytes stalls and changes nothing):
//   0xBA out  SPI clock: wValue/wIndex the low/high half of the frequency
//   0xC5 in   status byte (1)        0xC6 in  JEDEC id (3)
//   0xC4 out  sector erase, wIndex the sector    0xCF out block erase, wValue/wIndex the address
//   0xCE out  chip erase             0xC0 out program, wValue/wIndex the address, the chunk
//   0xC9 in   protection (18)        0xC7 out clear protection    0xCA out protection (18)
//   0xC8 out  freeze protection      0xCB in  security ID at wValue   0xCC out program it
//   0xB5 in   registers, wValue/wIndex the address       0xB6 out write them
//   0xD3 in   ID page at wValue      0xD2 out write it (moves 0 bytes while locked)
//   0xD4 out  lock ID page           0xD5 out unlock it
//   0xD8 out  I2C write: wValue the number of command bytes, command then data
//   0xDA out  I2C read set-up: wValue the transaction, wIndex the write length, the command
//   0xD9 in   I2C read of the transaction in wValue (stalls without its set-up)
// Runtime data (a read that cannot be served replies no bytes; a refused write is dropped):
//   10 write  program the flash at the offset      12 read/write registers at the offset
//   28 read   status byte                          38 write I2C read set-up, offset
//   transaction << 16 | write length              40 write I2C write, offset the number of
//   command bytes; 40 read the I2C read of the transaction in the offset.
// Reads longer than the runtime buffer of the API version in `version` (2048 bytes, 4096 from
// API 1.9) reply no bytes.
//
// Fault injection: `ForceResult(code, result, times)` answers the next `times` requests with that
// code with `result` (bytes moved, or a negative libusb code) without acting on them; the
// transfer faults of ZqSimulatedUsbDevice apply as everywhere.
//
// The event log (`Events`) records what reached the flash, ID page, registers and I2C bus, in
// order and with the road it came by, refused requests included (forced ones are not). Fields
// by kind: FlashWrite address/size of the chunk; SectorErase address = the sector; BlockErase
// address as named; SecurityIdWrite and IdPageWrite the offset and size; SpiClock address = the
// frequency; RegisterWrite address/size; I2cWrite address = the number of command bytes, bytes =
// command then data; I2cReadSetUp address = the transaction, size = the write length, bytes =
// the command; I2cRead address = the transaction, size = the length. The accessors take the
// locks; the handlers may run on several threads.

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "array/usb/driver/ZqSimulatedArrayRequests.h"

struct SimulatedArrayProductionState {
  enum class Road { Control, Data };
  enum class Kind {
    FlashWrite,
    SectorErase,
    BlockErase,
    ChipErase,
    ProtectionClear,
    ProtectionAdd,
    ProtectionFreeze,
    SecurityIdWrite,
    SpiClock,
    IdPageWrite,
    IdPageLock,
    IdPageUnlock,
    RegisterWrite,
    I2cWrite,
    I2cReadSetUp,
    I2cRead,
  };
  struct Event {
    Kind kind;
    Road road = Road::Control;
    uint32_t address = 0;
    uint32_t size = 0;
    bool refused = false;
    std::vector<uint8_t> bytes;
  };
  using Protection = std::array<uint8_t, 18>;

  static constexpr uint8_t kSpiClockRequest = 0xBA;
  static constexpr uint8_t kFlashStatusRequest = 0xC5;
  static constexpr uint8_t kJedecIdRequest = 0xC6;
  static constexpr uint8_t kSectorEraseRequest = 0xC4;
  static constexpr uint8_t kBlockEraseRequest = 0xCF;
  static constexpr uint8_t kChipEraseRequest = 0xCE;
  static constexpr uint8_t kFlashWriteRequest = 0xC0;
  static constexpr uint8_t kProtectionReadRequest = 0xC9;
  static constexpr uint8_t kProtectionClearRequest = 0xC7;
  static constexpr uint8_t kProtectionAddRequest = 0xCA;
  static constexpr uint8_t kProtectionFreezeRequest = 0xC8;
  static constexpr uint8_t kSecurityIdReadRequest = 0xCB;
  static constexpr uint8_t kSecurityIdWriteRequest = 0xCC;
  static constexpr uint8_t kRegisterReadRequest = 0xB5;
  static constexpr uint8_t kRegisterWriteRequest = 0xB6;
  static constexpr uint8_t kIdPageReadRequest = 0xD3;
  static constexpr uint8_t kIdPageWriteRequest = 0xD2;
  static constexpr uint8_t kIdPageLockRequest = 0xD4;
  static constexpr uint8_t kIdPageUnlockRequest = 0xD5;
  static constexpr uint8_t kI2cWriteRequest = 0xD8;
  static constexpr uint8_t kI2cReadRequest = 0xD9;
  static constexpr uint8_t kI2cReadSetUpRequest = 0xDA;

  static constexpr uint16_t kFlashId = 10;
  static constexpr uint16_t kRegisterId = 12;
  static constexpr uint16_t kFlashStatusId = 28;
  static constexpr uint16_t kI2cReadSetUpId = 38;
  static constexpr uint16_t kI2cDataId = 40;

  static constexpr std::size_t kFlashBytes = 0x800000;
  static constexpr std::size_t kSectorBytes = 4096;
  static constexpr std::size_t kSecurityIdBytes = 2048;
  static constexpr std::size_t kIdPageBytes = 128;
  static constexpr std::size_t kRegisterSpace = 0x1000000;
  static constexpr std::size_t kI2cDeviceBytes = 0x10000;
  static constexpr std::size_t kMaxChunkBytes = 4096;
  static constexpr uint8_t kEepromDevice = 0xA0;
  static constexpr uint8_t kIdPageDevice = 0xB0;
  static constexpr uint8_t kBusyBit = 0x01;
  static constexpr uint8_t kFrozenBit = 0x10;

  static constexpr std::size_t RuntimeBufferBytes(uint8_t apiMinor) { return apiMinor >= 9 ? 4096 : 2048; }

  // The erase block that holds `address`: its start and size.
  static std::pair<uint32_t, uint32_t> EraseBlock(uint32_t address) {
    if (address < 0x8000) return {address & ~0x1FFFu, 0x2000};
    if (address < 0x10000) return {0x8000, 0x8000};
    if (address >= 0x7F8000) return {address & ~0x1FFFu, 0x2000};
    if (address >= 0x7F0000) return {0x7F0000, 0x8000};
    return {address & ~0xFFFFu, 0x10000};
  }
  // The protection bit (byte, bit) of the erase block starting at `start`.
  static std::pair<int, int> ProtectionBit(uint32_t start) {
    if (start < 0x8000) return {1, 2 * static_cast<int>(start / 0x2000)};
    if (start == 0x8000) return {2, 6};
    if (start >= 0x7F8000) return {0, 2 * static_cast<int>((start - 0x7F8000) / 0x2000)};
    if (start == 0x7F0000) return {2, 7};
    const int n = static_cast<int>(start / 0x10000) - 1;
    return {17 - n / 8, n % 8};
  }

  SimulatedArrayProductionState() {
    for (std::size_t i = 0; i < 64; ++i) securityId[i] = static_cast<uint8_t>(0x5A ^ (i * 13));
  }

  // --- Accessors for tests ---

  std::vector<uint8_t> Flash(uint32_t address, std::size_t length) const {
    std::lock_guard<std::mutex> lock(Memories().mutex);
    const auto& flash = Memories().flash;
    return {flash.begin() + address, flash.begin() + static_cast<std::ptrdiff_t>(address + length)};
  }
  // Puts bytes into the flash as they are (no protection, no AND).
  void SetFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(Memories().mutex);
    std::copy(bytes.begin(), bytes.end(), Memories().flash.begin() + address);
  }
  std::vector<uint8_t> Eeprom(uint16_t address, std::size_t length) const {
    std::lock_guard<std::mutex> lock(Memories().mutex);
    const auto& eeprom = Memories().eeprom;
    return {eeprom.begin() + address, eeprom.begin() + static_cast<std::ptrdiff_t>(address + length)};
  }
  void SetEeprom(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(Memories().mutex);
    std::copy(bytes.begin(), bytes.end(), Memories().eeprom.begin() + address);
  }
  std::vector<uint8_t> IdPage() const {
    std::lock_guard<std::mutex> lock(mutex);
    return idPage;
  }
  void SetIdPage(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.resize(kIdPageBytes, 0xFF);
    idPage = std::move(bytes);
  }
  bool IdPageLocked() const {
    std::lock_guard<std::mutex> lock(mutex);
    return idPageLocked;
  }
  void SetIdPageLocked(bool locked) {
    std::lock_guard<std::mutex> lock(mutex);
    idPageLocked = locked;
  }
  std::vector<uint8_t> SecurityId() const {
    std::lock_guard<std::mutex> lock(mutex);
    return securityId;
  }
  Protection GetProtection() const {
    std::lock_guard<std::mutex> lock(mutex);
    return protection;
  }
  void SetProtection(const Protection& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    protection = bytes;
  }
  // Sets the protection bit of the erase block holding `address`.
  void ProtectBlockAt(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto [byte, bit] = ProtectionBit(EraseBlock(address).first);
    protection[static_cast<std::size_t>(byte)] |= static_cast<uint8_t>(1u << bit);
  }
  bool Frozen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return frozen;
  }
  void SetFrozen(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    frozen = value;
  }
  void SetBusy(uint32_t statusReads, bool stuck = false) {
    std::lock_guard<std::mutex> lock(mutex);
    busyStatusReads = statusReads;
    stuckBusy = stuck;
  }
  void SetJedecId(std::array<uint8_t, 3> id) {
    std::lock_guard<std::mutex> lock(mutex);
    jedecId = id;
  }
  uint32_t SpiClockHz() const {
    std::lock_guard<std::mutex> lock(mutex);
    return spiClockHz;
  }
  std::vector<uint8_t> Registers(uint32_t address, std::size_t length) const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint8_t> bytes(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
      auto found = registers.find(static_cast<uint32_t>(address + i));
      if (found != registers.end()) bytes[i] = found->second;
    }
    return bytes;
  }
  void SetRegisters(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < bytes.size(); ++i) registers[static_cast<uint32_t>(address + i)] = bytes[i];
  }
  // The register space of an I2C device by its write-form address (not 0xA0 or 0xB0).
  std::vector<uint8_t> I2cDevice(uint8_t address) {
    std::lock_guard<std::mutex> lock(mutex);
    return Device(address);
  }
  void SetI2cBytes(uint8_t address, uint16_t at, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& device = Device(address);
    for (std::size_t i = 0; i < bytes.size(); ++i) device[(at + i) % kI2cDeviceBytes] = bytes[i];
  }
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
  std::vector<Event> Events(Kind kind) const {
    std::vector<Event> found;
    for (auto& event : Events()) {
      if (event.kind == kind) found.push_back(event);
    }
    return found;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex);
    events.clear();
  }
  // The next `times` requests with this code are answered with `result` and not acted on.
  void ForceResult(uint8_t code, int result, uint32_t times = UINT32_MAX) {
    std::lock_guard<std::mutex> lock(mutex);
    forcedResults[code] = {result, times};
  }

  // --- The state; `mutex` guards it (with the requests area's mutex for the memories) ---

  Protection protection{};
  bool frozen = false;
  uint32_t busyStatusReads = 0;
  bool stuckBusy = false;
  uint8_t statusOtherBits = 0;
  std::array<uint8_t, 3> jedecId{0xBF, 0x26, 0x43};
  uint32_t spiClockHz = 0;
  std::vector<uint8_t> securityId = std::vector<uint8_t>(kSecurityIdBytes, 0xFF);
  std::vector<uint8_t> idPage = std::vector<uint8_t>(kIdPageBytes, 0xFF);
  bool idPageLocked = false;
  std::map<uint32_t, uint8_t> registers;
  std::map<uint8_t, std::vector<uint8_t>> i2cDevices;
  std::map<uint8_t, uint16_t> i2cPointers;
  // Read set-ups waiting for their read, by transaction: the device and the register.
  std::map<uint16_t, std::pair<uint8_t, uint16_t>> pendingI2cReads;
  std::vector<Event> events;
  std::map<uint8_t, std::pair<int, uint32_t>> forcedResults;
  mutable std::mutex mutex;

  // --- Used by the handlers (the caller holds both locks) ---

  void Attach(SimulatedArrayRequestsState& memories) { memories_ = &memories; }
  SimulatedArrayRequestsState& Memories() const { return *memories_; }

  std::optional<int> TakeForced(uint8_t code) {
    auto found = forcedResults.find(code);
    if (found == forcedResults.end()) return std::nullopt;
    const int result = found->second.first;
    if (--found->second.second == 0) forcedResults.erase(found);
    return result;
  }
  void Record(Kind kind, Road road, uint32_t address, uint32_t size, bool refused, std::vector<uint8_t> bytes = {}) {
    events.push_back({kind, road, address, size, refused, std::move(bytes)});
  }
  void StartOperation() { pendingBusyReads_ = busyStatusReads; }
  uint8_t ReadStatus() {
    bool busy = stuckBusy;
    if (pendingBusyReads_ > 0) {
      --pendingBusyReads_;
      busy = true;
    }
    return static_cast<uint8_t>(statusOtherBits | (busy ? kBusyBit : 0) | (frozen ? kFrozenBit : 0));
  }
  bool AnyBlockProtected(uint32_t begin, uint32_t end) const {
    for (uint32_t at = begin; at < end;) {
      const auto [start, size] = EraseBlock(at);
      const auto [byte, bit] = ProtectionBit(start);
      if (protection[static_cast<std::size_t>(byte)] & (1u << bit)) return true;
      at = start + size;
    }
    return false;
  }
  bool AnyProtection() const {
    for (std::size_t i = 0; i < protection.size(); ++i) {
      const uint8_t writeBits = i < 2 ? 0x55 : 0xFF;
      if (protection[i] & writeBits) return true;
    }
    return false;
  }
  // Programs the flash; false (nothing changed) when out of bounds or protected.
  bool Program(Road road, uint32_t address, const uint8_t* bytes, std::size_t size) {
    const bool refused =
        address + size > kFlashBytes || (size > 0 && AnyBlockProtected(address, address + static_cast<uint32_t>(size)));
    Record(Kind::FlashWrite, road, address, static_cast<uint32_t>(size), refused);
    if (refused) return false;
    auto& flash = Memories().flash;
    for (std::size_t i = 0; i < size; ++i) flash[address + i] &= bytes[i];
    StartOperation();
    return true;
  }
  bool Erase(Kind kind, uint32_t named, uint32_t begin, uint32_t size) {
    const bool refused = begin + size > kFlashBytes || AnyBlockProtected(begin, begin + size);
    Record(kind, Road::Control, named, size, refused);
    if (refused) return false;
    Memories().flash.Erase(begin, size);
    StartOperation();
    return true;
  }
  std::vector<uint8_t>& Device(uint8_t address) {
    auto& device = i2cDevices[address];
    if (device.empty()) device.assign(kI2cDeviceBytes, 0);
    return device;
  }
  static uint32_t BigEndian(const uint8_t* bytes, std::size_t count) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
  }
  // An I2C write; false when refused.
  bool I2cWrite(Road road, const uint8_t* bytes, std::size_t size, uint16_t commandBytes) {
    std::vector<uint8_t> all(bytes, bytes + size);
    const bool refused = commandBytes == 0 || commandBytes > 8 || commandBytes > size || (bytes[0] & 1) != 0 ||
                         bytes[0] == kEepromDevice || bytes[0] == kIdPageDevice;
    Record(Kind::I2cWrite, road, commandBytes, static_cast<uint32_t>(size), refused, std::move(all));
    if (refused) return false;
    auto& device = Device(bytes[0]);
    uint32_t at = BigEndian(bytes + 1, commandBytes - 1u) % kI2cDeviceBytes;
    for (std::size_t i = commandBytes; i < size; ++i) {
      device[at] = bytes[i];
      at = (at + 1) % kI2cDeviceBytes;
    }
    i2cPointers[bytes[0]] = static_cast<uint16_t>(at);
    return true;
  }
  bool I2cReadSetUp(Road road, uint16_t transaction, uint16_t writeLength, const uint8_t* bytes, std::size_t size) {
    std::vector<uint8_t> command(bytes, bytes + size);
    bool refused = size == 0 || size > 8 || writeLength > size;
    uint8_t device = 0;
    uint16_t reg = 0;
    if (!refused && writeLength == 0) {
      device = static_cast<uint8_t>(bytes[0] & ~1u);
      refused = (bytes[0] & 1) == 0;
      reg = i2cPointers[device];
    } else if (!refused) {
      device = bytes[0];
      refused = (device & 1) != 0 || (writeLength < size && bytes[writeLength] != (device | 1));
      reg = static_cast<uint16_t>(BigEndian(bytes + 1, writeLength - 1u));
    }
    Record(Kind::I2cReadSetUp, road, transaction, writeLength, refused, std::move(command));
    if (!refused) pendingI2cReads[transaction] = {device, reg};
    return !refused;
  }
  // The reply of the read with this transaction; nothing without its set-up.
  std::optional<std::vector<uint8_t>> I2cRead(Road road, uint16_t transaction, std::size_t length) {
    auto found = pendingI2cReads.find(transaction);
    Record(Kind::I2cRead, road, transaction, static_cast<uint32_t>(length), found == pendingI2cReads.end());
    if (found == pendingI2cReads.end()) return std::nullopt;
    const auto [device, reg] = found->second;
    pendingI2cReads.erase(found);
    std::vector<uint8_t> reply(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
      if (device == kEepromDevice) {
        reply[i] = Memories().eeprom[(reg + i) % Memories().eeprom.size()];
      } else if (device == kIdPageDevice) {
        reply[i] = idPage[(reg + i) % kIdPageBytes];
      } else {
        reply[i] = Device(device)[(reg + i) % kI2cDeviceBytes];
      }
    }
    i2cPointers[device] = static_cast<uint16_t>((reg + length) % kI2cDeviceBytes);
    return reply;
  }

 private:
  uint32_t pendingBusyReads_ = 0;
  SimulatedArrayRequestsState* memories_ = nullptr;
};

// Installs this area's handlers on a controller (a ZqSimulatedArrayController, or a class
// derived from it) whose requests, runtime and 1.2-1.5 areas are installed.
template <typename Controller>
void InstallProduction(Controller& controller) {
  using State = SimulatedArrayProductionState;
  using Request = typename Controller::VendorRequest;
  using Bytes = std::vector<uint8_t>;
  using Road = State::Road;
  using Kind = State::Kind;
  constexpr uint8_t kIn = 0xC0;
  constexpr uint8_t kOut = 0x40;
  static constexpr int kStall = LIBUSB_ERROR_PIPE;
  State& state = controller.production;
  state.Attach(controller.requests);
  auto& runtime = controller.runtime;

  // Every handler runs with both locks held, after the direction test and a forced result.
  auto on = [&controller, &state](uint8_t code, uint8_t direction, auto answer) {
    controller.OnVendorRequest(code, [&state, code, direction, answer](const Request& request, unsigned char* data) {
      if (request.requestType != direction) return static_cast<int>(LIBUSB_ERROR_PIPE);
      std::scoped_lock lock(state.mutex, state.Memories().mutex);
      if (auto forced = state.TakeForced(code)) return *forced;
      return static_cast<int>(answer(request, data));
    });
  };
  auto address32 = [](const Request& request) { return request.value | (static_cast<uint32_t>(request.index) << 16); };

  on(State::kSpiClockRequest, kOut, [&state, address32](const Request& request, unsigned char*) {
    if (request.length != 0) return kStall;
    state.spiClockHz = address32(request);
    state.Record(Kind::SpiClock, Road::Control, state.spiClockHz, 0, false);
    return 0;
  });
  on(State::kFlashStatusRequest, kIn, [&state](const Request& request, unsigned char* data) {
    if (request.length != 1) return kStall;
    data[0] = state.ReadStatus();
    return 1;
  });
  on(State::kJedecIdRequest, kIn, [&state](const Request& request, unsigned char* data) {
    const std::size_t count = std::min<std::size_t>(request.length, state.jedecId.size());
    if (count > 0) std::memcpy(data, state.jedecId.data(), count);
    return static_cast<int>(count);
  });
  on(State::kSectorEraseRequest, kOut, [&state](const Request& request, unsigned char*) {
    if (request.length != 0 || request.value != 0) return kStall;
    const uint32_t sector = request.index;
    if (sector >= State::kFlashBytes / State::kSectorBytes) return kStall;
    return state.Erase(Kind::SectorErase, sector, static_cast<uint32_t>(sector * State::kSectorBytes),
                       State::kSectorBytes)
               ? 0
               : kStall;
  });
  on(State::kBlockEraseRequest, kOut, [&state, address32](const Request& request, unsigned char*) {
    const uint32_t address = address32(request);
    if (request.length != 0 || address >= State::kFlashBytes) return kStall;
    const auto [start, size] = State::EraseBlock(address);
    return state.Erase(Kind::BlockErase, address, start, size) ? 0 : kStall;
  });
  on(State::kChipEraseRequest, kOut, [&state](const Request& request, unsigned char*) {
    if (request.length != 0 || request.value != 0 || request.index != 0) return kStall;
    const bool refused = state.AnyProtection();
    state.Record(Kind::ChipErase, Road::Control, 0, static_cast<uint32_t>(State::kFlashBytes), refused);
    if (refused) return kStall;
    state.Memories().flash.Erase();
    state.StartOperation();
    return 0;
  });
  on(State::kFlashWriteRequest, kOut, [&state, address32](const Request& request, unsigned char* data) {
    if (request.length > State::kMaxChunkBytes) return kStall;
    return state.Program(Road::Control, address32(request), data, request.length) ? static_cast<int>(request.length)
                                                                                  : kStall;
  });
  on(State::kProtectionReadRequest, kIn, [&state](const Request& request, unsigned char* data) {
    const std::size_t count = std::min<std::size_t>(request.length, state.protection.size());
    if (count > 0) std::memcpy(data, state.protection.data(), count);
    return static_cast<int>(count);
  });
  on(State::kProtectionClearRequest, kOut, [&state](const Request& request, unsigned char*) {
    if (request.length != 0) return kStall;
    state.Record(Kind::ProtectionClear, Road::Control, 0, 0, state.frozen);
    if (!state.frozen) state.protection.fill(0);
    return 0;
  });
  on(State::kProtectionAddRequest, kOut, [&state](const Request& request, unsigned char* data) {
    if (request.length != state.protection.size()) return kStall;
    state.Record(Kind::ProtectionAdd, Road::Control, 0, request.length, state.frozen,
                 Bytes(data, data + request.length));
    if (!state.frozen) std::memcpy(state.protection.data(), data, state.protection.size());
    return static_cast<int>(request.length);
  });
  on(State::kProtectionFreezeRequest, kOut, [&state](const Request& request, unsigned char*) {
    if (request.length != 0) return kStall;
    state.Record(Kind::ProtectionFreeze, Road::Control, 0, 0, false);
    state.frozen = true;
    return 0;
  });
  on(State::kSecurityIdReadRequest, kIn, [&state](const Request& request, unsigned char* data) {
    if (request.index != 0 || request.value + std::size_t{request.length} > State::kSecurityIdBytes) return kStall;
    if (request.length > 0) std::memcpy(data, state.securityId.data() + request.value, request.length);
    return static_cast<int>(request.length);
  });
  on(State::kSecurityIdWriteRequest, kOut, [&state](const Request& request, unsigned char* data) {
    const bool refused = request.index != 0 || request.value + std::size_t{request.length} > State::kSecurityIdBytes;
    state.Record(Kind::SecurityIdWrite, Road::Control, request.value, request.length, refused);
    if (refused) return kStall;
    for (std::size_t i = 0; i < request.length; ++i) state.securityId[request.value + i] &= data[i];
    state.StartOperation();
    return static_cast<int>(request.length);
  });
  on(State::kRegisterReadRequest, kIn, [&state, address32](const Request& request, unsigned char* data) {
    const uint32_t address = address32(request);
    if (request.length > State::kMaxChunkBytes || address + std::size_t{request.length} > State::kRegisterSpace) {
      return kStall;
    }
    for (std::size_t i = 0; i < request.length; ++i) {
      auto found = state.registers.find(static_cast<uint32_t>(address + i));
      data[i] = found == state.registers.end() ? 0 : found->second;
    }
    return static_cast<int>(request.length);
  });
  on(State::kRegisterWriteRequest, kOut, [&state, address32](const Request& request, unsigned char* data) {
    const uint32_t address = address32(request);
    const bool refused =
        request.length > State::kMaxChunkBytes || address + std::size_t{request.length} > State::kRegisterSpace;
    state.Record(Kind::RegisterWrite, Road::Control, address, request.length, refused);
    if (refused) return kStall;
    for (std::size_t i = 0; i < request.length; ++i) state.registers[static_cast<uint32_t>(address + i)] = data[i];
    return static_cast<int>(request.length);
  });
  on(State::kIdPageReadRequest, kIn, [&state](const Request& request, unsigned char* data) {
    if (request.index != 0 || request.value + std::size_t{request.length} > State::kIdPageBytes) return kStall;
    if (request.length > 0) std::memcpy(data, state.idPage.data() + request.value, request.length);
    return static_cast<int>(request.length);
  });
  on(State::kIdPageWriteRequest, kOut, [&state](const Request& request, unsigned char* data) {
    const bool outside = request.index != 0 || request.value + std::size_t{request.length} > State::kIdPageBytes;
    state.Record(Kind::IdPageWrite, Road::Control, request.value, request.length, outside || state.idPageLocked);
    if (outside) return kStall;
    if (state.idPageLocked) return 0;
    if (request.length > 0) std::memcpy(state.idPage.data() + request.value, data, request.length);
    return static_cast<int>(request.length);
  });
  for (const bool lock : {true, false}) {
    on(lock ? State::kIdPageLockRequest : State::kIdPageUnlockRequest, kOut,
       [&state, lock](const Request& request, unsigned char*) {
         if (request.length != 0) return kStall;
         state.Record(lock ? Kind::IdPageLock : Kind::IdPageUnlock, Road::Control, 0, 0, false);
         state.idPageLocked = lock;
         return 0;
       });
  }
  on(State::kI2cWriteRequest, kOut, [&state](const Request& request, unsigned char* data) {
    if (request.index != 0 || request.length > State::kMaxChunkBytes) return kStall;
    return state.I2cWrite(Road::Control, data, request.length, request.value) ? static_cast<int>(request.length)
                                                                              : kStall;
  });
  on(State::kI2cReadSetUpRequest, kOut, [&state](const Request& request, unsigned char* data) {
    return state.I2cReadSetUp(Road::Control, request.value, request.index, data, request.length)
               ? static_cast<int>(request.length)
               : kStall;
  });
  on(State::kI2cReadRequest, kIn, [&state](const Request& request, unsigned char* data) {
    if (request.index != 0 || request.length > State::kMaxChunkBytes) return kStall;
    auto reply = state.I2cRead(Road::Control, request.value, request.length);
    if (!reply) return kStall;
    if (!reply->empty()) std::memcpy(data, reply->data(), reply->size());
    return static_cast<int>(reply->size());
  });

  // Runtime data: the same state, with both locks.
  auto fits = [&controller](uint16_t length) {
    return length <= State::RuntimeBufferBytes(controller.version.apiMinor);
  };
  runtime.OnWrite(State::kFlashId, [&state](uint32_t offset, const Bytes& payload) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    state.Program(Road::Data, offset, payload.data(), payload.size());
  });
  runtime.OnRead(State::kFlashStatusId, [&state](uint32_t, uint16_t length) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    Bytes reply(length, 0);
    if (length > 0) reply[0] = state.ReadStatus();
    return reply;
  });
  runtime.OnRead(State::kRegisterId, [&state, fits](uint32_t offset, uint16_t length) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    if (!fits(length) || offset + std::size_t{length} > State::kRegisterSpace) return Bytes();
    Bytes reply(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
      auto found = state.registers.find(static_cast<uint32_t>(offset + i));
      if (found != state.registers.end()) reply[i] = found->second;
    }
    return reply;
  });
  runtime.OnWrite(State::kRegisterId, [&state](uint32_t offset, const Bytes& payload) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    const bool refused = offset + payload.size() > State::kRegisterSpace;
    state.Record(Kind::RegisterWrite, Road::Data, offset, static_cast<uint32_t>(payload.size()), refused);
    if (refused) return;
    for (std::size_t i = 0; i < payload.size(); ++i) state.registers[static_cast<uint32_t>(offset + i)] = payload[i];
  });
  runtime.OnWrite(State::kI2cReadSetUpId, [&state](uint32_t offset, const Bytes& payload) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    state.I2cReadSetUp(Road::Data, static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF),
                       payload.data(), payload.size());
  });
  runtime.OnWrite(State::kI2cDataId, [&state](uint32_t offset, const Bytes& payload) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    if (offset > 0xFFFF || payload.empty()) {
      state.Record(Kind::I2cWrite, Road::Data, offset, static_cast<uint32_t>(payload.size()), true, payload);
      return;
    }
    state.I2cWrite(Road::Data, payload.data(), payload.size(), static_cast<uint16_t>(offset));
  });
  runtime.OnRead(State::kI2cDataId, [&state, fits](uint32_t offset, uint16_t length) {
    std::scoped_lock lock(state.mutex, state.Memories().mutex);
    if (!fits(length) || offset > 0xFFFF) return Bytes();
    auto reply = state.I2cRead(Road::Data, static_cast<uint16_t>(offset), length);
    return reply ? *reply : Bytes();
  });
}
