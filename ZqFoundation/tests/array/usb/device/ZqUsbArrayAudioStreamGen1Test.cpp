/*
 * Runs the generation-1 audio stream against a simulated USB endpoint and checks the blocks, log
 * lines, error callbacks and correction counts that come out. Packets, some spoiled on purpose,
 * are made first, then fed to a stream that has been set up; its threads take them, and the
 * finished blocks are fetched on the test's own thread. Time is simulated, so a test waits until
 * the stream's threads are idle before it moves the clock or counts anything. The last test
 * compares the blocks byte for byte with those of a separate Python reader given the same packet
 * stream.
 */
#include <zqf/array/usb/device/ZqUsbArrayAudioStreamGen1.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbAudioEndpoint.h"
#include "array/usb/driver/ZqSimulatedArrayController.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "zqf/array/usb/device/ZqUsbStreamClock.h"

namespace zq_usb_array_audio_stream_gen1_test {

namespace {

using namespace std::chrono_literals;
using Packets = ZqSimulatedUsbAudioPackets;
using Fault = ZqSimulatedUsbAudioPackets::Fault;

constexpr uint8_t kAudioEndpoint = 0x81;
// 1e9 / 48000 is 20833.3, cut to whole nanoseconds. A packet carries four sample sets, so a
// timestamp step of 4 * T + 1 = 83333 ns is one nanosecond more than four of these periods.
constexpr int64_t T = 20833;  // ns at 48 kHz
const std::string kLabel = "usb:001:001:001-(0x2e33,0x0001)";
// The longer loss texts below begin with this one, so counting it counts losses of whatever
// reason. A case that expects one specific reason and one kLoss line thereby rules out a loss for
// another reason.
const std::string kLoss = "AUDIO Packet loss: " + kLabel + "->EP:1 : ";
const std::string kTimedOut = "AUDIO read ring buffer error: " + kLabel + "->EP:1 : Timed out";
const std::string kPollThread = "void ZqUsbArrayAudioStreamGen1_Impl::UsbPollThread(): ";
const std::string kTooManyRingErrors = "Too many AUDIO read ring buffer errors, " + kLabel;
// A count of log lines meaning "at least one": the logger folds repeats of a line without
// arguments into one.
constexpr size_t kSome = SIZE_MAX;

Packets::Signal SignalOf(int64_t channels, int64_t driftPpm = 0) {
  Packets::Signal signal;
  signal.channels = channels;
  signal.driftPpm = driftPpm;
  return signal;
}

// A generation-1 array's audio stream over the simulated audio endpoint, on a simulated clock,
// with the blocks it publishes and the errors it reports.
struct StreamRig {
  // The packet maker sits inside the endpoint, and the stream gets its sample rate from the same
  // signal, so the two sides agree on the rate. The block shape is not given here but in Start().
  StreamRig(Packets::Signal signal, bool isochronous, ZqUsbIsoEndpointConfig iso = {4, 8, 1, 0})
      : isochronous(isochronous),
        clockInForce(clock),
        controller(OpenedController()),
        endpoint(controller, kAudioEndpoint, clock, signal),
        stream(controller, ZqUsbEndpoint{kAudioEndpoint, true, 1024, 0, 0}, signal.sampleRateHz, isochronous, iso,
               [this](std::string error) {
                 // Errors() takes the same lock when it copies the list, so the stream may report
                 // from one of its own threads while the test looks.
                 std::lock_guard<std::mutex> lock(mutex);
                 errors.push_back(std::move(error));
               }),
        connection(stream.ConnectToAudioBlockReady([this](ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
          blocks.push_back({timestamp, block});
        })) {}
  // The endpoint closes before the stream is torn down, and both happen while the members that the
  // callbacks write to still exist. A test that tore the stream down itself makes this a second
  // teardown, which the stream accepts.
  ~StreamRig() {
    endpoint.Close();
    stream.TeardownStream();
  }

  // Static, so that the constructor can call it in its initializer list and a test can get an
  // opened controller without a rig.
  static std::shared_ptr<ZqSimulatedArrayController> OpenedController() {
    auto controller = std::make_shared<ZqSimulatedArrayController>();
    controller->Open();
    return controller;
  }

