#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "array/usb/production/ZqMorvaneProductionAccessRig.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_morvane_production_flash_test {

// The flash access of the production device against the simulated controller: the vendor
// requests of every operation, the chunking of writes over both endpoints, the choice of
// endpoint, the region checks and the block protection, erasing, the completion wait,
// checksums, and the failures with their texts and codes.

namespace {

using namespace zqproduction;
using Production = ZqMorvaneProductionDevice;
using Event = SimulatedArrayProductionState::Event;
using Kind = SimulatedArrayProductionState::Kind;
using Road = SimulatedArrayProductionState::Road;

using Mask = unsigned char[18];
constexpr Mask kDynamicRegionMask = {0x00, 0x55, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Mask kStaticRegionMask = {0x55, 0x00, 0xBF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const ZqMorvaneThrown kLocked{"WriteLocked", "Flash region is at least partially write-locked", 0};

// What a call threw, with the write-lock exception told apart.
ZqMorvaneThrown Thrown(const std::function<void()>& call) {
  return ZqDescribeThrown<std::exception>(
      call,
      [](const std::exception& e) {
        return dynamic_cast<const Production::MvFlashWriteLockedException*>(&e)
                   ? ZqMorvaneThrown{"WriteLocked", e.what(), 0}
                   : ZqMorvaneThrownOf(e);
      },
      ZqMorvaneThrown{});
}

ZqMorvaneThrown Mv(const std::string& text, int32_t code) { return {"MvException", text, code}; }

// The progress reports a callback on the device receives.
struct Progress {
  explicit Progress(const Rig& rig, float begin, float end) : step{begin, end, "Flash step"} {
    rig.device->SetUpgradeProgressCallback([this](double fraction, const std::string& text) {
      fractions.push_back(fraction);
      texts.push_back(text);
    });
    handle = rig.device->_GetHandle();
    handle->currentStep = &step;
    handle->enabled = true;
  }
  ~Progress() { handle->currentStep = nullptr; }
  MvUpgradeProgressStep step;
  MvUpgradeProgressHandle* handle = nullptr;
  std::vector<double> fractions;
  std::vector<std::string> texts;
};

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::vector<uint32_t> Sizes(const std::vector<Event>& events) {
  std::vector<uint32_t> sizes;
  for (const Event& event : events) sizes.push_back(event.size);
  return sizes;
}

TEST(ZqMorvaneProductionFlash, SendsEachOperationAsItsVendorRequests) {
  struct Case {
    const char* name;
    std::function<void(Production&)> call;
    std::vector<VendorRequest> expected;
  };
  const VendorRequest protection{0xC0, 0xC9, 0, 0, 18, 1000};
  const VendorRequest status{0xC0, 0xC5, 0, 0, 1, 1000};
  const std::vector<Case> cases = {
      {"SPI clock", [](Production& p) { p.SetSpiClockSpeed(0x01F78A40); }, {{0x40, 0xBA, 0x8A40, 0x01F7, 0, 1000}}},
      {"status", [](Production& p) { p.GetFlashStatus(); }, {status}},
      {"JEDEC id", [](Production& p) { p.GetFlashJedecId(); }, {{0xC0, 0xC6, 0, 0, 3, 1000}}},
      {"sector erase",
       [](Production& p) { p.EraseFlashSector(1791); },
       {protection, {0x40, 0xC4, 0, 1791, 0, 1000}, status}},
      {"block erase",
       [](Production& p) { p.EraseFlashBlock(0x123456); },
       {protection, {0x40, 0xCF, 0x3456, 0x0012, 0, 1000}, status}},
      {"chip erase", [](Production& p) { p.EraseFlashChip(); }, {protection, {0x40, 0xCE, 0, 0, 0, 1000}, status}},
      {"read protection", [](Production& p) { p.ReadFlashProtection(); }, {protection}},
      {"clear protection", [](Production& p) { p.ClearFlashProtection(); }, {status, {0x40, 0xC7, 0, 0, 0, 1000}}},
      {"add protection",
       [](Production& p) { p.AddFlashProtection(&kStaticRegionMask); },
       {status, protection, {0x40, 0xCA, 0, 0, 18, 1000}}},
      {"freeze protection", [](Production& p) { p.FreezeFlashProtection(); }, {{0x40, 0xC8, 0, 0, 0, 1000}}},
      {"security ID read", [](Production& p) { p.ReadFromFlashSecId(100, 64); }, {{0xC0, 0xCB, 100, 0, 64, 1000}}},
      {"security ID write",
       [](Production& p) {
         p.WriteToFlashSecId(0x0703, Block({1, 2, 3}));
       },
       {{0x40, 0xCC, 0x0703, 0, 3, 1000}, status}},
      {"empty security ID write",
       [](Production& p) { p.WriteToFlashSecId(5, Block({})); },
       {{0x40, 0xCC, 5, 0, 0, 1000}, status}},
      {"flash write",
       [](Production& p) {
         p.WriteToFlash(0x7F0010, Block({1, 2, 3}));
       },
       {protection, {0x40, 0xC0, 0x0010, 0x007F, 3, 1000}, status}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // API 1.0: the internal-operation waits sleep and send nothing.
    const Rig rig = MakeRig(0);
    c.call(*rig.production);
    EXPECT_EQ(rig.Requests(), c.expected);
  }
}

TEST(ZqMorvaneProductionFlash, ReturnsWhatTheFlashReports) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  state.statusOtherBits = 0x42;
  state.SetJedecId({0xBF, 0x26, 0x43});
  state.SetProtection({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  EXPECT_EQ(zqtest::ByteVectorOf(rig->GetFlashStatus()), (Bytes{0x42}));
  EXPECT_EQ(zqtest::ByteVectorOf(rig->GetFlashJedecId()), (Bytes{0xBF, 0x26, 0x43}));
  EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFlashProtection()),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  const Bytes id = state.SecurityId();
  EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromFlashSecId(2000, 48)), Bytes(id.begin() + 2000, id.end()));
  rig->SetSpiClockSpeed(25000000);
  EXPECT_EQ(state.SpiClockHz(), 25000000u);
}

TEST(ZqMorvaneProductionFlash, WritesOverTheControlEndpointInSixteenByteLines) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> chunks;
  } cases[] = {
      {4100, {4096, 4}}, {100, {96, 4}}, {20, {16, 4}}, {17, {16, 1}}, {16, {16}}, {10, {10}}, {8200, {4096, 4096, 8}},
  };
  const Rig rig = MakeRig(3);  // the internal-operation wait asks the vendor status
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    rig.array->production.SetFlash(0x20000, Bytes(c.size, 0xFF));
    rig.Forget();
    const Bytes content = zqtest::PatternBytes(c.size, 7);
    rig->WriteToFlash(0x20000, Block(content));
    const auto writes = rig.array->production.Events(Kind::FlashWrite);
    EXPECT_EQ(Sizes(writes), c.chunks);
    uint32_t at = 0x20000;
    for (const Event& write : writes) {
      EXPECT_EQ(write.address, at);
      EXPECT_EQ(write.road, Road::Control);
      at += write.size;
    }
    EXPECT_EQ(rig.array->production.Flash(0x20000, c.size), content);
    // Each chunk: the write, one status poll, one vendor status.
    std::vector<uint8_t> expected = {0xC9};
    for (std::size_t i = 0; i < c.chunks.size(); ++i) expected.insert(expected.end(), {0xC0, 0xC5, 0xE4});
    EXPECT_EQ(rig.Codes(), expected);
  }
}

