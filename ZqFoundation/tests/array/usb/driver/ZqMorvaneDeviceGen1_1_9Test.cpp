/*
 * Runs ZqMorvaneDeviceGen1_1_9 against a simulated array and checks the values it returns, the
 * exceptions it throws and the USB requests it sends. Each test shapes the array first (active
 * configuration, claimed interfaces, stored logs, reply handlers), then builds the device on it
 * and reads back what the array recorded. Claiming matters throughout: interface 1 must be claimed
 * before a switch to iso, and a claimed interface 0 moves debug log reads from control requests to
 * runtime messages. Most tests are tables of cases with a fresh array per case, so no state passes
 * from one case to the next. Several tests also set the upgrade flag and expect
 * kZqMorvaneUpgradeRefusal.
 */
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_8.h>
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>
#include <zqf/memory/ZqDataBlock.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_device_gen1_1_9_test {

namespace {

using Bytes = std::vector<uint8_t>;
using State = SimulatedArrayGen1_9To1_14State;
using VendorRequest = ZqSimulatedArrayController::VendorRequest;
using FaultKind = ZqSimulatedUsbDevice::FaultKind;
namespace sim = simulated_array_gen1_9_to_1_14;

// A simulated array whose device reports configuration `configuration` (1 or 2) active.
std::shared_ptr<ZqSimulatedArrayController> MakeArray(
    uint8_t configuration, ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity()) {
  auto array = MakeSimulatedArray(identity);
  OfferStreamingConfiguration(*array, configuration);
  return array;
}

// The interface is looked up in the configuration active at the time of the call, so claim only
// after the wanted configuration is active.
void Claim(ZqSimulatedArrayController& array, uint8_t interface) {
  array.ClaimInterface(array.GetInterface(interface));
}

// One debug-log entry as the firmware writes it.
Bytes Entry(uint32_t index, uint8_t flags, uint8_t file, uint16_t line, uint32_t word) {
  Bytes bytes(12);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(index >> (8 * i));
  bytes[4] = flags;
  bytes[5] = file;
  bytes[6] = static_cast<uint8_t>(line);
  bytes[7] = static_cast<uint8_t>(line >> 8);
  // Negative codes arrive here already cast to unsigned, so -43 is stored as D5 FF FF FF.
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(word >> (8 * i));
  return bytes;
}

// Parts are placed back to back without padding, which keeps entry n at byte 12 * n as long as
// every part is one 12-byte entry.
Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// An error entry of main.c with the given index.
Bytes ErrorEntry(uint32_t index) { return Entry(index, 0x01, 1, 10, static_cast<uint32_t>(-43)); }

// Comparing indices alone is enough to tell which stored log was read, because the tests give each
// log its own index range.
std::vector<uint32_t> Indices(const std::vector<MvDebugLogEntry>& entries) {
  std::vector<uint32_t> indices;
  for (const auto& entry : entries) indices.push_back(entry.index);
  return indices;
}

// Streaming interface.

TEST(ZqMorvaneDeviceGen1_1_9, TheStreamingInterfaceQueriesFollowTheActiveConfiguration) {
  // The value of the active configuration decides these queries, not the interfaces it contains.
  // The second case shows it: the streaming configuration renumbered to 1, with interface 1
  // claimed and on setting 1, still reports no dedicated interface and Bulk.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ZqUsbConfig>()> configuration;
    bool claimStreaming;
    uint8_t setting;
    bool dedicated;
    MvStreamingInterfaceType type;
  } cases[] = {
      {"configuration 1", sim::DataConfiguration, false, 0, false, MvStreamingInterfaceType::Bulk},
      {"configuration 1 with an interface 1 on its iso setting",
       [] {
         auto one = sim::StreamingConfiguration();
         one->value = 1;
         return one;
       },
       true, 1, false, MvStreamingInterfaceType::Bulk},
      {"configuration 2, unclaimed", sim::StreamingConfiguration, false, 0, true, MvStreamingInterfaceType::Bulk},
      {"configuration 2 on the bulk setting", sim::StreamingConfiguration, true, 0, true,
       MvStreamingInterfaceType::Bulk},
      {"configuration 2 on the iso setting", sim::StreamingConfiguration, true, 1, true, MvStreamingInterfaceType::Iso},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeSimulatedArray();
    auto configuration = c.configuration();
    array->SetConfigurations({configuration}, configuration->value);
    // The reread makes the array take up the configurations just set; GetInterface(1) below
    // depends on them.
    array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
    if (c.claimStreaming) {
      auto streaming = array->GetInterface(1);
      array->ClaimInterface(streaming);
      array->SetAlternateInterface(streaming, c.setting);
    }
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_EQ(device.HasDedicatedStreamingInterface(), c.dedicated);
    EXPECT_EQ(device.HasDedicatedExtraInterface(), c.dedicated);
    EXPECT_EQ(device.HasIsoInterface(), c.dedicated);
    EXPECT_EQ(device.GetCurrentStreamingInterfaceType(), c.type);
    EXPECT_EQ(device.IsStreamingOverIso(), c.type == MvStreamingInterfaceType::Iso);
  }
  EXPECT_FALSE(ZqMorvaneDeviceGen1_1_8(MakeArray(2)).HasIsoInterface()) << "the generation before has none";
}