  int64_t PacketSize() { return endpoint.Packets().PacketSize(); }
  // Takes the channel count from the signal being sent, so that the set-up fits the packets. Tests
  // that want a shape that differs from the signal call SetupStream() on the stream themselves.
  void Start(int64_t samplesPerBlock) {
    stream.SetupStream({samplesPerBlock, endpoint.Packets().GetSignal().channels});
  }
  // Hands the bytes to the device: bulk reads take them as the poll thread asks, isochronous
  // transfers of `transferBytes` push them now. No piece is smaller than a packet, so that a
  // waiting reader always finds what it waits for.
  void Feed(const std::vector<uint8_t>& bytes, size_t transferBytes = 4096) {
    endpoint.AppendBytes(bytes);
    // Over bulk, appending is enough because the poll thread fetches the bytes itself. Isochronous
    // data has to be pushed, and the packet size passed here is the least a piece may hold.
    if (isochronous) endpoint.DeliverPendingIso(transferBytes, static_cast<size_t>(PacketSize()));
  }
  // The stream's threads all wait for data: everything fed so far has been taken.
  bool AwaitIdle() { return clock->AwaitIdleWaiters(isochronous ? 1 : 2); }
  // ReadNextAudioBlock() returns false once no finished block is queued, which ends the loop. The
  // blocks themselves arrive through the connection and land in `blocks`.
  void ReadQueued() {
    while (stream.ReadNextAudioBlock()) {
    }
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mutex);
    return errors;
  }

  struct Block {
    ZqTimestamp timestamp;
    std::shared_ptr<ZqDataBlock> data;
  };