TEST(ZqMorvaneProductionFlash, WritesOverTheDataEndpointInRuntimeBufferChunks) {
  struct Case {
    uint8_t apiMinor;
    std::vector<uint32_t> chunks;
    std::vector<uint8_t> controlCodes;  // protection check, then the status polls of the waits
  } cases[] = {
      {4, {2032, 2032, 936}, {0xC9, 0xC5, 0xC5, 0xC5}},
      {7, {2032, 2032, 936}, {0xC9}},  // the status comes as runtime data too
      {9, {4080, 920}, {0xC9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.apiMinor));
    const Rig rig = MakeRig(c.apiMinor);
    rig.ClaimDataInterface();
    const Bytes content = zqtest::PatternBytes(5000, 9);
    rig->WriteToFlash(0x6F0000, Block(content));
    const auto writes = rig.array->production.Events(Kind::FlashWrite);
    EXPECT_EQ(Sizes(writes), c.chunks);
    const auto messages = rig.array->runtime.MessagesWithId(10);
    ASSERT_EQ(messages.size(), c.chunks.size());
    uint32_t at = 0x6F0000;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].offset, at);
      EXPECT_EQ(messages[i].headerSize, 16);
      EXPECT_EQ(writes[i].road, Road::Data);
      at += c.chunks[i];
    }
    EXPECT_EQ(rig.array->production.Flash(0x6F0000, 5000), content);
    EXPECT_EQ(rig.Codes(), c.controlCodes);
    EXPECT_EQ(rig.array->runtime.MessagesWithId(29).size(), c.apiMinor >= 7 ? c.chunks.size() : 0u);
  }
}

