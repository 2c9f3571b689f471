/*
 * Simulates a controller card in memory, behind a USB face of control, bulk and interrupt
 * transfers and a direct entry for ready-made requests. Both lead to one executor, which logs the
 * request, answers reads from stored records or live state, applies writes and calls the
 * observers. A bulk transfer needs a control write first that announces it; the card then holds
 * the pending bytes between calls. One mutex guards the shared state, and methods whose names end
 * in Locked expect it to be held. Setters, injected faults and queued events let a test shape what
 * the host sees.
 */
#include <zqf/usb/zqhal/simulated/ZqSimulatedControllerCard.h>

#include "ZqSimulatedCardWire.h"

#include <algorithm>
#include <cstring>

using zqcard::Get32;
using zqcard::Put16;
using zqcard::Put32;
using zqcard::PutText;

namespace {

// Chip memories are kept at exactly this size, by the constructor and by SetI2cEepromMemory. The
// I2C code relies on it when it indexes them with 16-bit addresses.
constexpr size_t kChipSize = 65536;
constexpr size_t kChipPage = 128;
// Memory transfers start with this descriptor: bus kind, bus index and device address in bytes 0
// to 2, the memory address in 3 to 6, the number of address bytes in 7 and the data length in 8 to
// 11. Data to be written follows it.
constexpr size_t kDescriptorSize = 16;
constexpr uint8_t kRequestTypeRead = 0xC0;
constexpr uint8_t kRequestTypeWrite = 0x40;
constexpr uint32_t kEventMagic = 0x7153FFFFu;

// A page of `size` bytes whose byte i is `seed` + 7 i: records whose content means nothing to the
// library still travel recognisably.
std::vector<uint8_t> PatternPage(size_t size, uint8_t seed) {
  std::vector<uint8_t> page(size);
  for (size_t i = 0; i < size; ++i) page[i] = static_cast<uint8_t>(seed + 7 * i);
  return page;
}

// Offsets of the version record's fields that the unit checks before it connects.
constexpr size_t kControllerVersionAt = 2;
constexpr size_t kBatteryProfileAt = 117;
constexpr size_t kCardCountAt = 119;
constexpr size_t kCardsAt = 120;
constexpr size_t kCardSlots = 16;
// The sixteen card slots of 6 bytes end just before this byte: 120 + 16 * 6 = 216. More slots
// would overwrite the flags.
constexpr size_t kVersionFlagsAt = 216;

// Writes the count and then the sixteen slots, each a 4-byte id, major and minor. Slots past the
// end of the list get a default entry, so a shorter list leaves nothing behind from a longer one.
// The record must reach at least to byte 215.
void PutCards(std::vector<uint8_t>& record, const std::vector<ZqSimulatedControllerCard::CardVersion>& cards) {
  record[kCardCountAt] = static_cast<uint8_t>(cards.size());
  for (size_t i = 0; i < kCardSlots; ++i) {
    const ZqSimulatedControllerCard::CardVersion card =
        i < cards.size() ? cards[i] : ZqSimulatedControllerCard::CardVersion{};
    Put32(record, kCardsAt + 6 * i, card.id);
    record[kCardsAt + 4 + 6 * i] = card.major;
    record[kCardsAt + 5 + 6 * i] = card.minor;
  }
}

// The identity of a card that is fully set up: controller 3.3.0, battery profile 5, the main
// card's four production cards (the battery card is not one of them) and a release image.
std::vector<uint8_t> VersionRecord(uint16_t productId) {
  // Text fields take 32 bytes, followed by a byte with the length in use: the text at 14 has its
  // length at 46, the one at 47 at 79, and the one at 80 at 112. A changed text needs its length
  // byte changed with it.
  std::vector<uint8_t> record(256, 0);
  record[0] = 1;  // protocol 1.3
  record[1] = 3;
  record[kControllerVersionAt] = 3;  // controller 3.3.0
  record[kControllerVersionAt + 1] = 3;
  Put16(record, kControllerVersionAt + 2, 0);
  record[6] = 2;  // firmware 2.1.5
  record[7] = 1;
  Put16(record, 8, 5);
  record[10] = 1;  // minimum firmware 1.2
  record[11] = 2;
  record[12] = 1;  // boot loader 1.1
  record[13] = 1;
  PutText(record, 14, "QB-0001234");
  record[46] = 10;
  PutText(record, 47, productId == ZqSimulatedControllerCard::kSecondProductId ? "2510077" : "2510054");
  record[79] = 7;
  PutText(record, 80, "C");
  record[112] = 1;
  Put16(record, 113, productId);
  record[115] = 1;  // battery management controller 1.4
  record[116] = 4;
  Put16(record, kBatteryProfileAt, 5);
  // The second product has a single card, whose id is the number in the text at 47. The other
  // product lists four, the first of which matches that text in the same way.
  PutCards(record, productId == ZqSimulatedControllerCard::kSecondProductId
                       ? std::vector<ZqSimulatedControllerCard::CardVersion>{{2510077, 1, 0}}
                       : std::vector<ZqSimulatedControllerCard::CardVersion>{
                             {2510054, 1, 2}, {2510066, 1, 1}, {2510068, 2, 0}, {2510063, 1, 1}});
  record[kVersionFlagsAt] = 0x02;  // release firmware
  return record;
}

std::vector<uint8_t> CapabilitiesRecord() {
  std::vector<uint8_t> record(128, 0);
  // Every family the card offers: status, logs, configuration, control, update, I2C, EEPROM and
  // hardware; the screen, the tests and the power currents.
  const uint64_t families = 0x0F030303070F030Full;
  // The lowest byte goes first, so the record starts with 0x0F, 0x03, 0x0F, 0x07.
  for (int i = 0; i < 8; ++i) record[i] = static_cast<uint8_t>(families >> (8 * i));
  Put32(record, 8, 0x01010F07u);
  return record;
}

// The device count is passed in, so that the record agrees with the device list the card starts
// with. Byte 26 is the one SetRunningSlot changes later.
std::vector<uint8_t> StatusPage(uint16_t devices) {
  std::vector<uint8_t> page(256, 0);
  Put32(page, 0, 1);  // errors, warnings, information entries
  Put32(page, 4, 2);
  Put32(page, 8, 3);
  Put16(page, 12, 10);  // power button events
  Put16(page, 20, 4);   // recorder button events
  Put16(page, 22, devices);
  Put16(page, 24, 0x07FF);  // boot complete
  page[26] = 1;             // booted from image slot 1
  page[27] = 0x10;          // external power
  return page;
}

std::vector<uint8_t> BatteryPage() {
  std::vector<uint8_t> page(256, 0);
  page[0] = 80;
  Put16(page, 1, 500);
  Put16(page, 3, 250);  // 25.0 degrees Celsius
  Put16(page, 5, 300);
  Put16(page, 7, 0);
  page[9] = 5;
  page[10] = 0x2A;
  return page;
}

std::vector<uint8_t> PowerPage() {
  std::vector<uint8_t> page(256, 0);
  const uint16_t channels[13] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 0x4001};
  // The channels are not contiguous: bytes 10 and 20 start two fields that stay zero. Both arrays
  // must keep the same thirteen entries in the same order.
  const int offsets[13] = {0, 2, 4, 6, 8, 12, 14, 16, 18, 22, 24, 26, 28};
  for (int i = 0; i < 13; ++i) Put16(page, static_cast<size_t>(offsets[i]), channels[i]);
  Put16(page, 30, 0xFFFE);  // -2 in 16 bits
  Put16(page, 32, 250);
  Put16(page, 34, 1000);
  Put16(page, 36, 2000);
  page[38] = 16;
  return page;
}