  // The order of these members matters, since they are built from top to bottom and destroyed in
  // reverse. The simulated clock is in force before the controller, endpoint and stream are made;
  // the mutex and both vectors exist before the stream that fills them; the connection goes first
  // at the end, so that no block is delivered into a vector that is gone.
  bool isochronous;
  std::shared_ptr<ZqSimulatedUsbStreamClock> clock = std::make_shared<ZqSimulatedUsbStreamClock>();
  ZqScopedUsbStreamClock clockInForce;
  std::shared_ptr<ZqSimulatedArrayController> controller;
  ZqSimulatedUsbAudioEndpoint endpoint;
  std::mutex mutex;
  std::vector<std::string> errors;
  std::vector<Block> blocks;
  ZqUsbArrayAudioStreamGen1 stream;
  ZqScopedConnection connection;
};

// Consecutive(3, 256) gives 3 to 258, the sets of the first block of an undisturbed stream.
std::vector<int64_t> Consecutive(int64_t first, int64_t count) {
  std::vector<int64_t> sets(static_cast<size_t>(count));
  std::iota(sets.begin(), sets.end(), first);
  return sets;
}

TEST(ZqUsbArrayAudioStream, NamesItsFormatAndRate) {
  StreamRig rig(SignalOf(8), false);
  EXPECT_EQ(rig.stream.GetAudioFormat().Text(), "ArrayAudioPcmSignedInt16");
  EXPECT_EQ(rig.stream.GetSampleRate(), 48000.0);
}

// Reading throws both before the first set-up and after a teardown, whereas a stream that is set
// up but has no data just returns false. The second teardown at the end must pass without an
// exception.
TEST(ZqUsbArrayAudioStream, ReadsBlocksOnlyWhileSetUp) {
  StreamRig rig(SignalOf(8), true);
  EXPECT_EQ(ZqErrorText([&] { rig.stream.ReadNextAudioBlock(); }, kZqNothingThrown),
            "Streams are not configured, aborting");
  rig.Start(256);
  EXPECT_FALSE(rig.stream.ReadNextAudioBlock()) << "nothing arrived";
  rig.stream.TeardownStream();
  EXPECT_EQ(ZqErrorText([&] { rig.stream.ReadNextAudioBlock(); }, kZqNothingThrown),
            "Streams are not configured, aborting");
  rig.stream.TeardownStream();
}

TEST(ZqUsbArrayAudioStream, RefusesBlockShapesThatDoNotFitThePackets) {
  struct Case {
    int64_t samplesPerBlock;
    int64_t channels;
    bool accepted;
  };
  // A block has to be a whole number of packets of four sets: 256 and 4 are, 1022 leaves a
  // remainder of 2, and 2 is less than one packet. -4 divides evenly too, so its refusal shows
  // that the sign is checked as well as the remainder. One channel is accepted although the signal
  // has eight, as no data is fed here.
  for (const Case c : {Case{256, 8, true}, Case{4, 1, true}, Case{1022, 8, false}, Case{2, 8, false}, Case{0, 8, false},
                       Case{-4, 8, false}, Case{256, 0, false}, Case{256, -2, false}}) {
    SCOPED_TRACE(std::to_string(c.samplesPerBlock) + " x " + std::to_string(c.channels));
    StreamRig rig(SignalOf(8), false);
    const std::string thrown = ZqErrorText(
        [&] {
          rig.stream.SetupStream({c.samplesPerBlock, c.channels});
        },
        kZqNothingThrown);
    EXPECT_EQ(thrown, c.accepted ? "(nothing thrown)" : "Invalid stream parameters");
    // A refused set-up must leave the stream unconfigured, not half set up, so the next read
    // throws as if SetupStream() had not been called.
    EXPECT_EQ(ZqErrorText([&] { rig.stream.ReadNextAudioBlock(); }, kZqNothingThrown),
              c.accepted ? "(nothing thrown)" : "Streams are not configured, aborting");
  }
}

TEST(ZqUsbArrayAudioStream, IgnoresASecondSetUpWhileRunning) {
  StreamRig rig(SignalOf(8), true);
  rig.Start(256);
  // If this call took effect, a block would hold 2 * 64 * 1024 = 131072 bytes instead of the 4096
  // checked below. The 200 packets hold 800 sets; the first 3 belong to no block, and the other
  // 797 make 3 blocks with 29 sets left over.
  rig.stream.SetupStream({1024, 64});
  rig.Feed(rig.endpoint.Packets().Make(200));
  ASSERT_TRUE(rig.AwaitIdle());
  rig.ReadQueued();
  ASSERT_EQ(rig.blocks.size(), 3u);
  for (const auto& block : rig.blocks) EXPECT_EQ(block.data->Size(), 2u * 8 * 256);
}

TEST(ZqUsbArrayAudioStream, SetsUpOneIsochronousTransferPerConfiguredTransfer) {
  ZqLogCapture log;
  // Reading the log line against these numbers gives the order of the fields: 4 micro frames, 8
  // frames, 3 transfers.
  StreamRig rig(SignalOf(8), true, {4, 8, 3, 0});
  rig.Start(256);
  EXPECT_EQ(log.Count("[Audio] Setting up USB iso: 3 transfers, frame count 8, micro frames 4."), 1u);
  EXPECT_EQ(rig.controller->IsoContextCount(), 3u);
  EXPECT_EQ(rig.controller->ClearedHalts(), std::vector<uint8_t>{kAudioEndpoint});
  rig.stream.TeardownStream();
  EXPECT_EQ(rig.controller->IsoContextCount(), 0u);
}

// Does without a rig, because the rig's destructor tears the stream down explicitly and this test
// is about the stream's own destructor. The controller is declared outside the inner scope so that
// its contexts can still be counted once the stream is gone.
TEST(ZqUsbArrayAudioStream, TearsDownWhenDestroyedRunning) {
  auto clock = std::make_shared<ZqSimulatedUsbStreamClock>();
  ZqScopedUsbStreamClock clockInForce(clock);
  auto controller = StreamRig::OpenedController();
  {
    ZqUsbArrayAudioStreamGen1 stream(controller, ZqUsbEndpoint{kAudioEndpoint, true, 1024, 0, 0}, 48000.0, true,
                                     {4, 8, 2, 0}, nullptr);
    stream.SetupStream({256, 8});
    // Makes sure the stream's thread is up and waiting before the scope ends; otherwise the
    // destructor might meet a thread that has hardly started.
    ASSERT_TRUE(clock->AwaitIdleWaiters(1));
  }
  EXPECT_EQ(controller->IsoContextCount(), 0u);
}

// A new set-up starts reading where the new ring starts to be written, also with a smaller ring.
TEST(ZqUsbArrayAudioStream, StartsEachSetUpWithAnEmptyRing) {
  // The samples of 2000 packets with 64 channels alone take 2000 * 512 = 1024000 bytes, while the
  // ring for 8 channels has 753664. A position kept from the first run would therefore lie outside
  // the second ring.
  StreamRig rig(SignalOf(64), true);
  rig.Start(256);
  rig.Feed(rig.endpoint.Packets().Make(2000));
  ASSERT_TRUE(rig.AwaitIdle());
  rig.ReadQueued();
  ASSERT_GE(rig.blocks.size(), 30u);
  rig.stream.TeardownStream();

  // The rig's endpoint makes packets of 64 channels, so the second run needs a packet maker of its
  // own. For the same reason the bytes do not go through Feed(), which would use the wrong packet
  // size.
  Packets eightChannels(SignalOf(8));
  rig.blocks.clear();
  rig.stream.SetupStream({256, 8});
  rig.endpoint.AppendBytes(eightChannels.Make(200));
  rig.endpoint.DeliverPendingIso(4096, static_cast<size_t>(eightChannels.PacketSize()));
  ASSERT_TRUE(rig.AwaitIdle());
  rig.ReadQueued();
  ASSERT_EQ(rig.blocks.size(), 3u);
  for (size_t i = 0; i < rig.blocks.size(); ++i) {
    // The blocks start at sets 3, 259 and 515. Sets left over from the first run would shift these
    // numbers or the timestamps.
    const int64_t first = 3 + 256 * static_cast<int64_t>(i);
    EXPECT_EQ(eightChannels.SetIndicesOf(*rig.blocks[i].data), Consecutive(first, 256)) << i;
    EXPECT_EQ(rig.blocks[i].timestamp.GetNanoSeconds(), eightChannels.NominalTimestamp(first)) << i;
  }
}

// The faults of a real array's audio endpoint, each (but drift, USB and ring trouble) twice:
// the first packet loss of a stream's life goes unreported.
TEST(ZqUsbArrayAudioStream, ReportsEachFaultOfTheEndpointAndRecovers) {
  // 2600 packets hold 10400 sets; without the first 3 that is 40 full blocks and a rest that is
  // not delivered.
  constexpr int64_t kPackets = 2600;  // 40 blocks of 256 sets
  struct Case {
    const char* name;
    bool isochronous;
    std::function<void(StreamRig&)> before;  // the signal and the device, before streaming
    std::function<void(StreamRig&)> after;   // once the stream has taken what it could
    int advances;                            // steps of 2 s of the clock after that
    std::vector<std::pair<std::string, size_t>> lines;
    std::vector<std::string> errors;
    ZqUsbAudioSampleSetCorrections corrections;
    bool nominal;  // every block starts 3 sets after a multiple of 256, at its nominal time
    size_t minimumBlocks;
  };
  const auto twice = [](Fault fault) {
    return [fault](StreamRig& rig) {
      // The faults are noted here and take effect when Make() builds the packets. They lie 1000
      // packets apart, more than 15 blocks, which gives the stream time to find its way back
      // before the second one.
      rig.endpoint.Packets().InjectFault(500, fault);
      rig.endpoint.Packets().InjectFault(1500, fault);
    };
  };
  // `before` is called without a check for null, so a case with nothing to arrange passes this;
  // `after` may be nullptr.
  const auto none = [](StreamRig&) {};
  // A wrong checksum and a cut tail both come out as a bad next header: the cut moves the
  // following header away from where it is looked for. A tail of full length with a wrong word is
  // reported as the tail itself.
  const std::string nextHeader = kLoss + "Next header not verified, STATE: Filling audio buffer, resyncing.";
  const std::string currentTail = kLoss + "Current tail not verified, STATE: Filling audio buffer, resyncing.";
  const std::string timing = kLoss + "static sampling assert off, resyncing";
  const std::vector<Case> cases = {
      // 16 whole reads of 16384 bytes and the rest.
      {"clean over bulk",
       false,
       none,
       nullptr,
       0,
       {{kLoss, 0}, {kTimedOut, 0}, {"Faulty read size", 1}},
       {},
       {0, 0},
       true,
       40},
      {"clean over isochronous transfers", true, none, nullptr, 0, {{kLoss, 0}, {kTimedOut, 0}}, {}, {0, 0}, true, 40},
      {"wrong header checksum",
       false,
       twice(Fault::BadChecksum),
       nullptr,
       0,
       {{nextHeader, 1}, {kLoss, 1}},
       {},
       {0, 0},
       true,
       36},
      {"cut tail", true, twice(Fault::CutTail), nullptr, 0, {{nextHeader, 1}, {kLoss, 1}}, {}, {0, 0}, true, 36},
      {"non-zero tail word",
       false,
       twice(Fault::NonZeroTail),
       nullptr,
       0,
       {{currentTail, 1}, {kLoss, 1}},
       {},
       {0, 0},
       true,
       36},
      {"timestamp off by more than a packet",
       true,
       [](StreamRig& rig) {
         // The second step undoes the first, so the timestamps are back at their old values from
         // packet 1500 on. Each step counts as one loss, the first of them unreported.
         rig.endpoint.Packets().StepTimestamps(500, 4 * T + 1);
         rig.endpoint.Packets().StepTimestamps(1500, -(4 * T + 1));
       },
       nullptr,
       0,
       {{timing, 1}, {kLoss, 1}},
       {},
       {0, 0},
       false,
       36},
      // +1000 ppm: the timestamps fall 83 ns a packet behind, 10.4 periods over the stream.
      {"array clock fast",
       false,
       [](StreamRig& rig) { rig.endpoint.Packets().SetDriftPpm(1000); },
       nullptr,
       0,
       {{kLoss, 0}},
       {},
       {0, 10},
       false,
       39},
      {"array clock slow",
       true,
       [](StreamRig& rig) { rig.endpoint.Packets().SetDriftPpm(-1000); },
       nullptr,
       0,
       {{kLoss, 0}},
       {},
       {11, 0},
       false,
       39},
      // Only the bytes that came count: nothing is lost.
      {"short bulk reads",
       false,
       [](StreamRig& rig) { rig.endpoint.ShortenReads(700, 100, 2); },
       nullptr,
       0,
       {{kLoss, 0}, {kTimedOut, 0}, {"Faulty read size", kSome}},
       {},
       {0, 0},
       true,
       40},
      // The poll thread pauses 2 s after the stall, and the reader's wait for data runs out.
      {"stalled endpoint",
       false,
       [](StreamRig& rig) { rig.endpoint.Stall(5); },
       nullptr,
       1,
       {{kPollThread + "Audio endpoint is stalled: LIBUSB_ERROR_PIPE", 1},
        {"Audio endpoint stall cleared.", 1},
        {kTimedOut, 1},
        {kLoss, 0}},
       {},
       {0, 0},
       true,
       38},
      {"unplugged during bulk reads",
       false,
       [](StreamRig& rig) { rig.endpoint.Unplug(false, 5); },
       nullptr,
       4,
       {{kPollThread + "Device seems to have been disconnected: LIBUSB_ERROR_NO_DEVICE", 1},
        {kPollThread + "Device seems to have been disconnected: Device removed", 4},
        {kTimedOut, 4},
        {kLoss, 0}},
       {kTooManyRingErrors},
       {0, 0},
       true,
       10},
      {"unplugged during isochronous transfers",
       true,
       none,
       [](StreamRig& rig) { rig.endpoint.Unplug(true); },
       4,
       {{kTimedOut, 4}, {kLoss, 0}},
       {kTooManyRingErrors},
       {0, 0},
       true,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqLogCapture log;
    StreamRig rig(SignalOf(8), c.isochronous);
    // A bulk read then moves no less than a packet, which matches what a waiting reader needs
    // before it can go on.
    rig.endpoint.SetMinimumRead(static_cast<size_t>(rig.PacketSize()));
    // Has to come before Make() below, because faults, steps and drift change how the packets are
    // built, not packets that already exist.
    c.before(rig);
    rig.Start(256);
    rig.Feed(rig.endpoint.Packets().Make(kPackets));
    ASSERT_TRUE(rig.AwaitIdle());
    if (c.after) c.after(rig);
    for (int i = 0; i < c.advances; ++i) {
      // 2 s is both the reader's wait for data and the poll thread's pause after an error, so one
      // step ends each of them once. Awaiting idleness after each step keeps the threads from
      // missing one.
      rig.clock->Advance(2s);
      ASSERT_TRUE(rig.AwaitIdle()) << "after advance " << i;
    }
    rig.ReadQueued();

    for (const auto& [text, count] : c.lines) {
      if (count == kSome) {
        EXPECT_GE(log.Count(text), 1u) << text;
      } else {
        EXPECT_EQ(log.Count(text), count) << text;
      }
    }
    EXPECT_EQ(rig.Errors(), c.errors);
    const auto corrections = rig.stream.GetSampleSetCorrections();
    EXPECT_EQ(corrections.inserted, c.corrections.inserted);
    EXPECT_EQ(corrections.dropped, c.corrections.dropped);
    EXPECT_GE(rig.blocks.size(), c.minimumBlocks);
    for (const auto& block : rig.blocks) {
      ASSERT_EQ(block.data->Size(), 2u * 8 * 256);
      const auto sets = rig.endpoint.Packets().SetIndicesOf(*block.data);
      // A correction adds or leaves out a set inside a block, so consecutive numbers can be
      // demanded only where no corrections are expected. The check starts from the block's own
      // first set, which allows gaps between blocks after a loss.
      if (c.corrections.inserted + c.corrections.dropped == 0) {
        EXPECT_EQ(sets, Consecutive(sets[0], 256));
      }
      if (c.nominal) {
        // This holds after a loss as well: the stream resumes on the same grid of 256 sets instead
        // of starting a block wherever it found the next good packet.
        EXPECT_EQ(sets[0] % 256, 3);
        EXPECT_EQ(block.timestamp.GetNanoSeconds(), rig.endpoint.Packets().NominalTimestamp(sets[0]));
      }
    }
  }
}

// A ring read waits 2 s; from the fourth time-out that follows its predecessor within 5 s on,
// every time-out calls the error callback.
TEST(ZqUsbArrayAudioStream, CallsTheErrorCallbackWhenRingReadsKeepTimingOut) {
  struct Case {
    std::vector<int> stepsSeconds;
    size_t callbacks;
  };
  // The time-out that opens a run counts too, so {2, 2, 2, 2} reaches four with its last step. In
  // {2, 2, 2, 6, 2, 2, 2} the gap of 6 s opens a new run, whose fourth time-out is again the last
  // step, hence one callback. {2, 5, 2, 2} shows that a gap of exactly 5 s still continues the
  // run.
  for (const Case& c : {Case{{2, 2, 2}, 0}, Case{{2, 2, 2, 2}, 1}, Case{{2, 2, 2, 2, 2}, 2},
                        Case{{2, 2, 2, 6, 2, 2}, 0}, Case{{2, 2, 2, 6, 2, 2, 2}, 1}, Case{{2, 5, 2, 2}, 1}}) {
    std::ostringstream name;
    for (int step : c.stepsSeconds) name << step << " ";
    SCOPED_TRACE(name.str());
    ZqLogCapture log;
    StreamRig rig(SignalOf(8), true);
    rig.Start(256);
    ASSERT_TRUE(rig.AwaitIdle());
    for (int step : c.stepsSeconds) {
      rig.clock->Advance(std::chrono::seconds(step));
      ASSERT_TRUE(rig.AwaitIdle());
    }
    // A step gives one time-out even when it is longer than the wait of 2 s, as the reader begins
    // its next wait at the new time.
    EXPECT_EQ(log.Count(kTimedOut), c.stepsSeconds.size());
    EXPECT_EQ(rig.Errors(), std::vector<std::string>(c.callbacks, kTooManyRingErrors));
  }
}

// Every failed bulk read pauses the poll thread for 2 s; eleven within a minute are reported.
TEST(ZqUsbArrayAudioStream, ReportsTooManyPollErrorsWithinAMinute) {
  struct Case {
    int failures;
    int wallJumpBefore;  // the failure whose pause sees the wall clock a minute later (0: none)
    size_t reports;
  };
  // The count starts again after a report, so 22 failures, spread over 44 s, give reports at the
  // 11th and the 22nd. With the jump at the sixth failure the earlier ones are more than a minute
  // old, and neither part reaches 11.
  for (const Case c : {Case{11, 0, 1}, Case{10, 0, 0}, Case{22, 0, 2}, Case{11, 6, 0}}) {
    SCOPED_TRACE(std::to_string(c.failures) + " failures, jump before " + std::to_string(c.wallJumpBefore));
    ZqLogCapture log;
    StreamRig rig(SignalOf(8), false);
    for (int i = 0; i < c.failures; ++i) {
      rig.controller->InjectFault({ZqSimulatedUsbDevice::FaultKind::Timeout, kAudioEndpoint, 0, 0});
    }
    rig.Start(256);
    ASSERT_TRUE(rig.AwaitIdle());
    for (int failure = 1; failure <= c.failures; ++failure) {
      // Moves the wall clock alone, so the pause in progress does not end early. The minute is
      // measured on the wall clock, the pauses on the simulated one.
      if (failure == c.wallJumpBefore) rig.clock->AdvanceWall(61s);
      rig.clock->Advance(2s);
      ASSERT_TRUE(rig.AwaitIdle());
    }
    EXPECT_EQ(log.Count(kPollThread + "Audio endpoint failed because: LIBUSB_ERROR_TIMEOUT"),
              static_cast<size_t>(c.failures));
    EXPECT_EQ(log.Count("Too many audio errors : 11"), c.reports);
    // The same number as for the longer text above shows that no report names a count other than
    // 11.
    EXPECT_EQ(log.Count("Too many audio errors"), c.reports);
  }
}

// The packet stream and the blocks of usb_audio_reference.py, a reader written from the packet
// format and the assembly rules alone, with zlib's CRC-32.
TEST(ZqUsbArrayAudioStream, GivesTheBlocksOfTheReferenceAssembly) {
  ZQ_REQUIRE_TOOL("python3");
  struct Spoil {
    Fault fault;
    int64_t packet;
  };
  struct Step {
    int64_t packet;
    int64_t nanoseconds;
  };
  struct Case {
    const char* name;
    bool isochronous;
    int64_t channels;
    int64_t samplesPerBlock;
    int64_t packets;
    int64_t driftPpm;
    int64_t garbage;
    std::vector<Spoil> spoils;
    std::vector<Step> steps;
    int32_t shortReads;    // bulk: every read moves at most this many bytes (0: 16384)
    size_t transferBytes;  // isochronous
  };
  const std::vector<Case> cases = {
      {"64 channels over bulk, array clock fast",
       false,
       64,
       1024,
       3000,
       2500,
       100,
       {{Fault::BadChecksum, 1400}},
       {},
       0,
       0},
      {"64 channels over isochronous transfers, array clock slow, sync word split",
       true,
       64,
       256,
       3000,
       -2500,
       4 * 64 + 18,
       {{Fault::CutTail, 1700}, {Fault::BadChecksum, 2200}},
       {},
       0,
       24576},
      {"4 channels over short bulk reads, laps of the ring",
       false,
       4,
       256,
       12000,
       800,
       0,
       {{Fault::NonZeroTail, 5000}},
       {{3000, T / 3}},
       5000,
       0},
      {"4 channels over isochronous transfers, laps of the ring",
       true,
       4,
       64,
       12000,
       -800,
       7,
       {{Fault::BadChecksum, 9000}},
       {{3000, 4 * T + 1}, {7000, -T / 2}},
       0,
       3000},
  };
  const std::string script = std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/array/usb/device/usb_audio_reference.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    std::string command = "/usr/bin/python3 " + zqtest::Quoted(script) + " --out " +
                          zqtest::Quoted(folder.Path().string()) + " --seed 7 --channels " +
                          std::to_string(c.channels) + " --samples-per-block " + std::to_string(c.samplesPerBlock) +
                          " --packets " + std::to_string(c.packets) + " --ppm " + std::to_string(c.driftPpm) +
                          " --garbage " + std::to_string(c.garbage);
    Packets::Signal signal = SignalOf(c.channels, c.driftPpm);
    // Must equal the --seed in the command above, or the two sides make different samples and the
    // comparison of the packet streams fails.
    signal.seed = 7;
    ZqLogCapture log;
    StreamRig rig(signal, c.isochronous);
    Packets& packets = rig.endpoint.Packets();
    for (const Spoil& spoil : c.spoils) {
      // Each fault and step goes to the simulated packets and, as an option, to the script, so
      // both build the same stream. Any fault other than the two tested for by name is passed as
      // --bad-tail, so a case with a further kind needs an option of its own here.
      packets.InjectFault(spoil.packet, spoil.fault);
      const char* option = spoil.fault == Fault::BadChecksum ? " --bad-crc "
                           : spoil.fault == Fault::CutTail   ? " --cut-tail "
                                                             : " --bad-tail ";
      command += option + std::to_string(spoil.packet);
    }
    for (const Step& step : c.steps) {
      packets.StepTimestamps(step.packet, step.nanoseconds);
      command += " --step " + std::to_string(step.packet) + ":" + std::to_string(step.nanoseconds);
    }
    const auto run = zqtest::Run(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string stream = ZqTestTempFolder::ReadFile(folder / "packets.bin");
    const std::string expectedBlocks = ZqTestTempFolder::ReadFile(folder / "blocks.bin");
    std::istringstream timestamps(ZqTestTempFolder::ReadFile(folder / "blocks.txt"));
    std::istringstream losses(ZqTestTempFolder::ReadFile(folder / "losses.txt"));
    std::istringstream corrections(ZqTestTempFolder::ReadFile(folder / "corrections.txt"));

    // The simulated endpoint sends the same bytes.
    std::vector<uint8_t> simulated(static_cast<size_t>(c.garbage), 0xAA);
    const auto made = packets.Make(c.packets);
    simulated.insert(simulated.end(), made.begin(), made.end());
    simulated.resize(simulated.size() + 2 * static_cast<size_t>(packets.PacketSize()), 0);
    // Compared before anything is fed, so that a wrong block further down points to the assembly
    // in the stream and not to different input.
    ASSERT_EQ(std::string(simulated.begin(), simulated.end()), stream) << "the simulated packet stream";

    rig.endpoint.SetMinimumRead(static_cast<size_t>(rig.PacketSize()));
    if (c.shortReads > 0) rig.endpoint.ShortenReads(c.shortReads, 1 << 20);
    rig.Start(c.samplesPerBlock);
    // Half a ring (and fewer than 100 blocks) at a time, each taken in full before the next: the
    // writers never lap the reader and no finished block is dropped.
    const size_t ringBytes = static_cast<size_t>(c.channels * 2 * 48000) / 16384 * 16384;
    // The second limit is 80 blocks' worth of packets, samplesPerBlock / 4 packets to a block. For
    // blocks of 64 sets that is 1280 packets.
    const size_t batchBytes =
        std::min(ringBytes / 2, static_cast<size_t>(80 * c.samplesPerBlock / 4 * packets.PacketSize()));
    for (size_t at = 0; at < stream.size();) {
      size_t batch = std::min(batchBytes, stream.size() - at);
      // A rest shorter than a packet joins the current batch, since Feed() must not hand over a
      // piece smaller than that.
      if (stream.size() - at - batch < static_cast<size_t>(rig.PacketSize())) batch = stream.size() - at;
      rig.Feed(std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                    stream.begin() + static_cast<std::ptrdiff_t>(at + batch)),
               c.transferBytes);
      at += batch;
      ASSERT_TRUE(rig.AwaitIdle());
      rig.ReadQueued();
    }

    const size_t blockBytes = static_cast<size_t>(2 * c.channels * c.samplesPerBlock);
    // The reference file holds the blocks back to back without separators, so its size gives their
    // number, and block i starts at i * blockBytes.
    ASSERT_EQ(rig.blocks.size() * blockBytes, expectedBlocks.size());
    ASSERT_GE(rig.blocks.size(), 10u);
    for (size_t i = 0; i < rig.blocks.size(); ++i) {
      long long timestamp = 0;
      timestamps >> timestamp;
      EXPECT_EQ(rig.blocks[i].timestamp.GetNanoSeconds(), timestamp) << "block " << i;
      ASSERT_EQ(rig.blocks[i].data->Size(), blockBytes);
      EXPECT_TRUE(std::memcmp(rig.blocks[i].data->Data(), expectedBlocks.data() + i * blockBytes, blockBytes) == 0)
          << "block " << i;
    }
    // Every loss but the first is reported.
    std::vector<std::string> reasons;
    for (std::string reason; std::getline(losses, reason);) reasons.push_back(reason);
    ASSERT_FALSE(reasons.empty());
    for (const std::string& reason : reasons) {
      // If the losses were A, B, A, then A is expected 2 - 1 = 1 time and B once, which adds up to
      // the total of one less than the list checked below.
      const auto expected =
          static_cast<size_t>(std::count(reasons.begin(), reasons.end(), reason)) - (reason == reasons.front() ? 1 : 0);
      EXPECT_EQ(log.Count(kLoss + reason), expected) << reason;
    }
    EXPECT_EQ(log.Count(kLoss), reasons.size() - 1);
    // Both stay at -1 if the file turns out empty, and the checks below then fail instead of
    // agreeing on zero.
    int64_t inserted = -1;
    int64_t dropped = -1;
    corrections >> inserted >> dropped;
    EXPECT_EQ(rig.stream.GetSampleSetCorrections().inserted, inserted);
    EXPECT_EQ(rig.stream.GetSampleSetCorrections().dropped, dropped);
    // Guards the test itself: a case whose clocks hardly drift would agree with the reference
    // without trying the corrections.
    EXPECT_GT(inserted + dropped, 5) << "the reference drifts";
  }
}

}  // namespace

}  // namespace zq_usb_array_audio_stream_gen1_test
