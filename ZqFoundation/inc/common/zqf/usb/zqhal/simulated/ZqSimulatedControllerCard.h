#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

// A simulated controller card of the handheld unit: a model of the main card's command table for
// tests and the simulated unit, which have no card. It answers the identity, configuration and
// control commands, the screen (it keeps the last frame), the controller image upload into its two
// image slots, the status pages, the card and battery-controller logs, the boot state, the device
// list and the transfer tests, and raises button, power and log events on its interrupt endpoint.
// Its records are wire bytes that a test may replace (SetRecord) to show a decoding.
//
// Behind the card lie its memories: the EEPROM nodes of its device list (the primary EEPROM, node
// 0x0011, 64 KiB with a 128-byte ID page; the secondary EEPROM, node 0x0022 on the battery
// controller, 64 KiB, which holds the graphics section), reached by node identifier (commands 37
// to 39), and the M24512 EEPROMs on its I2C buses (commands 32 to 36): 64 KiB chips with 128-byte
// pages, whose writes wrap within their page as the chip's do, of the display card (bus 3, 0x52),
// the mic front card (bus 0, 0x50), the IO card (bus 3, 0x51) and, on the battery controller's
// bus, the battery controller (0x51). Every memory starts erased (0xFF).
//
// Two faces reach the same card:
// - USB: ZqSimulatedControllerCardUsbDevice, whose transfers HandleControl and HandleTransfer
//   answer (bytes moved, or a negative libusb error code): vendor requests 0xC0/0x40 on endpoint
//   0, bulk OUT 0x01 and IN 0x82 in chunks of at most 4096 bytes (a larger chunk stalls),
//   interrupt IN 0x83.
// - Serial: ZqSimulatedControllerCardSerialPort decodes the byte-stuffed frames on a
//   pseudo-terminal and calls Execute; it accepts a session only after the authentication request
//   129 carried the block set with SetAuthenticationBlock.
//
// Faults are injected per transfer or frame (InjectFault). The commands that reached the card are
// logged, from either face, in the order the card executed it.
//
// Threads: every member may be called from any thread; the card serialises them.
class ZqSimulatedControllerCard {
 public:
  static constexpr uint16_t kVendorId = 0x2E33;
  static constexpr uint16_t kMainProductId = 0x0C02;
  static constexpr uint16_t kSecondProductId = 0x0C03;
  static constexpr uint16_t kInterruptPacketSize = 64;
  static constexpr uint32_t kBulkChunk = 4096;
  // The EEPROM nodes of the device list.
  static constexpr uint16_t kPrimaryEepromNode = 0x0011;
  static constexpr uint16_t kSecondaryEepromNode = 0x0022;
  // libusb's error codes, as the USB face returns them.
  static constexpr int kUsbErrorIo = -1;
  static constexpr int kUsbErrorNoDevice = -4;
  static constexpr int kUsbErrorTimeout = -7;
  static constexpr int kUsbErrorPipe = -9;

  enum class Face { Usb, Serial };

  // One command as the card executed it.
  struct Request {
    Face face = Face::Usb;
    uint8_t command = 0;
    bool read = false;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;  // reads: the bytes asked for
    // Writes, and reads with a descriptor: all the host sent for the command (over the serial
    // line the request data and then the data packets; over USB the control data and then the
    // bulk data).
    std::vector<uint8_t> payload;
  };

  enum class Fault {
    // The serial face's next frame: its checksum, sequence number or packet size field is wrong;
    // a response packet carries one byte more than the host still expects; a frame of 7 bytes.
    BadChecksum,
    WrongSequence,
    WrongSize,
    OversizePacket,
    ShortFrame,
    // The serial face's next request gets no answer (the host's port times out).
    Silence,
    // The USB face: the next control read delivers one byte less; the next bulk transfer fails
    // with an I/O error or reports success with no byte; the interrupt endpoint stalls until
    // ClearInterruptStall, or the card leaves the bus there.
    ShortControlRead,
    BulkFailure,
    ZeroByteBulk,
    InterruptStall,
    InterruptRemoved,
    // The memories: the next EEPROM or I2C write stores one byte wrong (a read-back sees it).
    WriteLandsWrong,
  };

  // A controller image that arrived with command 240.
  struct ImageUpload {
    uint16_t value = 0;  // bits 0-15 of the meta block's CRC-32
    uint16_t index = 0;  // bits 16-31
    std::vector<uint8_t> meta;
    std::vector<uint8_t> image;
  };

  // The main card (product 0x0C02) or the second card (0x0C03), with records of a working card.
  explicit ZqSimulatedControllerCard(uint16_t productId = kMainProductId);
  ZqSimulatedControllerCard(const ZqSimulatedControllerCard&) = delete;
  ZqSimulatedControllerCard& operator=(const ZqSimulatedControllerCard&) = delete;