std::vector<uint8_t> PowerConstantsPage() {
  std::vector<uint8_t> page(256, 0);
  for (size_t i = 0; i < 30; ++i) page[i] = 1;
  Put32(page, 30, 10);
  return page;
}

std::vector<uint8_t> ScreenProperties() {
  std::vector<uint8_t> reply(12, 0);
  Put32(reply, 0, 0x00140000u);
  // The size of one frame, 153600 bytes. A host that sends a frame of this size announces it with
  // value 0x5800 and index 2.
  Put32(reply, 4, 320 * 240 * 2);
  reply[8] = 1;
  reply[9] = 0;
  reply[10] = 1;
  reply[11] = 0x5A;
  return reply;
}

// Six entries of 17 bytes make a list of 102 bytes. Command 80 reports that size and command 81
// delivers the bytes. The first two entries name the nodes for which the constructor also creates
// memories.
std::vector<uint8_t> DefaultDeviceList() {
  std::vector<uint8_t> list;
  for (const auto& entry :
       {ZqSimulatedControllerCard::DeviceEntry(ZqSimulatedControllerCard::kPrimaryEepromNode, 1, 10, 2, 0x01, 0x01),
        ZqSimulatedControllerCard::DeviceEntry(ZqSimulatedControllerCard::kSecondaryEepromNode, 1, 10, 3, 0x01, 0x01),
        ZqSimulatedControllerCard::DeviceEntry(0x0021, 1, 3, 4, 0x03, 0x00),
        ZqSimulatedControllerCard::DeviceEntry(0x0031, 2, 18, 11, 0x01, 0x00),
        ZqSimulatedControllerCard::DeviceEntry(0x0041, 1, 8, 1, 0x00, 0x00),
        ZqSimulatedControllerCard::DeviceEntry(0x0051, 3, 16, 10, 0x10, 0x02)}) {
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

std::vector<uint8_t> Concatenate(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Commands whose USB control write announces a bulk phase, and the size of that phase.
bool AnnouncesBulkOut(uint8_t command) {
  return command == 226 || command == 240 || command == 250 || command == 252 || command == 35 || command == 38;
}
// These commands are executed as soon as they are announced; the bulk phase just hands out the
// finished reply.
bool AnnouncesBulkIn(uint8_t command) {
  return command == 81 || command == 251 || command == 253 || command == 36 || command == 39;
}
// Finds the size of the bulk phase in the place the command uses for it. By default value holds
// the low and index the high 16 bits: 0x5800 and 2 give 0x25800, or 153600 bytes.
uint32_t AnnouncedSize(uint8_t command, uint16_t value, uint16_t index, const std::vector<uint8_t>& data) {
  switch (command) {
    case 81:
      return value;
    case 240:
      // Value and index carry the CRC-32 of the meta block here, so the image size comes from
      // bytes 6 to 9 of that block. Data too short to hold it counts as size 0, and the upload is
      // then refused for its short payload.
      return data.size() >= 10 ? Get32(data.data() + 6) : 0;
    case 35:
    case 36:
    case 38:
    case 39:
      // The memory commands use value and index to name their target, so the length comes from
      // bytes 8 to 11 of the descriptor.
      return data.size() >= 12 ? Get32(data.data() + 8) : 0;
    default:
      return value | (static_cast<uint32_t>(index) << 16);
  }
}

}  // namespace

// Fills the card with a complete default state. Records are stored under command and index, and a
// read looks there first. No lock is taken here, which matters because AddEepromNode takes the
// mutex itself and the mutex is not recursive.
ZqSimulatedControllerCard::ZqSimulatedControllerCard(uint16_t productId) : productId_(productId) {
  deviceList_ = DefaultDeviceList();
  records_[{1, 0}] = {1, 3, 0x5A, 0xA5, 0x00, 0xFF};
  records_[{1, 1}] = VersionRecord(productId);
  records_[{2, 0}] = CapabilitiesRecord();
  // The list's length divided by the entry size, 102 / 17 = 6. It is computed once, so a later
  // SetDeviceList leaves the count in this record unchanged.
  records_[{3, 0}] = StatusPage(static_cast<uint16_t>(deviceList_.size() / 17));
  records_[{3, 1}] = PatternPage(256, 3);
  records_[{3, 2}] = BatteryPage();
  records_[{3, 3}] = PowerPage();
  records_[{3, 4}] = PowerConstantsPage();
  records_[{3, 64}] = PatternPage(256, 64);
  records_[{3, 65}] = PatternPage(512, 65);
  records_[{3, 66}] = PatternPage(512, 66);
  std::vector<uint8_t> bootState = PatternPage(46, 40);
  bootState[10] = 0;
  records_[{4, 1}] = bootState;
  records_[{4, 2}] = PatternPage(20, 42);
  records_[{4, 3}] = PatternPage(20, 43);
  std::vector<uint8_t> configuration = PatternPage(256, 5);
  configuration[20] = 0x15;
  configuration[30] = 12;
  configuration[31] = 1;
  records_[{5, 0}] = configuration;
  std::vector<uint8_t> firmwareConfiguration = PatternPage(256, 7);
  firmwareConfiguration[6] = 1;
  records_[{7, 0}] = firmwareConfiguration;
  records_[{8, 0}] = PatternPage(64, 8);
  records_[{225, 0}] = ScreenProperties();
  deviceLog_ = Concatenate(
      {LogRecord(1000, 120, 0, 0x04, 1), LogRecord(2000, 45, 35, 0x02, 0xBEEF), LogRecord(3000, 310, 129, 0x01, 0x1F)});
  bmcLog_ = Concatenate({LogRecord(500, 12, 33, 0x44, 7), LogRecord(600, 99, 241, 0x42, 8)});
  AddEepromNode(kPrimaryEepromNode, 65536, 128);
  AddEepromNode(kSecondaryEepromNode, 65536, 0);
  // The chips are separate memories from the nodes above: a write through a node does not show in
  // a chip, nor the other way round.
  for (const ChipKey& chip : {KeyOf(1, 3, 0x52), KeyOf(1, 0, 0x50), KeyOf(1, 3, 0x51), KeyOf(2, 0, 0x51)}) {
    chips_[chip] = std::vector<uint8_t>(kChipSize, 0xFF);
  }
}

// Replaces or adds the reply for a command and index. Such a record hides the card's own state for
// that read, so a record for command 224, index 0 would keep later brightness changes from being
// seen.
void ZqSimulatedControllerCard::SetRecord(uint8_t command, uint16_t index, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_[{command, index}] = std::move(bytes);
}

std::vector<uint8_t> ZqSimulatedControllerCard::GetRecord(uint8_t command, uint16_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = records_.find({command, index});
  return found == records_.end() ? std::vector<uint8_t>() : found->second;
}

// Returns the version record, grown with zeros to 256 bytes if a test stored a shorter one, so
// that the setters can use their fixed offsets. The reference points into the shared map, so use
// it while the mutex is held.
std::vector<uint8_t>& ZqSimulatedControllerCard::VersionRecordLocked() {
  std::vector<uint8_t>& record = records_[{1, 1}];
  if (record.size() < 256) record.resize(256, 0);
  return record;
}

// Takes lists longer than the slots can hold. With 20 cards the first 16 fill the slots, while the
// count byte still says 20.
void ZqSimulatedControllerCard::SetCards(const std::vector<CardVersion>& cards) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t>& record = VersionRecordLocked();
  PutCards(record, std::vector<CardVersion>(cards.begin(), cards.begin() + std::min(cards.size(), kCardSlots)));
  // Must follow PutCards, which sets the count to the shortened list's length. Lists above 255 are
  // reported as 255, as the count is one byte.
  record[kCardCountAt] = static_cast<uint8_t>(std::min<size_t>(cards.size(), 255));  // more than the slots hold
}

void ZqSimulatedControllerCard::SetControllerVersion(uint8_t major, uint8_t minor, uint16_t build) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t>& record = VersionRecordLocked();
  record[kControllerVersionAt] = major;
  record[kControllerVersionAt + 1] = minor;
  Put16(record, kControllerVersionAt + 2, build);
}