// OfferStreamingConfiguration gets 0 here instead of the 1 or 2 other tests use, and the active
// configuration is expected to be 2 once Create returns.
TEST(ZqMorvaneDeviceGen1_1_9, TheFactoryChoosesConfiguration2WhereTheArrayStreamsOverIso) {
  auto array = MakeSimulatedArray();
  array->version.apiMinor = 9;
  OfferStreamingConfiguration(*array, 0);
  auto device = ZqMorvaneTestFactory{}.Create(array);
  EXPECT_EQ(array->GetActiveConfig()->value, 2);
  EXPECT_TRUE(device->HasIsoInterface());
  // This has to follow Create, since interface 1 is wanted from the configuration that the factory
  // activates, and SwitchToIsoInterface refuses an unclaimed interface.
  Claim(*array, 1);
  device->SwitchToIsoInterface();
  EXPECT_TRUE(device->IsStreamingOverIso());
  EXPECT_EQ(array->GetInterface(1)->alternateSetting, State::kIsoSetting);
}

// The setting is changed through the array, without telling the device. A device that remembered
// the type from its own last switch would fail here, so the type must be worked out from the
// interface on each query.
TEST(ZqMorvaneDeviceGen1_1_9, TheStreamingInterfaceTypeFollowsLaterChangesOfTheInterface) {
  auto array = MakeArray(2);
  ZqMorvaneDeviceGen1_1_9 device(array);
  Claim(*array, 1);
  device.SwitchToIsoInterface();
  EXPECT_EQ(device.GetCurrentStreamingInterfaceType(), MvStreamingInterfaceType::Iso);
  array->SetAlternateInterface(array->GetInterface(1), 0);
  EXPECT_FALSE(device.IsStreamingOverIso());
  // Back to iso first, so that the Bulk seen after the release comes from the release and not from
  // the earlier setting 0.
  device.SwitchToIsoInterface();
  array->ReleaseInterface(array->GetInterface(1));
  EXPECT_EQ(device.GetCurrentStreamingInterfaceType(), MvStreamingInterfaceType::Bulk) << "released: setting 0";
}

// Two kinds of refusal are kept apart: an existing but unclaimed interface 1 gives MvException
// with code -63, while a configuration that lacks interface 1 gives the ZqException from the
// lookup.
TEST(ZqMorvaneDeviceGen1_1_9, RefusesToSwitchWithoutAClaimedStreamingInterface) {
  struct Case {
    const char* name;
    std::function<std::shared_ptr<ZqSimulatedArrayController>()> array;
    std::function<void(ZqMorvaneDeviceGen1_1_9&)> call;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"switch, interface 1 unclaimed",
       [] { return MakeArray(2); },
       [](auto& d) { d.SwitchToIsoInterface(); },
       {"MvException", "Streaming interface has to be claimed prior to switching to alternate.", -63}},
      {"switch, only the data interface claimed",
       [] {
         // Claiming interface 0 must not count as a claim of the streaming interface.
         auto array = MakeArray(2);
         Claim(*array, 0);
         return array;
       },
       [](auto& d) { d.SwitchToIsoInterface(); },
       {"MvException", "Streaming interface has to be claimed prior to switching to alternate.", -63}},
      {"switch in configuration 1",
       [] { return MakeArray(1); },
       [](auto& d) { d.SwitchToIsoInterface(); },
       {"ZqException", "Interface not found", 0}},
      {"type in a configuration 2 without interface 1",
       [] {
         auto array = MakeSimulatedArray();
         auto two = sim::DataConfiguration();
         // Numbering the data configuration 2 makes the device expect a streaming interface that
         // is not there. The type query then throws; it does not fall back to Bulk as it does in
         // configuration 1.
         two->value = 2;
         array->SetConfigurations({two}, 2);
         array->GetAvailableConfigurations(ZqUsbDevice::ReadOption::Reread);
         return array;
       },
       [](auto& d) { d.GetCurrentStreamingInterfaceType(); },
       {"ZqException", "Interface not found", 0}},
      {"switch during an upgrade",
       [] {
         auto array = MakeArray(2);
         Claim(*array, 1);
         return array;
       },
       [](auto& d) {
         // Interface 1 is claimed in this case, so the upgrade flag is the only reason left to
         // refuse.
         d._SetUpgradeInProgress(true);
         d.SwitchToIsoInterface();
       },
       kZqMorvaneUpgradeRefusal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = c.array();
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), c.thrown);
    // A refused call must leave no trace: every interface is still on setting 0, whichever
    // exception was thrown.
    for (const auto& interface : array->ListInterfaces()) EXPECT_EQ(interface->alternateSetting, 0);
  }
}