TEST(ZqMorvaneProductionFlash, ChoosesTheEndpointByTheClaimedInterfaceFromItsGeneration) {
  struct Case {
    uint8_t apiMinor;
    bool claimed;
    bool dataWrite;
    bool dataRead;
    bool dataStatus;
  } cases[] = {
      {0, false, false, false, false}, {0, true, false, false, false}, {3, true, false, false, false},
      {4, false, false, false, false}, {4, true, true, true, false},   {6, true, true, true, false},
      {7, false, false, false, false}, {7, true, true, true, true},    {12, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "API 1." << static_cast<int>(c.apiMinor) << (c.claimed ? " claimed" : ""));
    const Rig rig = MakeRig(c.apiMinor);
    if (c.claimed) rig.ClaimDataInterface();
    rig->WriteToFlash(0x1000, Block({1, 2, 3, 4}));
    EXPECT_EQ(rig.array->production.Events(Kind::FlashWrite).at(0).road, c.dataWrite ? Road::Data : Road::Control);
    rig.Forget();
    EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromFlash(0x1000, 4)), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(rig.array->Requests(0xC2).empty(), c.dataRead);
    EXPECT_EQ(rig.array->runtime.MessagesWithId(11).size(), c.dataRead ? 1u : 0u);
    rig.Forget();
    rig->GetFlashStatus();
    EXPECT_EQ(rig.array->Requests(0xC5).empty(), c.dataStatus);
    EXPECT_EQ(rig.array->runtime.MessagesWithId(29).size(), c.dataStatus ? 1u : 0u);
  }
  EXPECT_FALSE(MakeRig(3)->SupportsFlashAccessViaDataEndpoint());
  EXPECT_TRUE(MakeRig(4)->SupportsFlashAccessViaDataEndpoint());
}

TEST(ZqMorvaneProductionFlash, ReportsWriteProgressBeforeEachChunk) {
  for (const bool claimed : {false, true}) {
    SCOPED_TRACE(claimed ? "data endpoint" : "control endpoint");
    const Rig rig = MakeRig(4);
    if (claimed) rig.ClaimDataInterface();
    Progress progress(rig, 0.2f, 0.6f);
    rig->WriteToFlash(0x3000, Block(Bytes(5000, 0)));
    const std::vector<double> expected =
        claimed ? std::vector<double>{0.2, 0.2 + 0.4 * 2032 / 5000, 0.2 + 0.4 * 4064 / 5000}
                : std::vector<double>{0.2, 0.2 + 0.4 * 4096 / 5000, 0.2 + 0.4 * 4992 / 5000};
    ASSERT_EQ(progress.fractions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_FLOAT_EQ(static_cast<float>(progress.fractions[i]), static_cast<float>(expected[i]));
      EXPECT_EQ(progress.texts[i], "Flash step");
    }
    // Without the nested-reporting flag nothing is reported.
    progress.fractions.clear();
    progress.handle->enabled = false;
    rig->WriteToFlash(0x3000, Block(Bytes(100, 0)));
    EXPECT_TRUE(progress.fractions.empty());
  }
}