void ZqSimulatedControllerCard::SetBatteryProfile(uint16_t profile) {
  std::lock_guard<std::mutex> lock(mutex_);
  Put16(VersionRecordLocked(), kBatteryProfileAt, profile);
}

// Changes bit 0 alone and keeps the others: the default 0x02 becomes 0x03 and goes back to 0x02.
void ZqSimulatedControllerCard::SetBootstrapImage(bool bootstrap) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t& flags = VersionRecordLocked()[kVersionFlagsAt];
  flags = static_cast<uint8_t>(bootstrap ? (flags | 0x01) : (flags & ~0x01));
}

void ZqSimulatedControllerCard::SetDeviceLog(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceLog_ = std::move(bytes);
}

void ZqSimulatedControllerCard::SetBmcLog(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bmcLog_ = std::move(bytes);
}

// The size reported by command 80 follows the new list, but the device count in the status record
// does not. A test that needs both to agree sets that record as well.
void ZqSimulatedControllerCard::SetDeviceList(std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  deviceList_ = std::move(bytes);
}

void ZqSimulatedControllerCard::SetAvailabilityFlags(uint8_t flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  availabilityFlags_ = flags;
}

// Commands with number 129 are compared with this block. While it is empty they are refused, so a
// test has to set it before it can authenticate.
void ZqSimulatedControllerCard::SetAuthenticationBlock(std::vector<uint8_t> block) {
  std::lock_guard<std::mutex> lock(mutex_);
  authenticationBlock_ = std::move(block);
}

// Builds one 12-byte log entry: time in bytes 0 to 3, line in 4 and 5, file, flags, then the value
// in 8 to 11. The logs are such entries placed end to end.
std::vector<uint8_t> ZqSimulatedControllerCard::LogRecord(uint32_t time, uint16_t line, uint8_t file, uint8_t flags,
                                                          uint32_t value) {
  std::vector<uint8_t> record(12, 0);
  Put32(record, 0, time);
  Put16(record, 4, line);
  record[6] = file;
  record[7] = flags;
  Put32(record, 8, value);
  return record;
}

std::vector<uint8_t> ZqSimulatedControllerCard::DeviceEntry(uint16_t nodeId, uint8_t busType, uint8_t deviceType,
                                                            uint8_t role, uint8_t flags14, uint8_t flags15) {
  std::vector<uint8_t> entry(17, 0);
  Put16(entry, 0, nodeId);
  entry[2] = 0xC0;  // the rest of the identity block means nothing to the host
  entry[3] = static_cast<uint8_t>(nodeId >> 4);
  entry[8] = 0x11;
  entry[9] = 0x22;
  entry[10] = busType;
  entry[11] = 0x33;
  entry[12] = deviceType;
  entry[13] = role;
  entry[14] = flags14;
  entry[15] = flags15;
  return entry;
}