TEST(ZqMorvaneDeviceGen1_1_9, SupportsIsoThroughputForTheRatesTheIsoInterfaceCarries) {
  // Among these cases only 44100 Hz at speed 2 is refused. The same product 3 supports that rate
  // at speed 3, and at speed 2 it supports 22050 and 16537 Hz, so the answer depends on speed and
  // rate together.
  struct Case {
    uint16_t productId;
    uint8_t speed;  // status reply byte 15
    MvAudioSampleRate rate;
    bool supported;
  } cases[] = {
      {1, 3, MvAudioSampleRate::Rate44100Hz, true},  {3, 3, MvAudioSampleRate::Rate44100Hz, true},
      {3, 2, MvAudioSampleRate::Rate44100Hz, false}, {3, 2, MvAudioSampleRate::Rate22050Hz, true},
      {3, 2, MvAudioSampleRate::Rate16537Hz, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "product " << c.productId << ", speed " << int(c.speed) << ", "
                                    << static_cast<int>(c.rate) << " Hz");
    ZqSimulatedUsbDevice::Identity identity = ZqSimulatedArrayController::ArrayIdentity();
    identity.ids.productId = c.productId;
    auto array = MakeArray(2, identity);
    // Set before the device is built, so the case's speed is seen whether the device reads its
    // status at construction or later.
    array->statusReply[15] = c.speed;
    ZqMorvaneDeviceGen1_1_9 device(array);
    // The device must know a rate before SupportsIsoThroughput is called; without one it throws
    // with code -38, as the next test shows.
    device.SetAudioSampleRate(1, 0, c.rate);
    EXPECT_EQ(device.SupportsIsoThroughput(), c.supported);
  }
}

TEST(ZqMorvaneDeviceGen1_1_9, IsoThroughputNeedsAKnownSampleRateAndAnOpenGate) {
  auto array = MakeArray(2);
  ZqMorvaneDeviceGen1_1_9 device(array);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SupportsIsoThroughput(); }),
            (ZqMorvaneThrown{"MvException",
                             "No defined sample rate. Call GetSampleRate() or SetSampleRate() prior to this.", -38}));
  // Reading the rate is enough to make it known; nothing has been set on this device.
  device.GetAudioSampleRate(1, 0);
  EXPECT_TRUE(device.SupportsIsoThroughput());
  // Done once the rate is known, so the refusal cannot be mistaken for the missing-rate error.
  device._SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SupportsIsoThroughput(); }), kZqMorvaneUpgradeRefusal);
}

// DMA buffer configuration and runtime buffer.

TEST(ZqMorvaneDeviceGen1_1_9, WithdrawsTheDmaBufferConfiguration) {
  // Both generations are built on the same array, so the difference in HasDmaBufferConfig comes
  // from the device class and not from what the array reports.
  auto array = MakeArray(2);
  EXPECT_TRUE(ZqMorvaneDeviceGen1_1_8(array).HasDmaBufferConfig());
  ZqMorvaneDeviceGen1_1_9 device(array);
  EXPECT_FALSE(device.HasDmaBufferConfig());
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDmaBufferConfig(); }),
            (ZqMorvaneThrown{"NotSupported", "GetDmaBufferConfig is not supported", 0}));
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SetDmaBufferConfig(MvDmaBufferConfig()); }),
            (ZqMorvaneThrown{"NotSupported", "SetDmaBufferConfig is not supported", 0}));
  // The refusal must come before any USB traffic: neither 0xB2 nor 0xB3 may reach the array.
  EXPECT_TRUE(array->Requests(0xB2).empty());
  EXPECT_TRUE(array->Requests(0xB3).empty());
}

