/*
 * Drives the internal camera of a gen-2 array record against a simulated array in a private
 * network, then compares the requests sent, the sensor accesses made and the host's pauses. A
 * Bench ties the parts together: MapFolder writes the register map files and makes the record, the
 * chip answers mailbox writes through hooks on the array, and Timeline logs writes and pauses in
 * one order. The array's request log and the chip's access log keep growing through a test, so
 * checks take a size first and look at what came after it. Expected traffic is built from Write,
 * Mailbox, ReadAll and SetupTimeline.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqArrayFlashException.h>
#include <zqf/array/net/protocol/ZqArrayRegisterPacket.h>
#include <zqf/log/ZqLog.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/version/ZqVersion.h>

#include "array/net/device/ZqSimulatedNetArrayCameraChip.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_net_microphone_array_gen2_camera_test {

namespace {

using Access = ZqSimulatedNetArrayCameraChip::Access;
using Faults = ZqSimulatedNetArrayGen2::Faults;

// Flash page length and also the size of the register image given to the array, so every register
// of the maps has to lie below byte 64.
constexpr int kBlockSize = 64;
// These byte positions repeat the offsets in the JSON maps below; a change to one side has to be
// made on the other.
constexpr size_t kDataMosi = 20;
constexpr size_t kAddressMosi = 22;
constexpr size_t kDataMiso = 24;
constexpr size_t kAddressMiso = 26;
constexpr size_t kAccessControl = 30;
constexpr size_t kDirectControl = 31;
// The command byte's values, equal to WRITE and READ in the operation field of kCommandRegister.
constexpr uint8_t kWrite = 1;
constexpr uint8_t kRead = 2;
constexpr ZqPrintLevel kWarningLevel = 2;
constexpr ZqPrintLevel kErrorLevel = 1;

// The camera registers of a map; `mailbox` replaces the three mailbox registers.
std::string RegisterMap(const std::string& mailbox) {
  // The mailbox text is pasted in as it stands and a comma follows it, so it has to be one or more
  // complete JSON entries without a trailing comma.
  return R"({"info": {"map": 1}, "map": {)" + mailbox + R"(,
    "cameraRegDataMISO": {"state": "Active", "page": 0, "byteoffsets": [24, 25], "size": 2, "accesstype": "readonly"},
    "cameraRegAddressMISO": {"state": "Active", "page": 0, "byteoffsets": [26], "size": 1, "accesstype": "readonly"},
    "cameraAccessControl": {"state": "Active", "page": 0, "byteoffsets": [30], "size": 1, "accesstype": "readwrite"},
    "cameraDirectControl": {"state": "Active", "page": 0, "byteoffsets": [31], "size": 1, "accesstype": "readwrite",
      "subfields": {"hardreset": {"bitoffsets": [0], "size": 1, "values": {"enable": 1, "disable": 0}}}}
  }})";
}

// The three mailbox fragments carry no comma at either end, so a caller can join any subset of
// them and leave out or replace one to get a faulty map.
const char* kCommandRegister = R"(
    "cameraRegCommand": {"state": "Active", "page": 0, "byteoffsets": [23], "size": 1, "accesstype": "readwrite",
      "subfields": {"operation": {"bitoffsets": [0], "size": 2, "values": {"WRITE": 1, "READ": 2}}}})";
const char* kDataMosiRegister = R"(
    "cameraRegDataMOSI": {"state": "Active", "page": 0, "byteoffsets": [20, 21], "size": 2, "accesstype": "readwrite"})";
const char* kAddressMosiRegister = R"(
    "cameraRegAddressMOSI": {"state": "Active", "page": 0, "byteoffsets": [22], "size": 1, "accesstype": "readwrite"})";

std::string GoodMap() {
  // Data at 20 and 21, address at 22 and command at 23 leave no gap, which is what lets a sensor
  // write travel as one four-byte range.
  return RegisterMap(std::string(kDataMosiRegister) + "," + kAddressMosiRegister + "," + kCommandRegister);
}

ZqNetworkArrayInformation Gen2Array(const std::string& type = "S1") {
  ZqNetworkArrayInformation information;
  information.address = "10.0.0.201";
  information.arrayType = type;
  // Firmware 10.12.4 matches the file name in MapFolder::Add and the version in MapFolder::Load.
  information.firmwareMajor = 10;
  information.firmwareMinor = 12;
  information.firmwareBuild = 4;
  information.flashPageLength = kBlockSize;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// Register maps in a folder of stored files, one per array type.
class MapFolder {
 public:
  // With the good map for type "S1".
  MapFolder() { Add("S1", GoodMap()); }

  void Add(const std::string& type, const std::string& content) {
    // Type "S1" gives registerMap-S1-10-12-4.json; the version in the name has to be the one Load
    // asks for.
    const auto path =
        mFolder / (std::string(ArrayNetworkRegisterMapping::kFolder) + "registerMap-" + type + "-10-12-4.json");
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, content);
  }
  ArrayNetworkRegisterMapping Load(const std::string& type) const {
    ArrayNetworkRegisterMapping map(std::make_shared<ZqPlainArrayStoredFiles>(mFolder.Path()));
    map.LoadFile(type, ZqVersion(10, 12, 4, ""));
    // A non-fatal check: if no file was found the test is marked failed, but the map is still
    // returned, not loaded.
    EXPECT_TRUE(map.HasLoadedFile()) << type;
    return map;
  }
  // A record of the array with the map of its type (none when `type` is empty).
  std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> Record(const std::string& type = "S1") const {
    auto record = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(Gen2Array(type));
    // Without this step the record keeps the map it was constructed with, which has no registers
    // loaded; the tests use that to provoke the "registers not loaded" error.
    if (!type.empty()) record->mRegisterMap = Load(type);
    return record;
  }

 private:
  ZqTestTempFolder mFolder;
};

// What happened, in order: the register writes the array saw ("w<address>:<count>") and the
// host's pauses ("wait <ms>"), which pass at once.
class Timeline {
 public:
  // Replaces the monotonic clock while the object lives: the time still comes from the steady
  // clock, but a pause is only written down and returns at once. The set-up's 5700 ms of pauses
  // therefore cost next to nothing.
  Timeline()
      : mOverride([] { return std::chrono::steady_clock::now().time_since_epoch().count(); },
                  [this](std::chrono::nanoseconds pause) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(pause).count();
                    Add("wait " + std::to_string(ms));
                    // The callback is copied under the lock and called after it is released.
                    // Called with the lock held, a callback that used OnPause, Events or Clear
                    // would block on the same non-recursive mutex.
                    std::function<void(long long)> onPause;
                    {
                      std::lock_guard<std::mutex> lock(mMutex);
                      onPause = mOnPause;
                    }
                    // The pause is already in the log here, so whatever the callback changes takes
                    // effect between this pause and the host's next request.
                    if (onPause) onPause(ms);
                  }) {}

  // Only register writes are logged. A read leaves no event and shows up only in RequestsOf. The
  // hook keeps a pointer to this timeline, so the timeline has to outlive the array's use of it.
  void Watch(ZqSimulatedNetArrayGen2& array) {
    array.AddRegisterWriteHook([this](std::vector<uint8_t>&, size_t byteAddr, size_t numBytes) {
      Add("w" + std::to_string(byteAddr) + ":" + std::to_string(numBytes));
    });
  }
  // Called after each pause with its length.
  void OnPause(std::function<void(long long)> onPause) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOnPause = std::move(onPause);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEvents;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.clear();
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mMutex);
    mEvents.push_back(std::move(event));
  }

  // Guards the events and the callback, because writes are added from the array's thread and
  // pauses from the host's.
  std::mutex mMutex;
  std::vector<std::string> mEvents;
  std::function<void(long long)> mOnPause;
  // Declared last so that it is constructed after the members its pause function uses and
  // destroyed before them.
  ZqScopedMonotonicClockOverride mOverride;
};

// A register request as the array saw it: operation, first address, count and written bytes.
struct Request {
  int operation = 0;
  unsigned byteAddr = 0;
  unsigned numBytes = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const Request&) const = default;
  // Lets a failed comparison print readable requests: Mailbox(0xC8, 0x0025) appears as "write 20+4
  // 0 37 200 1". Without the int conversion the bytes would be printed as characters.
  friend std::ostream& operator<<(std::ostream& out, const Request& r) {
    out << (r.operation == ZqArrayRegisterPacket::kWrite ? "write " : "read ") << r.byteAddr << "+" << r.numBytes;
    for (const uint8_t b : r.bytes) out << " " << int(b);
    return out;
  }
};

// Decodes the whole request log from the fixed header positions 22, 28 and 30. The bytes after the
// header are taken for writes only, so a read compares equal by its address and count alone.
std::vector<Request> RequestsOf(const ZqSimulatedNetArrayGen2& array) {
  using ZqArrayFlashPacket::Read16;
  std::vector<Request> requests;
  for (const auto& packet : array.Requests()) {
    Request r;
    r.operation = Read16(&packet[22]);
    r.byteAddr = Read16(&packet[28]);
    r.numBytes = Read16(&packet[30]);
    if (r.operation == ZqArrayRegisterPacket::kWrite) {
      r.bytes.assign(packet.begin() + ZqArrayFlashPacket::kHeaderSize,
                     packet.begin() + ZqArrayFlashPacket::kHeaderSize + r.numBytes);
    }
    requests.push_back(std::move(r));
  }
  return requests;
}

Request Write(unsigned byteAddr, std::vector<uint8_t> bytes) {
  // Taken before the vector is moved into the request, after which its size could no longer be
  // relied on.
  const auto count = static_cast<unsigned>(bytes.size());
  return Request{ZqArrayRegisterPacket::kWrite, byteAddr, count, std::move(bytes)};
}
// The host's state read and its read-back both look like this, with address 0 and count 0,
// whichever register it is after.
Request ReadAll() { return Request{ZqArrayRegisterPacket::kRead, 0, 0, {}}; }
// The four bytes of one sensor write, with the data high byte first: register 0xC8 and value
// 0x0025 give 00 25 C8 01. The cast keeps the low 8 bits of the register number.
Request Mailbox(int reg, uint16_t value) {
  return Write(kDataMosi, {uint8_t(value >> 8), uint8_t(value & 0xFF), uint8_t(reg), kWrite});
}

// The simulated array with its camera chip and the state byte `state`, on the array side of a
// private network; the record carries the good map.
struct Bench {
  explicit Bench(const ZqPrivateNetwork& network, uint8_t state = 0)
      : array(network, Gen2Array()), record(maps.Record()), chip(record->mRegisterMap) {
    // The chip's hook goes in before the timeline's and before any hook a test adds, so a test can
    // alter an answer the chip has already placed in the registers.
    chip.Install(array);
    timeline.Watch(array);
    std::vector<uint8_t> registers(kBlockSize, 0);
    registers[kAccessControl] = state;
    // Set before the array starts, so even the first state read finds the wanted state in byte 30.
    array.SetRegisters(registers);
    array.Start();
  }
  // Looks into the simulated array directly, so it adds no request to the log.
  uint8_t State() const { return array.Registers()[kAccessControl]; }

  // The order of the members matters: the record is made from the maps, and the chip from the
  // record's map.
  MapFolder maps;
  // Stands before the array so that it is destroyed after it, as the array's write hook points to
  // it.
  Timeline timeline;
  ZqSimulatedNetArrayGen2 array;
  std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record;
  ZqSimulatedNetArrayCameraChip chip;
};

template <typename Body>
void InPrivateNetwork(Body body) {
  const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) { body(network); });
  // The skip returns from this helper only, not from the test, so a test should have nothing left
  // to do after calling it.
  if (skipped) GTEST_SKIP() << *skipped;
}

std::vector<std::string> Repeat(const std::vector<std::string>& events, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), events.begin(), events.end());
  return all;
}

// The whole set-up as the array sees it, with the host's pauses.
std::vector<std::string> SetupTimeline() {
  // State byte to 1, hard reset on, 100 ms, hard reset off, 1500 ms for the sensor to come back.
  std::vector<std::string> events = {"w30:1", "w31:1", "wait 100", "w31:1", "wait 1500"};
  // The 13 entries of kSensorProgram go out in groups of 5, 5 and 3, with an extra pause after
  // each of the first two groups. The second group begins with the switch to page 1.
  const auto mailbox = Repeat({"w20:4", "wait 200"}, 5);
  events.insert(events.end(), mailbox.begin(), mailbox.end());
  events.push_back("wait 500");
  events.insert(events.end(), mailbox.begin(), mailbox.end());
  events.push_back("wait 1000");
  const auto last = Repeat({"w20:4", "wait 200"}, 3);
  events.insert(events.end(), last.begin(), last.end());
  events.push_back("w30:1");
  return events;
}

// Each entry is write flag, page, register and value. The page is the one in force before the
// access, so the write of 1 to 0xF0 still counts as page 0 and the closing write of 0 as page 1.
// On page 1, 0xC6 takes the number of a variable and 0xC8 its value: 0xA907 followed by 0x0025
// sets that variable to 0x0025.
const std::vector<Access> kSensorProgram = {{true, 0, 0xF0, 0x0000}, {true, 0, 0x65, 0xA000}, {true, 0, 0x66, 0x1805},
                                            {true, 0, 0x65, 0x8000}, {true, 0, 0x65, 0x0000}, {true, 0, 0xF0, 0x0001},
                                            {true, 1, 0xC6, 0xA907}, {true, 1, 0xC8, 0x0025}, {true, 1, 0xC6, 0xA120},
                                            {true, 1, 0xC8, 0x0072}, {true, 1, 0xC6, 0xA103}, {true, 1, 0xC8, 0x0002},
                                            {true, 1, 0xF0, 0x0000}};

}  // namespace

TEST(ZqNetMicrophoneArrayGen2Camera, WritesTheMailboxInOneContiguousRange) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    struct Case {
      int reg;
      uint16_t value;
      std::vector<uint8_t> sent;  // data high, data low, register, command
      int sensorRegister;
    };
    const Case cases[] = {
        {0xC8, 0x0025, {0x00, 0x25, 0xC8, kWrite}, 0xC8},
        {0x1C6, 0xA102, {0xA1, 0x02, 0xC6, kWrite}, 0xC6},  // only the low 8 bits name the register
        {0x65, 0xFFFF, {0xFF, 0xFF, 0x65, kWrite}, 0x65},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.reg);
      bench.timeline.Clear();
      bench.record->WriteCameraRegister(c.reg, c.value, false);
      const auto requests = RequestsOf(bench.array);
      // Exactly one more request per case: an unverified write does not read anything back.
      ASSERT_EQ(requests.size(), seen + 1);
      EXPECT_EQ(requests.back(), Write(kDataMosi, c.sent));
      EXPECT_EQ(bench.chip.Accesses().back(), (Access{true, 0, c.sensorRegister, c.value}));
      EXPECT_EQ(bench.timeline.Events(), (std::vector<std::string>{"w20:4", "wait 200"}));
      seen = requests.size();
    }
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, VerifiesAWriteByReadingItBack) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    bench.record->WriteCameraRegister(0x1C6, 0x1234, true);
    // The read command starts at byte 22 and covers only address and command, leaving the data
    // bytes of the preceding write alone. The answer is then fetched with a full read.
    EXPECT_EQ(RequestsOf(bench.array),
              (std::vector<Request>{Mailbox(0xC6, 0x1234), Write(kAddressMosi, {0xC6, kRead}), ReadAll()}));
    EXPECT_EQ(bench.chip.Accesses(), (std::vector<Access>{{true, 0, 0xC6, 0x1234}, {false, 0, 0xC6, 0x1234}}));
    EXPECT_EQ(bench.timeline.Events(), (std::vector<std::string>{"w20:4", "wait 200", "w22:2", "wait 200"}));
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, RefusesAReadBackThatDiffers) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    // Spoils one byte of the sensor's answer after the chip gave it.
    std::atomic<int> spoilt{-1};
    // Acts only on writes that start at byte 22, which is the read command; the sensor write
    // itself starts at 20 and passes untouched. Flipping bit 0x10 of the data high byte turns the
    // answer 0x0102 into 0x1102. A negative index switches the hook off.
    bench.array.AddRegisterWriteHook([&](std::vector<uint8_t>& registers, size_t byteAddr, size_t) {
      if (byteAddr == kAddressMosi && spoilt >= 0) registers[spoilt] ^= 0x10;
    });
    struct Case {
      const char* name;
      int spoilt;
    };
    // The echoed register number is checked as well as the data, so an answer belonging to another
    // register is refused even when its value fits.
    for (const Case& c : {Case{"data high byte", kDataMiso}, Case{"data low byte", kDataMiso + 1},
                          Case{"register number", kAddressMiso}}) {
      SCOPED_TRACE(c.name);
      spoilt = c.spoilt;
      EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { bench.record->WriteCameraRegister(0x20, 0x0102, true); }),
                "Data not written correctly");
    }
    // With the spoiling off, only the stuck register can cause the next error. It keeps 0x0007, so
    // writing 8 fails and writing 7 passes: the value read back decides.
    spoilt = -1;
    bench.chip.SetStuckRegister(0, 0x21, 0x0007);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { bench.record->WriteCameraRegister(0x21, 0x0008, true); }),
              "Data not written correctly");
    EXPECT_NO_THROW(bench.record->WriteCameraRegister(0x21, 0x0007, true));
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, LetsRegisterMapAndExchangeErrorsThrough) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    MapFolder& maps = bench.maps;
    // X1 lacks the command register, X2 lacks its WRITE value, X3 leaves a gap before the command,
    // and X4 puts two data bytes at 63, which would end at 65 in a 64-byte image.
    maps.Add("X1", RegisterMap(std::string(kDataMosiRegister) + "," + kAddressMosiRegister));
    maps.Add("X2", RegisterMap(std::string(kDataMosiRegister) + "," + kAddressMosiRegister + "," +
                               R"("cameraRegCommand": {"state": "Active", "page": 0, "byteoffsets": [23], "size": 1,
                                   "accesstype": "readwrite", "subfields": {"operation": {"bitoffsets": [0],
                                   "size": 2, "values": {"READ": 2}}}})"));
    // The command one byte further on: the contiguous range would not reach it.
    maps.Add("X3", RegisterMap(std::string(kDataMosiRegister) + "," + kAddressMosiRegister + "," +
                               R"("cameraRegCommand": {"state": "Active", "page": 0, "byteoffsets": [24], "size": 1,
                                   "accesstype": "readwrite", "subfields": {"operation": {"bitoffsets": [0],
                                   "size": 2, "values": {"WRITE": 1, "READ": 2}}}})"));
    maps.Add("X4", RegisterMap(R"("cameraRegDataMOSI": {"state": "Active", "page": 0, "byteoffsets": [63],
                                   "size": 2, "accesstype": "readwrite"},)" +
                               std::string(kAddressMosiRegister) + "," + kCommandRegister));

    const auto notLoaded = maps.Record("");
    EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotLoadedException>([&] { notLoaded->WriteCameraRegister(1, 2, false); }),
              "ArrayNetworkRegisterMapping::GetRegisterAddress registers not loaded");
    EXPECT_EQ(ZqErrorText<ArrayNetworkRegisterNotSupportedException>(
                  [&] { maps.Record("X1")->WriteCameraRegister(1, 2, false); }),
              "ArrayNetworkRegisterMapping::GetRegisterAddress could not find register with name cameraRegCommand");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { maps.Record("X2")->WriteCameraRegister(1, 2, false); }),
              "Could not find value for field 'cameraRegCommand_ENUM_operation_WRITE'");
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { maps.Record("X3")->WriteCameraRegister(1, 2, false); }),
              "WriteCameraRegister: the camera mailbox registers are not consecutive");
    EXPECT_EQ(ZqErrorText<std::range_error>([&] { maps.Record("X4")->WriteCameraRegister(1, 2, false); }),
              "Register cameraRegDataMOSI lies outside the register image");
    // These records have the same address as the bench's own, so a request from one of them would
    // have been logged here. The map errors arise before anything is sent.
    EXPECT_TRUE(bench.array.Requests().empty());

    // One attempt per exchange.
    Faults faults;
    faults.dropReplies = 1;
    bench.array.SetFaults(faults);
    EXPECT_THROW(bench.record->WriteCameraRegister(1, 2, false), ZqArrayFlashTimeoutException);
    EXPECT_EQ(bench.array.Requests().size(), 1u);
    faults.dropReplies = 0;
    faults.busyReplies = 1;
    bench.array.SetFaults(faults);
    // A verified write would need three requests, but the busy reply to the first ends it. The
    // total rises from 1 to 2, so there is neither a retry nor a read-back.
    EXPECT_THROW(bench.record->WriteCameraRegister(1, 2, true), ZqArrayFlashUnknownError);
    EXPECT_EQ(bench.array.Requests().size(), 2u);
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, SetsTheCameraUpWhenItIsNotOrWhenForced) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    struct Case {
      uint8_t state;
      bool force;
      bool setsUp;
    };
    // State 0 is set up without force, while 1 and 2 are left alone unless forced.
    for (const Case c : {Case{0, false, true}, Case{1, false, false}, Case{2, false, false}, Case{1, true, true},
                         Case{2, true, true}}) {
      SCOPED_TRACE(std::to_string(c.state) + (c.force ? " forced" : ""));
      // A new bench for each case, so the hard reset count starts at 0 and the state byte is the
      // case's own.
      Bench bench(network, c.state);
      // A sensor left in some state by an earlier set-up.
      bench.record->WriteCameraRegister(0x30, 0x4444, false);
      // The write to 0x30 above is already in both logs; these sizes mark where the traffic of the
      // set-up begins.
      const size_t before = bench.array.Requests().size();
      const size_t accessesBefore = bench.chip.Accesses().size();
      bench.timeline.Clear();
      ZqLogCapture log;

      bench.record->InitializeInternalCamera(c.force);

      EXPECT_EQ(log.Count("Unable to GetCameraSetupState"), 0u);
      const auto requests = RequestsOf(bench.array);
      // Has to be a fatal check, because the next line indexes the first new request.
      ASSERT_GT(requests.size(), before);
      EXPECT_EQ(requests[before], ReadAll());
      if (!c.setsUp) {
        // Only the state read was sent, and the sensor keeps the 0x4444 written earlier, which a
        // hard reset would have cleared.
        EXPECT_EQ(requests.size(), before + 1);
        EXPECT_TRUE(bench.timeline.Events().empty());
        EXPECT_EQ(bench.State(), c.state);
        EXPECT_EQ(bench.chip.HardResets(), 0);
        EXPECT_EQ(bench.chip.Register(0, 0x30), 0x4444);
        continue;
      }
      EXPECT_EQ(bench.timeline.Events(), SetupTimeline());
      std::vector<Request> expected = {ReadAll(), Write(kAccessControl, {1}), Write(kDirectControl, {1}),
                                       Write(kDirectControl, {0})};
      for (const Access& a : kSensorProgram) expected.push_back(Mailbox(a.reg, a.value));
      expected.push_back(Write(kAccessControl, {2}));
      EXPECT_EQ(std::vector<Request>(requests.begin() + before, requests.end()), expected);
      EXPECT_EQ(bench.State(), 2);
      EXPECT_EQ(bench.chip.HardResets(), 1);
      const auto accesses = bench.chip.Accesses();
      EXPECT_EQ(std::vector<Access>(accesses.begin() + accessesBefore, accesses.end()), kSensorProgram);
      EXPECT_EQ(bench.chip.Register(0, 0x30), 0);  // cleared by the hard reset
      EXPECT_EQ(bench.chip.Register(0, 0x66), 0x1805);
      EXPECT_EQ(bench.chip.Variable(0xA907), 0x0025);
      EXPECT_EQ(bench.chip.Variable(0xA120), 0x0072);
      EXPECT_EQ(bench.chip.Variable(0xA103), 0x0002);
      EXPECT_EQ(bench.chip.Page(), 0);
    }
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, SetUpFailuresAreWarnedAndLeaveTheStateBehind) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    // Replies drop from the given pause of the set-up on (0: from the start). The array still
    // carries out a request whose reply it drops.
    struct Case {
      const char* name;
      int afterPause;
      int drops;
      uint8_t stateAfter;
      size_t sensorAccesses;
    };
    // Counting the pauses shows where a case strikes. For the last one, 100, 1500, five times 200
    // and then 500 make eight, so the lost reply belongs to the sixth sensor write. The array
    // still carried it out, hence six accesses. State 1 remains because the closing write of 2 is
    // never reached.
    const Case cases[] = {
        {"state read", 0, 5, 0, 0},
        {"end of the hard reset", 1, 5, 1, 0},
        {"first sensor write", 2, 1, 1, 1},
        {"page 1 variables", 8, 1, 1, 6},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Bench bench(network);
      Faults faults;
      faults.dropReplies = c.drops;
      if (c.afterPause == 0) bench.array.SetFaults(faults);
      int pauses = 0;
      bench.timeline.OnPause([&](long long) {
        // Equality makes the faults start once, at the chosen pause, and not again at later ones.
        if (++pauses == c.afterPause) bench.array.SetFaults(faults);
      });
      ZqLogCapture log;
      EXPECT_NO_THROW(bench.record->InitializeInternalCamera(true));
      EXPECT_EQ(log.CountAt(kWarningLevel, "Unable to GetCameraSetupState: "), 1u);
      EXPECT_EQ(bench.State(), c.stateAfter);
      EXPECT_EQ(bench.chip.Accesses().size(), c.sensorAccesses);

      // Removes the callback and any drops still outstanding, so that the runs below get their
      // replies.
      bench.timeline.OnPause({});
      bench.array.SetFaults(Faults{});
      // With state 0 an unforced call would start a set-up, so the check below applies only to
      // state 1.
      if (c.stateAfter == 1) {
        // A set-up under way is left alone unless forced; the forced one runs it again.
        const size_t before = bench.array.Requests().size();
        bench.record->InitializeInternalCamera(false);
        EXPECT_EQ(bench.array.Requests().size(), before + 1);
        bench.record->InitializeInternalCamera(true);
        EXPECT_EQ(bench.State(), 2);
      }
    }
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, SetUpWithoutUsableRegisterMapOnlyWarns) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    const auto record = bench.maps.Record("");
    ZqLogCapture log;
    EXPECT_NO_THROW(record->InitializeInternalCamera(true));
    EXPECT_EQ(log.CountAt(kWarningLevel,
                          "Unable to GetCameraSetupState: ArrayNetworkRegisterMapping::GetRegisterAddress registers "
                          "not loaded"),
              1u);
    // The state read goes out first and the map is consulted only afterwards, so one request is
    // sent even though the record has no registers loaded. Force does not skip that read.
    EXPECT_EQ(RequestsOf(bench.array), std::vector<Request>{ReadAll()});
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, SwitchesAutoExposureWithCheckedWrites) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    for (const bool enabled : {false, true}) {
      SCOPED_TRACE(enabled);
      Bench bench(network);
      // The value expected in variable 0xA102: 0x000F for on and 0 for off.
      const uint16_t value = enabled ? 0x000F : 0x0000;
      ZqLogCapture log;
      bench.record->SetInternalCameraAutoExposure(enabled);
      EXPECT_EQ(log.Count("operator()(bool) const"), 0u);
      // The first write is logged on page 0 and its read-back already on page 1, since the write
      // itself switches the page. Nothing switches back, so the sensor stays on page 1; the set-up
      // program starts by selecting page 0 for itself.
      EXPECT_EQ(bench.chip.Accesses(), (std::vector<Access>{{true, 0, 0xF0, 0x0001},
                                                            {false, 1, 0xF0, 0x0001},
                                                            {true, 1, 0xC6, 0xA102},
                                                            {false, 1, 0xC6, 0xA102},
                                                            {true, 1, 0xC8, value},
                                                            {false, 1, 0xC8, value}}));
      EXPECT_EQ(bench.chip.Variable(0xA102), value);
      EXPECT_EQ(bench.timeline.Events(), Repeat({"w20:4", "wait 200", "w22:2", "wait 200"}, 3));
    }
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, AutoExposureFailuresAreLoggedAndEndTheSwitch) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    // Register 0xC6 on page 1 always answers 0, so the page switch passes its check and the
    // selection of variable 0xA102 is the first to fail.
    bench.chip.SetStuckRegister(1, 0xC6, 0x0000);
    ZqLogCapture log;
    EXPECT_NO_THROW(bench.record->SetInternalCameraAutoExposure(true));
    EXPECT_EQ(log.CountAt(kErrorLevel,
                          "auto ZqNetMicrophoneArrayGen2::ZqNetMicrophoneArrayGen2(ZqNetMicrophoneArray::"
                          "NetworkArrayInformation)::(anonymous class)::operator()(bool) const : Data not written "
                          "correctly"),
              1u);
    // The value write after the failed one is not made.
    const auto accesses = bench.chip.Accesses();
    // Write and read-back of 0xF0, then write and read-back of 0xC6.
    ASSERT_EQ(accesses.size(), 4u);
    EXPECT_EQ(accesses.back(), (Access{false, 1, 0xC6, 0x0000}));

    Faults faults;
    faults.dropReplies = 1;
    bench.array.SetFaults(faults);
    const size_t before = bench.array.Requests().size();
    EXPECT_NO_THROW(bench.record->SetInternalCameraAutoExposure(false));
    EXPECT_EQ(bench.array.Requests().size(), before + 1);
    // The log capture spans both calls, so this counts the failed check above and the lost reply
    // together.
    EXPECT_EQ(log.CountAt(kErrorLevel, "(anonymous class)::operator()(bool) const : "), 2u);
    // The mutex is free again.
    EXPECT_TRUE(bench.record->mCameraMutex.try_lock());
    // The successful try_lock took the mutex, so it has to be given back here.
    bench.record->mCameraMutex.unlock();
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, OnlyTheAutoExposureSwitchHoldsTheCameraMutex) {
  InPrivateNetwork([](ZqPrivateNetwork& network) {
    Bench bench(network);
    // Looks at the mutex from the array's thread while the host waits for the reply.
    std::atomic<int> held{0}, free{0};
    // The attempt has to come from another thread than the host's, because trying a mutex the
    // calling thread already owns is undefined. A lock that succeeds is released at once so that
    // the host is not disturbed.
    bench.array.AddRegisterWriteHook([&](std::vector<uint8_t>&, size_t, size_t) {
      if (bench.record->mCameraMutex.try_lock()) {
        bench.record->mCameraMutex.unlock();
        ++free;
      } else {
        ++held;
      }
    });
    bench.record->SetInternalCameraAutoExposure(true);
    // Three checked writes with two register writes each; the full reads do not reach the hook.
    EXPECT_EQ(held.load(), 6);
    EXPECT_EQ(free.load(), 0);
    held = 0;
    bench.record->InitializeInternalCamera(true);
    EXPECT_EQ(held.load(), 0);
    // One write of state 1, two for the hard reset, 13 to the sensor and one of state 2.
    EXPECT_EQ(free.load(), 17);
  });
}

TEST(ZqNetMicrophoneArrayGen2Camera, SetsTheCameraUpThroughTheRegisterMapsOfTheArrayTypes) {
  ZqTestTempFolder folder;
  ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteTo(folder.Path()), ZqNetArrayResources::kNotWritten);
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    namespace layout = ZqNetArrayResources::Register;
    for (const char* type : {"S1", "S3", "P1"}) {
      SCOPED_TRACE(type);
      ArrayNetworkRegisterMapping map(std::make_shared<ZqPlainArrayStoredFiles>(folder.Path()));
      // The map is picked by version 11.0.0 here and handed to the record directly; the 10.12.4 in
      // Gen2Array plays no part in choosing it.
      map.LoadFile(type, ZqVersion(11, 0, 0, ""));
      ASSERT_TRUE(map.HasLoadedFile());
      Timeline timeline;
      ZqSimulatedNetArrayGen2 array(network, Gen2Array(type));
      ZqSimulatedNetArrayCameraChip chip(map);
      chip.Install(array);
      array.Start();
      auto record = std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(Gen2Array(type));
      record->mRegisterMap = map;

      ZqLogCapture log;
      // Runs without force and without registers having been set for the array; the single hard
      // reset checked below shows that the set-up really took place.
      record->InitializeInternalCamera(false);
      record->SetInternalCameraAutoExposure(true);
      EXPECT_EQ(log.Count("Unable to GetCameraSetupState"), 0u);
      EXPECT_EQ(log.Count("operator()(bool) const"), 0u);
      EXPECT_EQ(array.Registers()[layout::kCameraAccessControl], 2);
      EXPECT_EQ(chip.HardResets(), 1);
      const auto accesses = chip.Accesses();
      // The 13 accesses of the set-up and six of the auto exposure switch, 19 in all. Being fatal,
      // the check also protects the range taken from the list on the next line.
      ASSERT_EQ(accesses.size(), kSensorProgram.size() + 6);
      EXPECT_EQ(std::vector<Access>(accesses.begin(), accesses.begin() + kSensorProgram.size()), kSensorProgram);
      EXPECT_EQ(chip.Variable(0xA102), 0x000F);
    }
  });
}

}  // namespace zq_net_microphone_array_gen2_camera_test