// Puts a 16-byte header in front of the data: the magic in bytes 0 to 3, the type at 10 and the
// data length at 14. A button event with its 2 data bytes is therefore 18 bytes long.
std::vector<uint8_t> ZqSimulatedControllerCard::EventMessage(uint16_t type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> message(16 + data.size(), 0);
  Put32(message, 0, kEventMagic);
  message[4] = 1;
  Put16(message, 10, type);
  Put16(message, 14, static_cast<uint16_t>(data.size()));
  std::copy(data.begin(), data.end(), message.begin() + 16);
  return message;
}

std::vector<ZqSimulatedControllerCard::Request> ZqSimulatedControllerCard::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Request>(requests_.begin(), requests_.end());
}

void ZqSimulatedControllerCard::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

std::vector<uint8_t> ZqSimulatedControllerCard::LastScreenFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return screenFrame_;
}

std::vector<ZqSimulatedControllerCard::ImageUpload> ZqSimulatedControllerCard::ImageUploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

uint8_t ZqSimulatedControllerCard::GetBrightness() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return brightness_;
}

bool ZqSimulatedControllerCard::IsAuthenticated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return authenticated_;
}

void ZqSimulatedControllerCard::RaiseButton(uint8_t wireIndex, uint8_t wireState) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each queued message has a flag at the same position in eventRaw_. The two lists must grow and
  // shrink together, or the flags would describe the wrong messages.
  eventMessages_.push_back(EventMessage(0x8001, {wireIndex, wireState}));
  eventRaw_.push_back(false);
  EventQueuedLocked();
}

void ZqSimulatedControllerCard::RaisePower(uint8_t wireEvent, uint16_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventMessages_.push_back(
      EventMessage(0x8003, {wireEvent, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}));
  eventRaw_.push_back(false);
  EventQueuedLocked();
}

void ZqSimulatedControllerCard::RaiseLog(const std::vector<uint8_t>& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventMessages_.push_back(EventMessage(0x8002, record));
  eventRaw_.push_back(false);
  EventQueuedLocked();
}

// Queues bytes that are sent as they stand, without a header and in a packet of their own. This
// lets a test deliver malformed packets.
void ZqSimulatedControllerCard::QueueEventPacket(std::vector<uint8_t> packet) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventMessages_.push_back(std::move(packet));
  eventRaw_.push_back(true);
  EventQueuedLocked();
}

// Called after the message is queued, with the mutex held. The counter only goes up and does not
// fall when packets are fetched, which lets a waiter recognise an event that came before it began
// to wait.
void ZqSimulatedControllerCard::EventQueuedLocked() {
  ++eventsRaised_;
  eventRaised_.notify_all();
}

size_t ZqSimulatedControllerCard::PendingEventPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventMessages_.size();
}

uint64_t ZqSimulatedControllerCard::EventsRaised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventsRaised_;
}

// Waits until the event counter differs from seen, the deadline passes or stop returns true; the
// result is true only if the counter differs. Read EventsRaised first, then drain the packets,
// then wait with that number: an event raised in between makes the call return at once. An empty
// stop function is allowed.
bool ZqSimulatedControllerCard::WaitForEvent(uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                             const std::function<bool()>& stop) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition runs with the mutex held, so stop must not call a method of this card that locks
  // it.
  eventRaised_.wait_until(lock, deadline, [&] { return eventsRaised_ != seen || (stop && stop()); });
  return eventsRaised_ != seen;
}

// Makes waiters ask their stop function again; the event counter stays as it is. Set the stop
// condition before calling this. Taking the mutex ensures that a waiter either sees the condition
// in its check or is already asleep and gets the notification.
void ZqSimulatedControllerCard::WakeEventWaiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  eventRaised_.notify_all();
}

// A stall lasts until ClearInterruptStall. Other faults are queued and strike once, so injecting
// the same one twice makes two operations fail.
void ZqSimulatedControllerCard::InjectFault(Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fault == Fault::InterruptStall) {
    interruptStalled_ = true;
  } else {
    faults_.push_back(fault);
  }
}

void ZqSimulatedControllerCard::ClearInterruptStall() {
  std::lock_guard<std::mutex> lock(mutex_);
  interruptStalled_ = false;
}

// Removes and returns the earliest queued fault of the given kinds, and leaves the others in
// place. With a short control read queued ahead of a bulk failure, the next bulk transfer still
// takes the bulk failure.
std::optional<ZqSimulatedControllerCard::Fault> ZqSimulatedControllerCard::TakeFaultLocked(
    std::initializer_list<Fault> kinds) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (std::find(kinds.begin(), kinds.end(), *it) != kinds.end()) {
      const Fault fault = *it;
      faults_.erase(it);
      return fault;
    }
  }
  return std::nullopt;
}

std::optional<ZqSimulatedControllerCard::Fault> ZqSimulatedControllerCard::TakeFault(
    std::initializer_list<Fault> kinds) {
  std::lock_guard<std::mutex> lock(mutex_);
  return TakeFaultLocked(kinds);
}

// Packs as many whole messages as fit into one packet. With a capacity of 64, three button
// messages of 18 bytes make 54, and a fourth stays queued because 72 would not fit. An empty
// result means there was nothing to send that fits.
std::vector<uint8_t> ZqSimulatedControllerCard::NextEventPacketLocked(size_t capacity) {
  std::vector<uint8_t> packet;
  while (!eventMessages_.empty()) {
    if (eventRaw_.front()) {
      // A raw packet is not mixed with others. If messages have been gathered already, they go out
      // first and the raw packet waits for the next call.
      if (!packet.empty()) break;
      packet = std::move(eventMessages_.front());
      eventMessages_.erase(eventMessages_.begin());
      eventRaw_.erase(eventRaw_.begin());
      // A raw packet is cut to the capacity, and the rest is dropped with it. This bounds the copy
      // into the host's buffer.
      if (packet.size() > capacity) packet.resize(capacity);
      break;
    }
    if (packet.size() + eventMessages_.front().size() > capacity) break;
    packet.insert(packet.end(), eventMessages_.front().begin(), eventMessages_.front().end());
    eventMessages_.erase(eventMessages_.begin());
    eventRaw_.erase(eventRaw_.begin());
  }
  return packet;
}