// The 4096-byte limit applies to different things in each direction. A read counts only the data
// asked for, and its request is a bare 16-byte header. A write counts header plus data, so 4080 +
// 16 = 4096 is the largest that fits, and 4081 bytes give 4097, which is also the code thrown.
TEST(ZqMorvaneDeviceGen1_1_9, RuntimeDataExchangesFillTheLargerBuffer) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneDeviceGen1_1_9&)> call;
    ZqMorvaneThrown thrown;
    size_t messageSize;  // of the request sent; 0: none
  } cases[] = {
      {"read of 4096", [](auto& d) { d._ReadRuntimeData(100, 4096); }, {}, 16},
      {"read of 4097",
       [](auto& d) { d._ReadRuntimeData(100, 4097); },
       {"MvException", "Requesting too much data.", -19},
       0},
      {"write of 4080", [](auto& d) { d._WriteRuntimeData(100, zqtest::BlockOf(Bytes(4080, 7))); }, {}, 4096},
      {"write of 4081",
       [](auto& d) { d._WriteRuntimeData(100, zqtest::BlockOf(Bytes(4081, 7))); },
       {"MvException", "Writing too much runtime data in one go.", 4097},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray(2);
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_EQ(device._GetRuntimeMaxBufferSize(), 4096);
    // An empty expected value stands for a call that returns normally, so the two accepted sizes
    // are checked by the same line as the refused ones.
    EXPECT_EQ(ZqMorvaneThrownBy([&] { c.call(device); }), c.thrown);
    const auto messages = array->runtime.Messages();
    // An oversized exchange is refused before anything is sent, so no partial message may show up.
    if (c.messageSize == 0) {
      EXPECT_TRUE(messages.empty());
    } else {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].bytes.size(), c.messageSize);
    }
  }
}

// Debug log over the data endpoint.

TEST(ZqMorvaneDeviceGen1_1_9, ReadsTheDebugLogOverTheEndpointTheDataInterfaceChooses) {
  // Two choices combine here: the claim on interface 0 picks the path, and the full flag picks the
  // log on that path. That gives runtime id 61 or 63 when claimed, and control request 0xEC or
  // 0xEB when not.
  struct Case {
    bool claimed;
    bool full;
    uint16_t runtimeId;      // read request sent; 0: none
    uint8_t controlRequest;  // 0: none
    uint32_t firstIndex;     // of the log that came back
  } cases[] = {
      {true, true, 61, 0, 600},
      {true, false, 63, 0, 620},
      {false, true, 0, 0xEC, 100},
      {false, false, 0, 0xEB, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.claimed ? "claimed" : "unclaimed") << (c.full ? ", full" : ", recent"));
    auto array = MakeArray(2);
    // The four logs start at 100, 120, 600 and 620, so the first index that comes back names both
    // the path and the log used.
    array->requests.fullDebugLog = Join({ErrorEntry(100), ErrorEntry(101)});
    array->requests.recentDebugLog = Join({ErrorEntry(120), ErrorEntry(121)});
    array->gen1_9To1_14.fullDebugLog = Join({ErrorEntry(600), ErrorEntry(601)});
    array->gen1_9To1_14.recentDebugLog = Join({ErrorEntry(620), ErrorEntry(621)});
    if (c.claimed) Claim(*array, 0);
    ZqMorvaneDeviceGen1_1_9 device(array);
    // Support is reported even when interface 0 is unclaimed; the claim decides only whether
    // GetDebugLog uses that path.
    EXPECT_TRUE(device._SupportsDebugLogUsingDataEndpoint());

    EXPECT_EQ(Indices(device.GetDebugLog(c.full)), (std::vector<uint32_t>{c.firstIndex, c.firstIndex + 1}));
    const auto messages = array->runtime.Messages();
    if (c.runtimeId != 0) {
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].bytes, ZqMorvaneRuntimeHeader(c.runtimeId, 4096, 0));
      // Exactly one path may be used: a runtime read must not be accompanied by a control request,
      // and the other branch checks the reverse.
      EXPECT_TRUE(array->Requests(0xEB).empty());
      EXPECT_TRUE(array->Requests(0xEC).empty());
    } else {
      EXPECT_TRUE(messages.empty());
      const auto requests = array->Requests(c.controlRequest);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, c.controlRequest, 0, 0, 4096, 1000}));
    }
  }
}