TEST(ZqMorvaneProductionFlash, ChecksTheRegionsAWriteOrEraseTouches) {
  struct Case {
    const char* name;
    std::function<void(Production&)> call;
    std::size_t protectionReads;
    std::vector<uint8_t> otherCodes;
  };
  const std::vector<Case> cases = {
      {"sector 1791", [](Production& p) { p.EraseFlashSector(1791); }, 1, {0xC4, 0xC5}},
      {"block 0x6FFFFF", [](Production& p) { p.EraseFlashBlock(0x6FFFFF); }, 1, {0xCF, 0xC5}},
      {"empty write at 0x100000", [](Production& p) { p.WriteToFlash(0x100000, Block({})); }, 1, {}},
      {"empty write at 0x7F0000", [](Production& p) { p.WriteToFlash(0x7F0000, Block({})); }, 1, {}},
      {"write ending at 0x700000",
       [](Production& p) {
         p.WriteToFlash(0x6FFFFC, Block({1, 2, 3, 4}));
       },
       2,
       {0xC0, 0xC5}},
      {"write from 0x700000",
       [](Production& p) {
         p.WriteToFlash(0x700000, Block({1, 2, 3, 4}));
       },
       1,
       {0xC0, 0xC5}},
      {"the whole chip", [](Production& p) { p.EraseFlashChip(); }, 1, {0xCE, 0xC5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rig rig = MakeRig(0);
    c.call(*rig.production);
    EXPECT_EQ(rig.array->Requests(0xC9).size(), c.protectionReads);
    std::vector<uint8_t> others;
    for (uint8_t code : rig.Codes()) {
      if (code != 0xC9) others.push_back(code);
    }
    EXPECT_EQ(others, c.otherCodes);
  }
}

TEST(ZqMorvaneProductionFlash, RefusesToWriteOrEraseAProtectedRegion) {
  struct Case {
    const char* name;
    uint32_t protectedAddress;  // the erase block whose protection bit is set
    std::function<void(Production&)> call;
    std::size_t protectionReads = 1;
  };
  const std::vector<Case> cases = {
      {"sector 1792", 0x700000, [](Production& p) { p.EraseFlashSector(1792); }},
      {"sector 0 by the top block", 0x6F0000, [](Production& p) { p.EraseFlashSector(0); }},
      {"block 0x700000", 0x7FE000, [](Production& p) { p.EraseFlashBlock(0x700000); }},
      {"write across both regions", 0x700000,
       [](Production& p) {
         p.WriteToFlash(0x6FFFFE, Block({1, 2, 3, 4}));
       },
       2},
      {"empty write in the static region", 0x7F0000, [](Production& p) { p.WriteToFlash(0x7FFFF0, Block({})); }},
      {"static region erase", 0x7F8000, [](Production& p) { p.EraseStaticFlashRegionContents(); }},
      {"dynamic region erase", 0x000000, [](Production& p) { p.EraseDynamicFlashRegionContents(); }},
      {"chip erase", 0x400000, [](Production& p) { p.EraseFlashChip(); }},
  };
  for (const bool claimed : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (claimed ? " (data endpoint)" : ""));
      const Rig rig = MakeRig(7);
      if (claimed) rig.ClaimDataInterface();
      rig.array->production.ProtectBlockAt(c.protectedAddress);
      EXPECT_EQ(Thrown([&] { c.call(*rig.production); }), kLocked);
      EXPECT_EQ(rig.Codes(), std::vector<uint8_t>(c.protectionReads, 0xC9)) << "nothing but the protection reads";
      EXPECT_TRUE(rig.array->runtime.MessagesWithId(10).empty());
    }
  }
  // The other region stays writable.
  const Rig rig = MakeRig(0);
  rig.array->production.ProtectBlockAt(0x700000);
  rig->WriteToFlash(0x6FFFF0, Block({5, 6}));
  EXPECT_EQ(rig.array->production.Flash(0x6FFFF0, 2), (Bytes{5, 6}));
  EXPECT_EQ(Thrown([&] { Reach::FlashWritableCheck(rig.Generation(), &kStaticRegionMask); }), kLocked);
  Reach::FlashWritableCheck(rig.Generation(), &kDynamicRegionMask);
}