// Runs one request without the USB phases. The copy is needed because execution may swap the
// payload away, and it is made before the mutex is taken.
std::optional<std::vector<uint8_t>> ZqSimulatedControllerCard::Execute(const Request& request) {
  Request owned = request;
  std::lock_guard<std::mutex> lock(mutex_);
  return ExecuteLocked(owned);
}

// Logs and executes a request. No value means that the card refused it; an empty vector means that
// it was accepted without data, as for a successful write. The request is logged before the
// outcome is known, so refused ones appear in the log too.
std::optional<std::vector<uint8_t>> ZqSimulatedControllerCard::ExecuteLocked(Request& request) {
  // The log keeps the latest requests; a screen frame is kept as the last frame only.
  if (requests_.size() == kRequestLogSize) requests_.pop_front();
  // A screen request is logged with an empty payload, so the log does not hold one full frame per
  // entry.
  requests_.push_back(
      request.command == 226
          ? Request{request.face, request.command, request.read, request.value, request.index, request.length, {}}
          : request);
  if (request.read) {
    std::optional<std::vector<uint8_t>> reply = ReadLocked(request);
    // Observers are called with the mutex held, so they must not call methods of this card that
    // lock it. They hear of accepted requests, not of refused ones.
    if (reply && readObserver_) readObserver_(request, *reply);
    return reply;
  }
  if (!WriteLocked(request)) return std::nullopt;
  // Must come before the swap below, as the observer would otherwise be shown the previous frame's
  // bytes.
  if (writeObserver_) writeObserver_(request);
  // The frame's bytes become the last frame as they are; the request keeps the frame before.
  if (request.command == 226) screenFrame_.swap(request.payload);
  return std::vector<uint8_t>();
}

void ZqSimulatedControllerCard::SetWriteObserver(WriteObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  writeObserver_ = std::move(observer);
}

void ZqSimulatedControllerCard::SetReadObserver(ReadObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  readObserver_ = std::move(observer);
}