// A log read this way carries no entry count, so its end has to be found from the entries. Reading
// stops at the first one whose index is not the previous plus one, whose type is not 1, 2 or 4, or
// whose file number is outside 1 to 27. For 7, 8, 9, 11 the fourth entry should be 10, so three
// are kept.
TEST(ZqMorvaneDeviceGen1_1_9, TheDataEndpointLogEndsAtTheFirstEntryOutOfPlace) {
  Bytes everySlot;
  // 4096 bytes hold 341 entries of 12 bytes (4092) with 4 bytes left over. Types cycle through 1,
  // 2 and 4, indices run on without a gap and the file number is 27, so no entry ends the log
  // early.
  for (uint32_t i = 0; i < 341; ++i) {
    const Bytes entry = Entry(5000 + i, static_cast<uint8_t>(i % 3 == 0 ? 1 : i % 3 == 1 ? 2 : 4), 27, 1, i);
    everySlot.insert(everySlot.end(), entry.begin(), entry.end());
  }
  // These bytes complete the 4096. They are too few for an entry and must not be decoded as a
  // 342nd.
  everySlot.insert(everySlot.end(), {0x01, 0x02, 0x03, 0x04});  // the 4 bytes behind the last slot
  struct Case {
    const char* name;
    Bytes log;
    size_t entries;
  } cases[] = {
      {"indices 7, 8, 9, 11", Join({ErrorEntry(7), ErrorEntry(8), ErrorEntry(9), ErrorEntry(11)}), 3},
      {"an index that repeats", Join({ErrorEntry(7), ErrorEntry(7)}), 1},
      {"an index that goes back", Join({ErrorEntry(7), ErrorEntry(8), ErrorEntry(6)}), 2},
      {"the first index is any", Join({ErrorEntry(0x7FFFFFF0), ErrorEntry(0x7FFFFFF1)}), 2},
      {"an all-zero log", Bytes(), 0},
      {"type 0 after two", Join({ErrorEntry(1), ErrorEntry(2), Entry(3, 0x00, 1, 1, 0)}), 2},
      {"type 3", Join({ErrorEntry(1), Entry(2, 0x03, 1, 1, 0)}), 1},
      {"type 5 with a tag", Join({ErrorEntry(1), Entry(2, 0x15, 1, 1, 0)}), 1},
      {"types 1, 2 and 4", Join({Entry(1, 0x01, 1, 1, 0), Entry(2, 0x02, 1, 1, 0), Entry(3, 0x04, 1, 1, 0)}), 3},
      {"file number 0", Join({ErrorEntry(1), Entry(2, 0x01, 0, 1, 0)}), 1},
      {"file number 28", Join({ErrorEntry(1), Entry(2, 0x01, 28, 1, 0)}), 1},
      {"file number 27", Join({ErrorEntry(1), Entry(2, 0x01, 27, 1, 0)}), 2},
      {"every slot filled", everySlot, 341},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray(2);
    array->gen1_9To1_14.fullDebugLog = c.log;
    Claim(*array, 0);
    ZqMorvaneDeviceGen1_1_9 device(array);
    // Called directly with true, so it reads the full log that the case has just stored.
    const auto entries = device._GetDebugLogUsingDataEndpoint(true);
    EXPECT_EQ(entries.size(), c.entries);
  }
}