TEST(ZqMorvaneProductionFlash, ErasesSectorsBlocksAndTheChip) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  state.SetFlash(0x1FFF0, Bytes(0x20, 0));  // the end of sector 31 and the start of sector 32
  rig->EraseFlashSector(32);
  EXPECT_EQ(state.Flash(0x1FFF0, 0x10), Bytes(0x10, 0));
  EXPECT_EQ(state.Flash(0x20000, 0x10), Bytes(0x10, 0xFF));

  state.SetFlash(0x7F7FF0, Bytes(0x2020, 0));  // across the top 8 KiB block at 0x7F8000
  rig->EraseFlashBlock(0x7F9234);
  EXPECT_EQ(state.Flash(0x7F7FF0, 0x10), Bytes(0x10, 0));
  EXPECT_EQ(state.Flash(0x7F8000, 0x2000), Bytes(0x2000, 0xFF));
  EXPECT_EQ(state.Flash(0x7FA000, 0x10), Bytes(0x10, 0));

  rig->EraseFlashChip();
  EXPECT_EQ(state.Flash(0x7F7FF0, 0x10), Bytes(0x10, 0xFF));
  EXPECT_EQ(state.Flash(0x7FA000, 0x10), Bytes(0x10, 0xFF));
}

TEST(ZqMorvaneProductionFlash, ErasesTheStaticRegionInTwentyBlocks) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  state.SetFlash(0x6FFFF0, Bytes(0x20, 0));
  state.SetFlash(0x7FFFF0, Bytes(0x10, 0));
  Progress progress(rig, 0.1f, 0.9f);
  rig->EraseStaticFlashRegionContents();
  std::vector<uint32_t> expected;
  for (uint32_t a = 0x700000; a <= 0x7F0000; a += 0x10000) expected.push_back(a);
  for (uint32_t a = 0x7F8000; a <= 0x7FE000; a += 0x2000) expected.push_back(a);
  std::vector<uint32_t> erased;
  for (const Event& event : state.Events(Kind::BlockErase)) erased.push_back(event.address);
  EXPECT_EQ(erased, expected);
  EXPECT_TRUE(progress.fractions.empty());
  EXPECT_EQ(state.Flash(0x6FFFF0, 0x20), Joined(Bytes(0x10, 0), Bytes(0x10, 0xFF)));
  EXPECT_EQ(state.Flash(0x7FFFF0, 0x10), Bytes(0x10, 0xFF));
  // One region check, then one per block.
  EXPECT_EQ(rig.array->Requests(0xC9).size(), 21u);
}

TEST(ZqMorvaneProductionFlash, ErasesTheDynamicRegionTopBlockFirstReportingEachBlock) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  for (uint32_t at : {0x000000u, 0x009000u, 0x3456F0u, 0x6FFFF0u}) state.SetFlash(at, Bytes(0x10, 0));
  state.SetFlash(0x700000, Bytes(0x10, 0));
  Progress progress(rig, 0.2f, 0.8f);
  rig->EraseDynamicFlashRegionContents();

  std::vector<uint32_t> expected = {0x6FF000, 0x000000, 0x002000, 0x004000, 0x006000, 0x008000};
  for (uint32_t a = 0x010000; a <= 0x6E0000; a += 0x10000) expected.push_back(a);
  ASSERT_EQ(expected.size(), 116u);
  std::vector<uint32_t> erased;
  for (const Event& event : state.Events(Kind::BlockErase)) erased.push_back(event.address);
  EXPECT_EQ(erased, expected);
  ASSERT_EQ(progress.fractions.size(), 116u);
  for (std::size_t i = 0; i < 116; ++i) {
    EXPECT_NEAR(progress.fractions[i], 0.2 + static_cast<double>(i) * 0.6 / 116, 1e-6) << i;
  }
  for (uint32_t at : {0x000000u, 0x009000u, 0x3456F0u, 0x6FFFF0u}) EXPECT_EQ(state.Flash(at, 0x10), Bytes(0x10, 0xFF));
  EXPECT_EQ(state.Flash(0x700000, 0x10), Bytes(0x10, 0));
}