// Answers a read, or returns no value for an unknown command or target. The reply may be shorter
// than the requested length; the USB face then reports the smaller count.
std::optional<std::vector<uint8_t>> ZqSimulatedControllerCard::ReadLocked(const Request& request) {
  auto slice = [&](const std::vector<uint8_t>& whole, size_t offset) {
    std::vector<uint8_t> part;
    // An offset at or past the end gives an empty reply, not a refusal. In the 36-byte default
    // log, offset 24 with length 12 returns the third entry.
    if (offset < whole.size()) {
      part.assign(whole.begin() + static_cast<std::ptrdiff_t>(offset),
                  whole.begin() + static_cast<std::ptrdiff_t>(std::min(whole.size(), offset + request.length)));
    }
    return part;
  };
  auto size16 = [](size_t size) {
    return std::vector<uint8_t>{static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
  };
  // A record set for the command answers before the card's own state.
  const auto found = records_.find({request.command, request.index});
  if (found != records_.end()) return slice(found->second, 0);
  switch (request.command) {
    case 6: {
      std::vector<uint8_t> reply(5, 0);
      Put16(reply, 0, request.index);
      Put16(reply, 2, request.value);
      reply[4] = availabilityFlags_;
      return reply;
    }
    case 16:
      return size16(deviceLog_.size());
    case 17:
      return slice(deviceLog_, request.value);
    case 18:
      return size16(bmcLog_.size());
    case 19:
      return slice(bmcLog_, request.value);
    case 80:
      return size16(deviceList_.size());
    case 81:
      return slice(deviceList_, 0);
    case 224:
      return std::vector<uint8_t>{brightness_};
    // The second half of a two-step I2C read: command 33 stored the descriptor under the same
    // value. It is removed before the chip is read, so a repeated read needs a new descriptor even
    // after a failure.
    case 34: {
      const auto found = pendingReads_.find(request.value);
      if (found == pendingReads_.end()) return std::nullopt;
      const std::vector<uint8_t> descriptor = found->second;
      pendingReads_.erase(found);
      return I2cReadLocked(descriptor, request.length);
    }
    case 36:
      return I2cReadLocked(request.payload, request.length);
    // Describes a node: main size in bytes 0 to 3, size of the identification page in 5 and 6, and
    // in byte 7 whether it has one. The primary node reports 128 and 1, the secondary 0 and 0.
    case 37: {
      const auto node = nodes_.find(request.index);
      if (node == nodes_.end()) return std::nullopt;
      std::vector<uint8_t> reply(9, 0);
      Put32(reply, 0, static_cast<uint32_t>(node->second.main.size()));
      reply[4] = 0x10;
      Put16(reply, 5, static_cast<uint16_t>(node->second.idPage.size()));
      reply[7] = node->second.idPage.empty() ? 0 : 1;
      reply[8] = 0x20;
      return reply;
    }
    case 39:
      return EepromReadLocked(request);
    // The checksums of the latest bulk test in either direction: command 252 sets the first,
    // command 253 the second. A host compares them with its own.
    case 249: {
      std::vector<uint8_t> reply(8, 0);
      Put32(reply, 0, crcReceived_);
      Put32(reply, 4, crcSent_);
      return reply;
    }
    case 251:
      return std::vector<uint8_t>(request.length, 0);
    case 253: {
      std::vector<uint8_t> data(request.length);
      // The generator is seeded from the length alone, so equal lengths give equal bytes and a
      // failed run can be repeated. The checksum covers the whole reply and is set before the host
      // has fetched any of it.
      uint32_t state = 0x2545F491u ^ request.length;
      for (auto& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
      }
      crcSent_ = zqcard::Crc32(data);
      return data;
    }
    case 254:
      return std::vector<uint8_t>();
    default:
      return std::nullopt;
  }
}

// Applies a write and returns whether the card accepts it. For commands with a bulk phase, the
// payload holds the control data followed by the bulk data.
bool ZqSimulatedControllerCard::WriteLocked(const Request& request) {
  switch (request.command) {
    case 5:    // configuration
    case 48:   // reset
    case 50:   // suspend
    case 51:   // boot source
    case 64:   // buzzer
    case 128:  // auto print, serial only
    case 130:  // start the system-on-module, serial only
    case 250:  // raw bulk write: the data is dropped
    case 254:  // write trigger
      // These commands are accepted without changing the card's state; the request log and the
      // observer are how a test sees them. Commands 128 and 130 are accepted from the serial face
      // alone.
      return (request.command != 128 && request.command != 130) || request.face == Face::Serial;
    case 129:
      if (request.face != Face::Serial || authenticationBlock_.empty() || request.payload != authenticationBlock_) {
        return false;
      }
      authenticated_ = true;
      return true;
    case 224:
      if (request.value > 15) return false;
      brightness_ = static_cast<uint8_t>(request.value);
      return true;
    case 226:  // kept by ExecuteLocked
      // The payload must be as long as value and index announce. The USB face collects exactly
      // that many bytes, so this check matters for requests given to Execute directly.
      return request.payload.size() == (request.value | (static_cast<uint32_t>(request.index) << 16));
    case 240: {
      if (request.payload.size() < 15) return false;
      ImageUpload upload;
      upload.value = request.value;
      upload.index = request.index;
      // The first 15 bytes are the meta block, sent with the control write; the image follows. The
      // size check above keeps both ranges inside the payload.
      upload.meta.assign(request.payload.begin(), request.payload.begin() + 15);
      upload.image.assign(request.payload.begin() + 15, request.payload.end());
      const bool stored = StoreImageLocked(upload);
      // Refused uploads are recorded as well, so a test can look at what was sent. The slot is
      // filled first, because this line moves the image away.
      uploads_.push_back(std::move(upload));
      return stored;
    }
    case 32:
    case 35:
      // Both commands carry the descriptor followed by the data. Over USB, command 32 brings it
      // all in the control write, while command 35 sends the data in a bulk phase.
      return I2cWriteLocked(request.payload);
    case 33:
      if (request.payload.size() != kDescriptorSize) return false;
      pendingReads_[request.value] = request.payload;
      return true;
    case 38:
      return EepromWriteLocked(request);
    case 252:
      crcReceived_ = zqcard::Crc32(request.payload);
      return true;
    default:
      return false;
  }
}

// Handles a control transfer and returns the number of bytes moved or a USB error code. Reads and
// plain writes are executed at once. A write that announces bulk data from the host is kept until
// the data is complete; one that announces data to the host is executed here and its reply stored.
int ZqSimulatedControllerCard::HandleControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                             uint16_t length, unsigned char* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  Request command;
  command.face = Face::Usb;
  command.command = request;
  command.value = value;
  command.index = index;
  if (requestType == kRequestTypeRead) {
    command.read = true;
    command.length = length;
    // The announced bulk reads are not control reads.
    if (AnnouncesBulkIn(request) || request == 35 || request == 36 || request == 38 || request == 39) {
      return kUsbErrorPipe;
    }
    auto reply = ExecuteLocked(command);
    if (!reply) return kUsbErrorPipe;
    size_t count = std::min<size_t>(reply->size(), length);
    // The fault is used up even if the reply is empty, but a byte is dropped only if there is one.
    // The library's control read compares the count with the requested length.
    if (TakeFaultLocked({Fault::ShortControlRead}) && count > 0) --count;
    if (count > 0) std::memcpy(data, reply->data(), count);
    return static_cast<int>(count);
  }
  if (requestType != kRequestTypeWrite) return kUsbErrorPipe;
  // The serial commands are turned away before the executor, so attempts over USB do not appear in
  // the request log.
  if (request == 128 || request == 129 || request == 130) return kUsbErrorPipe;
  // A bulk phase fills the buffer of an earlier one: a screen frame allocates nothing.
  if (AnnouncesBulkOut(request)) command.payload = std::move(spareBulkOut_);
  command.payload.clear();
  if (data != nullptr) command.payload.assign(data, data + length);
  if (AnnouncesBulkOut(request)) {
    const uint32_t size = AnnouncedSize(request, value, index, command.payload);
    // Remembered because the payload will hold control and bulk bytes together. The bulk progress
    // is the payload's size minus this number.
    const size_t controlSize = command.payload.size();
    command.payload.reserve(controlSize + size);
    pendingOut_ = PendingOut{std::move(command), size, controlSize};
    // A new announcement replaces the phase before it: unread reply bytes are dropped here, and an
    // unfinished write is dropped when a read is announced.
    pendingIn_.clear();
    pendingInOffset_ = 0;
    // With nothing announced no bulk transfer will follow to complete the request, so it is
    // executed now.
    if (size == 0) {
      const bool accepted = ExecuteLocked(pendingOut_->request).has_value();
      pendingOut_.reset();
      if (!accepted) return kUsbErrorPipe;
    }
    return length;
  }
  if (AnnouncesBulkIn(request)) {
    // The announcement arrives as a write but is executed and logged as a read. Its control data,
    // such as a memory descriptor, stays in the payload, where the read code looks for it.
    command.read = true;
    command.length = AnnouncedSize(request, value, index, command.payload);
    auto reply = ExecuteLocked(command);
    if (!reply) return kUsbErrorPipe;
    pendingOut_.reset();
    pendingIn_ = std::move(*reply);
    pendingInOffset_ = 0;
    return length;
  }
  if (!ExecuteLocked(command)) return kUsbErrorPipe;
  return length;
}