// The low bits of the flags byte hold the type, and 0x10 marks a tagged word. A tagged word is
// split: (42 << 24) | 5 gives tag 42 and value 5. An untagged word stays whole, so -43 keeps its
// top byte and the tag is 0. Flags 0x80, 0x40 and 0x20 set the three booleans in that order.
TEST(ZqMorvaneDeviceGen1_1_9, DecodesTheEntriesOfTheDataEndpointLog) {
  struct Case {
    const char* name;
    Bytes bytes;
    MvDebugLogEntry entry;
  } cases[] = {
      {"tagged error with internal flag",
       Entry(7, 0x91, 3, 77, (42u << 24) | 5),
       {7, 1, 42, true, false, false, "usb_descriptors.c", 77, 5, "Unrecognized"}},
      {"untagged error",
       Entry(8, 0x01, 9, 300, static_cast<uint32_t>(-43)),
       {8, 1, 0, false, false, false, "vendor.c", 300, static_cast<uint32_t>(-43), "Invalid parameter"}},
      {"warning",
       Entry(9, 0x44, 11, 2, static_cast<uint32_t>(-40)),
       {9, 4, 0, false, true, false, "usb.c", 2, static_cast<uint32_t>(-40), "Timeout"}},
      {"tagged info",
       Entry(10, 0x12, 25, 0xFFFF, (28u << 24) | 3),
       {10, 2, 28, false, false, false, "status.c", 0xFFFF, 3, "Endpoint status change"}},
      {"untagged info", Entry(11, 0x02, 1, 1, 0), {11, 2, 0, false, false, false, "main.c", 1, 0, ""}},
      {"info with data flag",
       Entry(12, 0x22, 1, 1, (28u << 24) | 3),
       {12, 2, 0, false, false, true, "main.c", 1, (28u << 24) | 3, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray(2);
    // Stored as the recent log, because GetDebugLog(false) is the call that reads it.
    array->gen1_9To1_14.recentDebugLog = c.bytes;
    Claim(*array, 0);
    ZqMorvaneDeviceGen1_1_9 device(array);
    const auto entries = device.GetDebugLog(false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], c.entry);
  }
}

// The error from the transfer must reach the caller of GetDebugLog unchanged, without an empty
// list or a retry over the control endpoint hiding it.
TEST(ZqMorvaneDeviceGen1_1_9, ADebugLogReadFailurePassesThrough) {
  auto array = MakeArray(2);
  Claim(*array, 0);
  ZqMorvaneDeviceGen1_1_9 device(array);
  device.GetDebugLog(true);  // the first read has drained the IN endpoint
  // Address 0x85 is an IN endpoint, since bit 7 is set. The transfer ends at 4000 bytes instead of
  // the full 4096, and that count comes back as the exception's code.
  array->InjectFault({FaultKind::ShortTransfer, 0x85, 4000});
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDebugLog(true); }),
            (ZqMorvaneThrown{"MvException", "Read runtime data bulk transfer returned an unexpected number of bytes.",
                             4000}));
  device._SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetDebugLog(true); }), kZqMorvaneUpgradeRefusal);
}

// Debug log from EEPROM.