TEST(ZqMorvaneProductionFlash, WaitsForTheFlashWithinItsPolls) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  EXPECT_EQ(Thrown([&] { Reach::WaitForFlashCompletion(rig.Generation(), 1, 0); }),
            Mv("Flash operation timed out.", -40));
  EXPECT_TRUE(rig.Requests().empty()) << "no poll with 0 polls allowed";

  Reach::WaitForFlashCompletion(rig.Generation(), 1, 2000000);
  EXPECT_EQ(rig.Codes(), (std::vector<uint8_t>{0xC5}));

  state.SetBusy(3);
  rig.Forget();
  rig->EraseFlashSector(3);
  EXPECT_EQ(rig.array->Requests(0xC5).size(), 4u);

  state.SetBusy(0, true);
  rig.Forget();
  EXPECT_EQ(Thrown([&] { Reach::WaitForFlashCompletion(rig.Generation(), 1, 5); }),
            Mv("Flash operation timed out.", -40));
  EXPECT_EQ(rig.Codes(), std::vector<uint8_t>(5, 0xC5));
}

TEST(ZqMorvaneProductionFlash, GivesUpADataEndpointWriteAfterAThousandBusyPolls) {
  const Rig rig = MakeRig(7);
  rig.ClaimDataInterface();
  rig.array->production.SetBusy(0, true);
  EXPECT_EQ(Thrown([&] { rig->WriteToFlash(0x1000, Block(Bytes(5000, 0))); }), Mv("Flash operation timed out.", -40));
  EXPECT_EQ(rig.array->production.Events(Kind::FlashWrite).size(), 1u) << "the first chunk only";
  EXPECT_EQ(rig.array->runtime.MessagesWithId(29).size(), 1000u);
}

TEST(ZqMorvaneProductionFlash, GuardsTheProtectionRegister) {
  const Rig rig = MakeRig(0);
  auto& state = rig.array->production;
  // Adding only ever sets bits.
  state.SetProtection({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x81});
  rig->AddFlashProtection(&kStaticRegionMask);
  const SimulatedArrayProductionState::Protection merged{0x57, 0x00, 0xBF, 0xFF, 0x80, 0, 0, 0, 0,
                                                         0,    0,    0,    0,    0,    0, 0, 0, 0x81};
  EXPECT_EQ(state.GetProtection(), merged);
  EXPECT_EQ(rig.array->Requests(0xCA).at(0).data, Bytes(merged.begin(), merged.end()));
  rig->ClearFlashProtection();
  EXPECT_EQ(state.GetProtection(), SimulatedArrayProductionState::Protection{});

  rig->FreezeFlashProtection();
  EXPECT_TRUE(state.Frozen());
  const ZqMorvaneThrown locked =
      Mv("Flash protection has been locked or fused. At minimum a power cycle is required.", -47);
  for (const auto& call : std::vector<std::function<void()>>{[&] { rig->ClearFlashProtection(); },
                                                             [&] { rig->AddFlashProtection(&kDynamicRegionMask); }}) {
    rig.Forget();
    EXPECT_EQ(Thrown(call), locked);
    EXPECT_EQ(rig.Codes(), (std::vector<uint8_t>{0xC5})) << "one status read, nothing else";
  }
}