// Handles one transfer on the interrupt endpoint 0x83 or on the two bulk endpoints. It returns the
// bytes moved, which may be fewer than asked, or a USB error code.
int ZqSimulatedControllerCard::HandleTransfer(uint8_t endpoint, unsigned char* data, int32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (endpoint == 0x83) {
    if (interruptStalled_) return kUsbErrorPipe;
    if (TakeFaultLocked({Fault::InterruptRemoved})) return kUsbErrorNoDevice;
    // With no event waiting the packet is empty and the call returns 0 at once; waiting is left to
    // WaitForEvent.
    const std::vector<uint8_t> packet = NextEventPacketLocked(static_cast<size_t>(std::max(length, 0)));
    if (!packet.empty()) std::memcpy(data, packet.data(), packet.size());
    return static_cast<int>(packet.size());
  }
  if (endpoint != 0x01 && endpoint != 0x82) return kUsbErrorPipe;
  if (length < 0 || static_cast<uint32_t>(length) > kBulkChunk) return kUsbErrorPipe;
  // Checked after the endpoint and length, so an invalid transfer does not use up the fault. The
  // pending phase is left as it was, and a repeated transfer can carry on from the same byte.
  if (auto fault = TakeFaultLocked({Fault::BulkFailure, Fault::ZeroByteBulk})) {
    return *fault == Fault::BulkFailure ? kUsbErrorIo : 0;
  }
  if (endpoint == 0x01) {
    if (!pendingOut_) return kUsbErrorPipe;
    std::vector<uint8_t>& payload = pendingOut_->request.payload;
    const size_t received = payload.size() - pendingOut_->controlSize;
    // Takes no more than was announced. If 100 bytes are still missing and the host sends 512, 100
    // are kept and 100 is returned.
    const size_t count = std::min<size_t>(static_cast<size_t>(length), pendingOut_->size - received);
    payload.insert(payload.end(), data, data + count);
    // The last byte triggers the execution, so a refusal by the card shows up as an error of the
    // final bulk transfer, not of the announcement.
    if (received + count == pendingOut_->size) {
      const bool accepted = ExecuteLocked(pendingOut_->request).has_value();
      // Must come after the execution, which may have swapped the payload, and before the reset,
      // which would free the buffer.
      spareBulkOut_ = std::move(pendingOut_->request.payload);
      pendingOut_.reset();
      if (!accepted) return kUsbErrorPipe;
    }
    return static_cast<int>(count);
  }
  // No reply is pending or it has been read to its end. The host sees a timeout, not an empty
  // transfer.
  if (pendingInOffset_ >= pendingIn_.size()) return kUsbErrorTimeout;
  const size_t count = std::min<size_t>(static_cast<size_t>(length), pendingIn_.size() - pendingInOffset_);
  std::memcpy(data, pendingIn_.data() + pendingInOffset_, count);
  pendingInOffset_ += count;
  return static_cast<int>(count);
}

// ---- The memories ---------------------------------------------------------------------------------

ZqSimulatedControllerCard::ChipKey ZqSimulatedControllerCard::KeyOf(uint8_t busKind, uint8_t busIndex,
                                                                    uint8_t deviceAddress) {
  // The battery controller's bus is one bus, whatever index a transfer names.
  return busKind == 2 ? ChipKey{2, 0, deviceAddress} : ChipKey{busKind, busIndex, deviceAddress};
}

// Creates a node, or replaces an existing one, with both memories filled with 0xFF. A page size of
// 0 makes a node without an identification page.
void ZqSimulatedControllerCard::AddEepromNode(uint16_t nodeId, uint32_t mainSize, uint16_t idPageSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_[nodeId] = EepromNode{std::vector<uint8_t>(mainSize, 0xFF), std::vector<uint8_t>(idPageSize, 0xFF)};
}

std::vector<uint8_t> ZqSimulatedControllerCard::GetEepromNodeMemory(uint16_t nodeId, uint32_t memory) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto node = nodes_.find(nodeId);
  if (node == nodes_.end()) return {};
  return memory == 0 ? node->second.main : node->second.idPage;
}

// Stores the bytes at their given length, so this also changes the size that command 37 reports
// and the range that reads and writes accept. An unknown node is created.
void ZqSimulatedControllerCard::SetEepromNodeMemory(uint16_t nodeId, uint32_t memory, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& node = nodes_[nodeId];
  (memory == 0 ? node.main : node.idPage) = std::move(bytes);
}

std::vector<uint8_t> ZqSimulatedControllerCard::GetI2cEepromMemory(uint8_t busKind, uint8_t busIndex,
                                                                   uint8_t deviceAddress) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto chip = chips_.find(KeyOf(busKind, busIndex, deviceAddress));
  return chip == chips_.end() ? std::vector<uint8_t>() : chip->second;
}

// The contents are padded with 0xFF or cut to the chip's size, so that 16-bit addresses stay
// inside the memory.
void ZqSimulatedControllerCard::SetI2cEepromMemory(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress,
                                                   std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes.resize(kChipSize, 0xFF);
  chips_[KeyOf(busKind, busIndex, deviceAddress)] = std::move(bytes);
}

void ZqSimulatedControllerCard::SetChipSilent(uint8_t busKind, uint8_t busIndex, uint8_t deviceAddress, bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silentChips_[KeyOf(busKind, busIndex, deviceAddress)] = silent;
}

// Cuts the next successful memory read, from a node or a chip, to this many bytes. It works once,
// and is used up even if the reply was short enough already.
void ZqSimulatedControllerCard::InjectReadFailureAfter(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  readFailureAfter_ = bytes;
}

// Slots are numbered from 1. Other numbers give a default slot instead of an error.
ZqSimulatedControllerCard::ImageSlot ZqSimulatedControllerCard::GetImageSlot(uint8_t slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot == 1 || slot == 2 ? slots_[slot - 1] : ImageSlot();
}

void ZqSimulatedControllerCard::SetRunningSlot(uint8_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gives the status record a length of 256 first, as a test may have stored a shorter one that
  // does not reach byte 26.
  records_[{3, 0}].resize(256, 0);
  records_[{3, 0}][26] = slot;
}