TEST(ZqMorvaneDeviceGen1_1_9, ReadsTheEepromDebugLogFromTheAreaTheDataMapNames) {
  // Any nonzero byte 26 selects the area at 1536, not just the value 1, and zero selects 1024.
  // Byte 27 has no say in it.
  struct Case {
    const char* name;
    uint8_t byte26;
    uint8_t byte27;
    uint16_t address;
  } cases[] = {
      {"byte 26 clear", 0, 0, 1024},
      {"byte 26 set", 1, 0, 1536},
      {"byte 26 at 0x80", 0x80, 0, 1536},
      {"only byte 27 set", 0, 1, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray(2);
    // Both areas hold a log; the index tells which one was read.
    PutEepromDebugLog(*array, 0, 1, ErrorEntry(1024));
    PutEepromDebugLog(*array, 1, 1, ErrorEntry(1536));
    // Written after both logs are in place, so the case's values are the ones the device finds,
    // whatever the helper stored there.
    array->requests.eeprom[26] = c.byte26;
    array->requests.eeprom[27] = c.byte27;
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_TRUE(device.SupportsEepromDebugLog());
    // Drops the requests made so far, so that the checks below see only those of
    // GetEepromDebugLog.
    array->ClearRequests();

    EXPECT_EQ(Indices(device.GetEepromDebugLog()), (std::vector<uint32_t>{c.address}));
    const auto reads = array->Requests(0xD1);
    ASSERT_FALSE(reads.empty());
    // Only the last read is pinned to the log area, which leaves room for earlier 0xD1 reads that
    // find out where the area is.
    EXPECT_EQ(reads.back().request, (VendorRequest{0xC0, 0xD1, c.address, 0, 512, 2000}));
    EXPECT_TRUE(array->runtime.Messages().empty()) << "the data interface is not claimed";
  }
}

// Unlike the data endpoint log, this one is stored with a count, and the count alone decides how
// many entries are returned. Gaps in the index, type 0 or 3 and unknown file numbers are decoded
// as they stand; file 0 becomes "<unknown(0)>". A count of 1 hides a second entry even if it is
// well formed.
TEST(ZqMorvaneDeviceGen1_1_9, DecodesEveryCountedEepromEntryWithoutTheDataEndpointStops) {
  struct Case {
    const char* name;
    uint16_t count;
    Bytes entries;
    std::vector<MvDebugLogEntry> expected;
  } cases[] = {
      {"count 0", 0, ErrorEntry(1), {}},
      {"count 1 of 2",
       1,
       Join({ErrorEntry(1), ErrorEntry(2)}),
       {{1, 1, 0, false, false, false, "main.c", 10, static_cast<uint32_t>(-43), "Invalid parameter"}}},
      {"indices out of order, type 0, an unknown file, a tagged entry of type 3",
       4,
       Join({Entry(9, 0x02, 1, 1, 0), Entry(3, 0x00, 2, 2, 5), Entry(4, 0x01, 0, 3, 0),
             Entry(5, 0x13, 4, 4, 28u << 24)}),
       {{9, 2, 0, false, false, false, "main.c", 1, 0, ""},
        {3, 0, 0, false, false, false, "fpga_config.c", 2, 5, ""},
        {4, 1, 0, false, false, false, "<unknown(0)>", 3, 0, "Success"},
        {5, 3, 28, false, false, false, "flash.c", 4, 0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto array = MakeArray(2);
    PutEepromDebugLog(*array, 0, c.count, c.entries);
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_EQ(device.GetEepromDebugLog(), c.expected);
  }
}

// An area has 512 bytes: a 12-byte head and then the entries. 41 entries end at 12 + 492 = 504,
// while 42 would need 516. A count of 41 is therefore taken as it is, and 42 or 0xFFFF is cut to
// 41 with one warning.
TEST(ZqMorvaneDeviceGen1_1_9, CutsAStoredEepromCountBeyondTheAreaToTheEntriesItHolds) {
  struct Case {
    uint16_t count;
    bool warned;
  } cases[] = {{41, false}, {42, true}, {0xFFFF, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    auto array = MakeArray(2);
    Bytes entries;
    // Each index equals the entry's position, so a last index of 40 proves that the cut comes
    // after the 41st entry.
    for (uint32_t i = 0; i < 41; ++i) {
      const Bytes entry = ErrorEntry(i);
      entries.insert(entries.end(), entry.begin(), entry.end());
    }
    PutEepromDebugLog(*array, 0, c.count, entries);
    // What lies behind the area would decode as entries too.
    std::fill(array->requests.eeprom.begin() + 1024 + 12 + 41 * 12, array->requests.eeprom.begin() + 2048, 0x01);
    ZqMorvaneDeviceGen1_1_9 device(array);
    array->ClearRequests();
    // Must exist before the read, since the warning is logged during GetEepromDebugLog.
    ZqLogCapture log;

    const auto read = device.GetEepromDebugLog();
    ASSERT_EQ(read.size(), 41u);
    EXPECT_EQ(read.back().index, 40u);
    // The warning quotes the stored count, not the cut one, and a count that fits must log
    // nothing.
    EXPECT_EQ(log.Count("EEPROM debug log reports " + std::to_string(c.count) + " entries"), c.warned ? 1u : 0u);
    const auto reads = array->Requests(0xD1);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back().request, (VendorRequest{0xC0, 0xD1, 1024, 0, 512, 2000})) << "nothing past the area";
  }
}

// The data map has to be understood before any log can be located, so an unknown map version fails
// the call with code -2 instead of giving an empty log.
TEST(ZqMorvaneDeviceGen1_1_9, TheEepromDebugLogPassesTheGateAndTheDataMapFailures) {
  auto array = MakeArray(2);
  ZqMorvaneDeviceGen1_1_9 device(array);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetEepromDebugLog(); }),
            (ZqMorvaneThrown{"MvException", "Stored EEPROM data map version is new and unknown.", -2}))
      << "an erased EEPROM";
  // With a log now stored, the refusal below can only come from the upgrade flag.
  PutEepromDebugLog(*array, 1, 1, ErrorEntry(1));
  array->ClearRequests();
  device._SetUpgradeInProgress(true);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.GetEepromDebugLog(); }), kZqMorvaneUpgradeRefusal);
  // The gate comes before everything else, so not even the data map is read during an upgrade.
  EXPECT_TRUE(array->Requests().empty());
}

// Extended device status.