  uint16_t GetProductId() const { return productId_; }

  // The record a read of `command` with `index` answers (its first `length` bytes; a shorter
  // record gives a short reply). Commands with an offset (logs) or a size (device list) read the
  // log and list below.
  void SetRecord(uint8_t command, uint16_t index, std::vector<uint8_t> bytes);
  std::vector<uint8_t> GetRecord(uint8_t command, uint16_t index) const;
  // The fields of the version record (command 1, index 1) that the unit checks before it
  // connects. The main card starts with its four production cards (Plumet 1.2, mic front 1.1,
  // IO 2.0, display 1.1), controller 3.3.0, battery profile 5 and a release image. More than 16
  // cards keep the first 16 and report the whole count.
  struct CardVersion {
    uint32_t id = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
  };
  void SetCards(const std::vector<CardVersion>& cards);
  void SetControllerVersion(uint8_t major, uint8_t minor, uint16_t build);
  void SetBatteryProfile(uint16_t profile);
  void SetBootstrapImage(bool bootstrap);
  void SetDeviceLog(std::vector<uint8_t> bytes);
  void SetBmcLog(std::vector<uint8_t> bytes);
  void SetDeviceList(std::vector<uint8_t> bytes);
  // The flags byte of the availability reply of command 6 (default 0x01).
  void SetAvailabilityFlags(uint8_t flags);
  // The serial authentication block the firmware compares (empty: no serial session opens).
  void SetAuthenticationBlock(std::vector<uint8_t> block);

  // Wire records for tests: a 12-byte log record, a 17-byte device list entry.
  static std::vector<uint8_t> LogRecord(uint32_t time, uint16_t line, uint8_t file, uint8_t flags, uint32_t value);
  static std::vector<uint8_t> DeviceEntry(uint16_t nodeId, uint8_t busType, uint8_t deviceType, uint8_t role,
                                          uint8_t flags14 = 0, uint8_t flags15 = 0);
  // One event message: the 16-byte header and its data.
  static std::vector<uint8_t> EventMessage(uint16_t type, const std::vector<uint8_t>& data);

  // Observations. The log holds the latest kRequestLogSize requests; those of screen frames
  // without their payload (LastScreenFrame has it).
  static constexpr size_t kRequestLogSize = 4096;
  std::vector<Request> Requests() const;
  void ClearRequests();
  std::vector<uint8_t> LastScreenFrame() const;
  std::vector<ImageUpload> ImageUploads() const;
  uint8_t GetBrightness() const;
  bool IsAuthenticated() const;

  // Events, delivered on the next interrupt reads: queued messages travel together as far as a
  // packet holds them; a raw packet travels alone and as it is.
  void RaiseButton(uint8_t wireIndex, uint8_t wireState);
  void RaisePower(uint8_t wireEvent, uint16_t value);
  void RaiseLog(const std::vector<uint8_t>& record);
  void QueueEventPacket(std::vector<uint8_t> packet);
  size_t PendingEventPackets() const;
  // How many events were raised or queued so far. WaitForEvent waits until that count passes
  // `seen`, `stop` answers true (asked under the card's lock, so it must not call the card) or
  // `deadline` is reached; true when an event came. WakeEventWaiters makes every waiter ask
  // `stop` again.
  uint64_t EventsRaised() const;
  bool WaitForEvent(uint64_t seen, std::chrono::steady_clock::time_point deadline,
                    const std::function<bool()>& stop) const;
  void WakeEventWaiters();

  // Called with every write the card accepted (a screen frame with its payload), on the thread of
  // the transfer and under the card's lock: the observer must not call the card.
  using WriteObserver = std::function<void(const Request&)>;
  void SetWriteObserver(WriteObserver observer);
  // Called with every read the card answered and its whole reply, as the write observer is.
  using ReadObserver = std::function<void(const Request&, const std::vector<uint8_t>& reply)>;
  void SetReadObserver(ReadObserver observer);

  void InjectFault(Fault fault);
  void ClearInterruptStall();
  // The next EEPROM or I2C read delivers its first `bytes` bytes only (the transfer then fails).
  void InjectReadFailureAfter(size_t bytes);
  // The I2C chip stops answering (or answers again): its transfers are refused.
  void SetChipSilent(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress, bool silent);