void ZqSimulatedControllerCard::LandWrongLocked(std::vector<uint8_t>& memory, size_t at, size_t count) {
  // Flips bits in the middle byte of the range just written, while the write still reports
  // success; reading back is how a host can notice. Writing 16 bytes at 32 damages byte 40. An
  // empty write leaves the fault queued.
  if (count > 0 && TakeFaultLocked({Fault::WriteLandsWrong})) memory[at + count / 2] ^= 0x5A;
}

void ZqSimulatedControllerCard::CutReadLocked(std::vector<uint8_t>& reply) {
  if (readFailureAfter_) {
    if (reply.size() > *readFailureAfter_) reply.resize(*readFailureAfter_);
    readFailureAfter_.reset();
  }
}

// A node read or write: value = memory, index = node, the descriptor's address and length.
std::optional<std::vector<uint8_t>> ZqSimulatedControllerCard::EepromReadLocked(const Request& request) {
  const auto node = nodes_.find(request.index);
  if (node == nodes_.end() || request.payload.size() != kDescriptorSize || request.value > 1) return std::nullopt;
  const std::vector<uint8_t>& memory = request.value == 0 ? node->second.main : node->second.idPage;
  const uint32_t address = Get32(request.payload.data() + 3);
  const uint32_t length = Get32(request.payload.data() + 8);
  // The sum is formed in 64 bits because it could wrap in 32: address 0xFFFFFFF0 plus length 0x20
  // would come out as 0x10 and pass the test.
  if (length != request.length || static_cast<uint64_t>(address) + length > memory.size()) return std::nullopt;
  std::vector<uint8_t> reply(memory.begin() + address, memory.begin() + address + length);
  CutReadLocked(reply);
  return reply;
}

bool ZqSimulatedControllerCard::EepromWriteLocked(const Request& request) {
  const auto node = nodes_.find(request.index);
  if (node == nodes_.end() || request.payload.size() < kDescriptorSize || request.value > 1) return false;
  std::vector<uint8_t>& memory = request.value == 0 ? node->second.main : node->second.idPage;
  const uint32_t address = Get32(request.payload.data() + 3);
  const uint32_t length = Get32(request.payload.data() + 8);
  // The stated length must match the data behind the descriptor, and the range must fit the
  // memory. A refused write changes nothing, since both are checked before the copy.
  if (length != request.payload.size() - kDescriptorSize || static_cast<uint64_t>(address) + length > memory.size()) {
    return false;
  }
  std::copy(request.payload.begin() + kDescriptorSize, request.payload.end(), memory.begin() + address);
  LandWrongLocked(memory, address, length);
  return true;
}

// An I2C transfer to an M24512 chip: 2 address bytes; a write stays within its 128-byte page
// (bytes beyond its end wrap to the page's start), a read runs on through the whole chip.
bool ZqSimulatedControllerCard::I2cWriteLocked(const std::vector<uint8_t>& payload) {
  if (payload.size() < kDescriptorSize) return false;
  const ChipKey key = KeyOf(payload[0], payload[1], payload[2]);
  auto chip = chips_.find(key);
  // The existence test comes first, so the lookup of a silent chip adds entries for existing chips
  // alone. Transfers with other than two address bytes are refused.
  if (chip == chips_.end() || silentChips_[key] || payload[7] != 2) return false;
  const uint32_t address = Get32(payload.data() + 3) & 0xFFFF;
  const uint32_t length = Get32(payload.data() + 8);
  if (length != payload.size() - kDescriptorSize) return false;
  std::vector<uint8_t>& memory = chip->second;
  const size_t page = address - address % kChipPage;
  for (uint32_t i = 0; i < length; ++i) {
    // The offset wraps within the page. Writing 16 bytes at address 120 puts the first 8 at 120 to
    // 127 and the other 8 at 0 to 7, so a host has to split its writes at page ends.
    memory[page + (address % kChipPage + i) % kChipPage] = payload[kDescriptorSize + i];
  }
  if (length > 0 && TakeFaultLocked({Fault::WriteLandsWrong})) memory[page + address % kChipPage] ^= 0x5A;
  return true;
}

std::optional<std::vector<uint8_t>> ZqSimulatedControllerCard::I2cReadLocked(const std::vector<uint8_t>& descriptor,
                                                                             uint32_t length) {
  if (descriptor.size() != kDescriptorSize) return std::nullopt;
  const ChipKey key = KeyOf(descriptor[0], descriptor[1], descriptor[2]);
  const auto chip = chips_.find(key);
  if (chip == chips_.end() || silentChips_[key] || descriptor[7] != 2 || Get32(descriptor.data() + 8) != length) {
    return std::nullopt;
  }
  const uint32_t address = Get32(descriptor.data() + 3) & 0xFFFF;
  std::vector<uint8_t> reply(length);
  // Unlike a write, a read crosses page ends and wraps at the end of the chip: 4 bytes from 65534
  // come from 65534, 65535, 0 and 1.
  for (uint32_t i = 0; i < length; ++i) reply[i] = chip->second[(address + i) % kChipSize];
  CutReadLocked(reply);
  return reply;
}

// The image goes to the meta block's slot when the meta block holds its size and CRC-32 and the
// request carries the meta block's CRC-32.
bool ZqSimulatedControllerCard::StoreImageLocked(const ImageUpload& upload) {
  // Value holds the low half of the checksum and index the high half: 0x5678 and 0x1234 stand for
  // 0x12345678.
  const uint32_t metaCrc = upload.value | (static_cast<uint32_t>(upload.index) << 16);
  const uint8_t slot = upload.meta[14];
  // The checks come before the slot is touched, so a refused upload leaves the earlier image in
  // place. The caller guarantees a meta block of 15 bytes, which the fixed offsets up to 14 need.
  if (zqcard::Crc32(upload.meta) != metaCrc || Get32(upload.meta.data() + 6) != upload.image.size() ||
      Get32(upload.meta.data() + 10) != zqcard::Crc32(upload.image) || (slot != 1 && slot != 2)) {
    return false;
  }
  ImageSlot& target = slots_[slot - 1];
  target.image = upload.image;
  target.version = upload.meta[0] | (upload.meta[1] << 8) | (Get32(upload.meta.data() + 2) << 16);
  target.filled = true;
  return true;
}