TEST(ZqMorvaneProductionFlash, RefusesArgumentsOutOfBoundsBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(Production&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"sector 2048", [](Production& p) { p.EraseFlashSector(2048); }, "Sector index out of bounds."},
      {"block 0x800000", [](Production& p) { p.EraseFlashBlock(0x800000); }, "Flash address out of bounds."},
      {"0x11 bytes at 0x7FFFF0", [](Production& p) { p.WriteToFlash(0x7FFFF0, Block(Bytes(0x11, 0))); },
       "Flash write out of bounds."},
      {"a write past the 32-bit end", [](Production& p) { p.WriteToFlash(0xFFFFFFF0, Block(Bytes(0x20, 0))); },
       "Flash write out of bounds."},
      {"security ID read of 2049", [](Production& p) { p.ReadFromFlashSecId(0, 2049); },
       "Flash Sec ID reading too much."},
      {"security ID read past 2048", [](Production& p) { p.ReadFromFlashSecId(2000, 100); },
       "Flash Sec ID read out of bounds."},
      {"security ID read of 0", [](Production& p) { p.ReadFromFlashSecId(0, 0); }, "Reading zero bytes."},
      {"security ID write past 2048",
       [](Production& p) {
         p.WriteToFlashSecId(2047, Block({1, 2}));
       },
       "Flash Sec ID write out of bounds."},
      {"security ID write at 0x10000", [](Production& p) { p.WriteToFlashSecId(0x10000, Block({1})); },
       "Flash Sec ID write out of bounds."},
      {"SPI clock 9999 Hz", [](Production& p) { p.SetSpiClockSpeed(9999); }, "Invalid SPI clock speed."},
      {"SPI clock 33000001 Hz", [](Production& p) { p.SetSpiClockSpeed(33000001); }, "Invalid SPI clock speed."},
      {"flash read past the end", [](Production& p) { p.ReadFromFlash(0x7FFFFF, 2); }, "Flash read out of bounds."},
  };
  for (const bool claimed : {false, true}) {
    const Rig rig = MakeRig(7);
    if (claimed) rig.ClaimDataInterface();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (claimed ? " (data endpoint)" : ""));
      rig.Forget();
      EXPECT_EQ(Thrown([&] { c.call(*rig.production); }), Mv(c.message, -43));
      EXPECT_TRUE(rig.Requests().empty());
      EXPECT_TRUE(rig.array->runtime.Messages().empty());
    }
    // The limits themselves are accepted.
    rig->WriteToFlash(0x7FFFF0, Block(Bytes(0x10, 0x5A)));
    EXPECT_EQ(rig.array->production.Flash(0x7FFFF0, 0x10), Bytes(0x10, 0x5A));
    rig->SetSpiClockSpeed(10000);
    rig->SetSpiClockSpeed(33000000);
    EXPECT_EQ(zqtest::ByteVectorOf(rig->ReadFromFlashSecId(0, 2048)), rig.array->production.SecurityId());
  }
}

TEST(ZqMorvaneProductionFlash, ReportsAnUnexpectedByteCountWithTheRequestsText) {
  struct Case {
    uint8_t code;
    int moved;
    std::function<void(Production&)> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0xBA, 1, [](Production& p) { p.SetSpiClockSpeed(20000000); }, "Set SPI clock speed"},
      {0xC4, 1, [](Production& p) { p.EraseFlashSector(7); }, "Flash sector erase"},
      {0xCF, 1, [](Production& p) { p.EraseFlashBlock(0x10000); }, "Flash block erase"},
      {0xCE, 1, [](Production& p) { p.EraseFlashChip(); }, "Flash chip erase"},
      {0xC0, 15, [](Production& p) { p.WriteToFlash(0, Block(Bytes(20, 0))); }, "Flash data write"},
      {0xC5, 0, [](Production& p) { p.GetFlashStatus(); }, "Flash status"},
      {0xC9, 17, [](Production& p) { p.ReadFlashProtection(); }, "Flash protection pattern"},
      {0xC7, 1, [](Production& p) { p.ClearFlashProtection(); }, "Unlock flash protection"},
      {0xCA, 17, [](Production& p) { p.AddFlashProtection(&kDynamicRegionMask); }, "Flash protection pattern add"},
      {0xC8, 1, [](Production& p) { p.FreezeFlashProtection(); }, "Flash protection pattern freeze"},
      {0xCB, 9, [](Production& p) { p.ReadFromFlashSecId(0, 10); }, "Flash security ID read"},
      {0xCC, 9, [](Production& p) { p.WriteToFlashSecId(0, Block(Bytes(10, 0))); }, "Flash security ID write"},
      {0xC6, 2, [](Production& p) { p.GetFlashJedecId(); }, "Flash ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Rig rig = MakeRig(0);
    rig.array->production.ForceResult(c.code, c.moved, 1);
    EXPECT_EQ(Thrown([&] { c.call(*rig.production); }),
              Mv(c.message + " control request returned an unexpected number of bytes.", c.moved));
  }
}