  // The memories. Memory 0 of a node is its main memory, 1 its ID page.
  std::vector<uint8_t> GetEepromNodeMemory(uint16_t nodeId, uint32_t memory) const;
  void SetEepromNodeMemory(uint16_t nodeId, uint32_t memory, std::vector<uint8_t> bytes);
  // Adds (or replaces) a node of the given sizes, erased; an ID page of 0 bytes means none.
  void AddEepromNode(uint16_t nodeId, uint32_t mainSize, uint16_t idPageSize);
  // Bus kind 1 with bus index and address, or 2 (the battery controller's bus) with address.
  std::vector<uint8_t> GetI2cEepromMemory(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress) const;
  void SetI2cEepromMemory(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress, std::vector<uint8_t> bytes);

  // The controller image slots 1 and 2, filled by command 240, and the slot the card runs from
  // (the status page's boot image slot).
  struct ImageSlot {
    std::vector<uint8_t> image;
    uint32_t version = 0;  // as the meta block gives it
    bool filled = false;
  };
  ImageSlot GetImageSlot(uint8_t slot) const;
  void SetRunningSlot(uint8_t slot);

  // USB face.
  int HandleControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                    unsigned char* data);
  int HandleTransfer(uint8_t endpoint, unsigned char* data, int32_t length);

  // The command core of both faces: executes one whole command. A read returns its reply; a
  // write an empty reply; nullopt when the card refuses the command (unknown, or not on this
  // face). The serial face checks authentication itself.
  std::optional<std::vector<uint8_t>> Execute(const Request& request);
  // Takes the first injected fault of the given kinds (the serial face asks for its own).
  std::optional<Fault> TakeFault(std::initializer_list<Fault> kinds);

 private:
  // A bulk phase announced by a control write.
  struct PendingOut {
    Request request;
    uint32_t size = 0;       // bulk bytes announced
    size_t controlSize = 0;  // payload bytes of the control write
  };

  // A screen frame's payload becomes the last frame after the write observer saw it; the request
  // then holds the previous frame's bytes.
  std::optional<std::vector<uint8_t>> ExecuteLocked(Request& request);
  void EventQueuedLocked();
  std::vector<uint8_t>& VersionRecordLocked();
  std::optional<std::vector<uint8_t>> ReadLocked(const Request& request);
  bool WriteLocked(const Request& request);
  std::optional<Fault> TakeFaultLocked(std::initializer_list<Fault> kinds);
  std::vector<uint8_t> NextEventPacketLocked(size_t capacity);

  const uint16_t productId_;
  mutable std::mutex mutex_;
  mutable std::condition_variable eventRaised_;
  uint64_t eventsRaised_ = 0;
  WriteObserver writeObserver_;
  ReadObserver readObserver_;
  std::map<std::pair<uint8_t, uint16_t>, std::vector<uint8_t>> records_;
  std::vector<uint8_t> deviceLog_;
  std::vector<uint8_t> bmcLog_;
  std::vector<uint8_t> deviceList_;
  uint8_t availabilityFlags_ = 0x01;
  std::vector<uint8_t> authenticationBlock_;
  bool authenticated_ = false;
  uint8_t brightness_ = 15;
  std::vector<uint8_t> screenFrame_;
  std::vector<ImageUpload> uploads_;
  uint32_t crcReceived_ = 0;
  uint32_t crcSent_ = 0;
  std::deque<Request> requests_;
  std::vector<Fault> faults_;
  bool interruptStalled_ = false;
  std::vector<std::vector<uint8_t>> eventMessages_;  // each queued message, or a raw packet
  std::vector<bool> eventRaw_;
  struct EepromNode {
    std::vector<uint8_t> main;
    std::vector<uint8_t> idPage;
  };
  using ChipKey = std::tuple<uint8_t, uint8_t, uint8_t>;
  static ChipKey KeyOf(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress);
  std::optional<std::vector<uint8_t>> EepromReadLocked(const Request& request);
  bool EepromWriteLocked(const Request& request);
  std::optional<std::vector<uint8_t>> I2cReadLocked(const std::vector<uint8_t>& descriptor, uint32_t length);
  bool I2cWriteLocked(const std::vector<uint8_t>& payload);
  void LandWrongLocked(std::vector<uint8_t>& memory, size_t at, size_t count);
  void CutReadLocked(std::vector<uint8_t>& reply);
  bool StoreImageLocked(const ImageUpload& upload);

  std::map<uint16_t, EepromNode> nodes_;
  std::map<ChipKey, std::vector<uint8_t>> chips_;
  std::map<ChipKey, bool> silentChips_;
  std::map<uint16_t, std::vector<uint8_t>> pendingReads_;  // I2C read descriptors by tag
  std::optional<size_t> readFailureAfter_;
  ImageSlot slots_[2];
  std::optional<PendingOut> pendingOut_;
  std::vector<uint8_t> spareBulkOut_;  // the buffer of the last bulk phase, for the next one
  std::vector<uint8_t> pendingIn_;
  size_t pendingInOffset_ = 0;
};