// A 1536-byte status record with a register dump and a few counters.
Bytes StatusRecord() {
  // The pattern gives every byte a value that can be checked; after that only the fields the
  // decoder branches on are fixed.
  Bytes record = zqtest::PatternBytes(1536, 3);
  record[0x002] = 0x00;
  record[0x003] = 0x02;  // register dump
  record[0x088] = 0x7F;  // all state flags
  // Two of the validity bits are set and the sensor bit is left clear, so ExpectDecodedRecord can
  // check that the parts are judged separately.
  record[0x08C] = 0x03;  // controller and FPGA parts valid
  record[0x08D] = 3;
  return record;
}

void ExpectDecodedRecord(const MvExtendedDeviceStatus& status, const Bytes& record) {
  EXPECT_TRUE(status.isDataRegisterDump);
  EXPECT_FALSE(status.isDataEncoded);
  // Stops this helper before the pointer is dereferenced below. An ASSERT returns only from the
  // function it stands in, so the calling test carries on.
  ASSERT_TRUE(status.fpgaStatusData);
  // The dump is everything from 0x200 on: 1536 - 512 = 1024 bytes. A decoder that still expected a
  // shorter record would return too few.
  EXPECT_EQ(zqtest::ByteVectorOf(*status.fpgaStatusData), Bytes(record.begin() + 0x200, record.end()));
  EXPECT_TRUE(status.isControllerStatusValid && status.isFpgaStatusValid && !status.isSensorStatusValid);
  EXPECT_TRUE(status.isIsoStreamingEndpoints);
  EXPECT_EQ(status.usbSpeed, 3u);
  uint32_t total = 0;
  // The counter sits at byte 4 of a plain byte buffer; memcpy reads it without a cast to a wider
  // pointer type.
  std::memcpy(&total, record.data() + 4, 4);
  EXPECT_EQ(status.runtimeErrorCountTotal, total);
}

// No interface is claimed here. The two underscore methods are called directly, so each path is
// tested without the choice between them, and the same record must decode alike on both.
TEST(ZqMorvaneDeviceGen1_1_9, ReadsTheLargerExtendedStatusRecordOverBothEndpoints) {
  const Bytes record = StatusRecord();
  auto array = MakeArray(2);
  array->OnVendorRequest(0xE6, [&](const VendorRequest& request, unsigned char* data) {
    // The reply is never longer than asked for, so a device requesting too little gets a short
    // record instead of a full one that hides the mistake.
    const size_t count = std::min<size_t>(request.length, record.size());
    std::memcpy(data, record.data(), count);
    return static_cast<int>(count);
  });
  // The handler is registered under 16, while the request message checked below carries id 17. The
  // slice assumes a length of at most 1536, the size of the record.
  array->runtime.OnRead(16, [&](uint32_t, uint16_t length) { return Bytes(record.begin(), record.begin() + length); });
  ZqMorvaneDeviceGen1_1_9 device(array);

  ExpectDecodedRecord(device._GetExtendedDeviceStatusUsingControlEndpoint(), record);
  const auto requests = array->Requests(0xE6);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request, (VendorRequest{0xC0, 0xE6, 0, 0, 1536, 1000}));

  ExpectDecodedRecord(device._GetExtendedDeviceStatusUsingDataEndpoint(), record);
  const auto messages = array->runtime.MessagesWithId(17);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].bytes, ZqMorvaneRuntimeHeader(17, 1536, 0));
}

// The length must match 1536 exactly. One byte less is refused just like 1024 or an empty reply,
// and the code thrown is the number of bytes received, so 0 here does not mean success.
TEST(ZqMorvaneDeviceGen1_1_9, RefusesAnExtendedStatusRecordOfAnotherLength) {
  struct Case {
    int replyBytes;
    int32_t code;
  } cases[] = {{1024, 1024}, {1535, 1535}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyBytes);
    auto array = MakeArray(2);
    array->OnVendorRequest(0xE6, [&](const VendorRequest&, unsigned char* data) {
      // Only the bytes reported as received are written; for a reply of 0 the buffer stays
      // untouched.
      std::memset(data, 0, static_cast<size_t>(c.replyBytes));
      return c.replyBytes;
    });
    ZqMorvaneDeviceGen1_1_9 device(array);
    EXPECT_EQ(
        ZqMorvaneThrownBy([&] { device._GetExtendedDeviceStatusUsingControlEndpoint(); }),
        (ZqMorvaneThrown{"MvException",
                         "Extended device status control request returned an unexpected number of bytes.", c.code}));
  }
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_9_test