TEST(ZqMorvaneProductionFlash, ChecksumsAreTheReflectedCrc32FromZero) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  const Rig rig = MakeRig(4);
  const std::string vector = "123456789";
  EXPECT_EQ(rig->ChecksumDataBlock(Block(Bytes(vector.begin(), vector.end())), 0), 0xCBF43926u);
  EXPECT_EQ(rig->ChecksumDataBlock(Block({}), 0x12345678), 0x12345678u);
  const Bytes content = zqtest::PatternBytes(10000, 11);
  const uint32_t whole = rig->ChecksumDataBlock(Block(content), 0);
  const uint32_t first = rig->ChecksumDataBlock(Block(Bytes(content.begin(), content.begin() + 3333)), 0);
  EXPECT_EQ(rig->ChecksumDataBlock(Block(Bytes(content.begin() + 3333, content.end())), first), whole);

  EXPECT_EQ(rig->ChecksumFlashRegion(0x10000, 0), 0u);
  EXPECT_TRUE(rig.Requests().empty());

  rig.array->production.SetFlash(0x10000, content);
  EXPECT_EQ(rig->ChecksumFlashRegion(0x10000, 10000), whole);
  std::vector<uint16_t> reads;
  for (const auto& read : rig.array->Requests(0xC2)) reads.push_back(read.request.length);
  EXPECT_EQ(reads, (std::vector<uint16_t>{4096, 4096, 1808}));

  const auto python =
      ZqRunReferenceTool("/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(sys.stdin.buffer.read()))'",
                         std::string(content.begin(), content.end()));
  ASSERT_TRUE(python) << "python3 could not sum the region";
  EXPECT_EQ(std::stoul(*python), whole);
}

TEST(ZqMorvaneProductionFlash, ChecksumReadsReportInsideEachChunksShare) {
  const Rig rig = MakeRig(4);
  rig.ClaimDataInterface();
  Progress progress(rig, 0.0f, 1.0f);
  rig->ChecksumFlashRegion(0x20000, 10000);
  // Chunks of 4096 bytes, each read as runtime reads of at most 2048 bytes reporting in its share.
  const std::vector<float> expected = {0.0f, 0.2048f, 0.4096f, 0.6144f, 0.8192f};
  ASSERT_EQ(progress.fractions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(static_cast<float>(progress.fractions[i]), expected[i]) << i;
  }
  // The range is left at the last chunk's share.
  EXPECT_FLOAT_EQ(progress.step.begin, 0.8192f);
  EXPECT_FLOAT_EQ(progress.step.end, 1.0f);
}

TEST(ZqMorvaneProductionFlash, RefusesEveryPublicFlashOperationWhileAnUpgradeRuns) {
  const std::vector<NamedCall> calls = {
      {"SetSpiClockSpeed", [](Production& p) { p.SetSpiClockSpeed(20000000); }},
      {"EraseFlashChip", [](Production& p) { p.EraseFlashChip(); }},
      {"FreezeFlashProtection", [](Production& p) { p.FreezeFlashProtection(); }},
      {"ReadFromFlashSecId", [](Production& p) { p.ReadFromFlashSecId(0, 4); }},
      {"WriteToFlashSecId", [](Production& p) { p.WriteToFlashSecId(0, Block({1})); }},
      {"GetFlashJedecId", [](Production& p) { p.GetFlashJedecId(); }},
      {"WriteToFlash", [](Production& p) { p.WriteToFlash(0, Block({1})); }},
      {"EraseDynamicFlashRegionContents", [](Production& p) { p.EraseDynamicFlashRegionContents(); }},
      {"ChecksumFlashRegion", [](Production& p) { p.ChecksumFlashRegion(0, 4); }},
  };
  ExpectRefusedWhileUpgrading(MakeRig(7), calls);
}

}  // namespace

}  // namespace zq_morvane_production_flash_test
