/*
 * Drives the stream relay from end to end: recordings are written to a temporary folder, served
 * over a real websocket by the provider and its servlet, and read back by clients. A client opens
 * the relay with a session id and a file path, reads the metadata first, then sends text commands
 * and receives text events and binary frames on one connection. Callbacks arrive apart from the
 * test's own flow, so results are collected under a mutex or in atomics and awaited with time
 * limits. Command parsing, live policies and the data trigger are tested without a network.
 */
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamBlockWebsocketRelay.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/engine/ZqPolicyManager.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/MetaDataSection_4_X.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/session/FileSessionResource.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/session/Session.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/streamrelay/RelayStreamsConnection.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServletProvider.h>
#include <zqf/network/server/HttpServletRequest.h>
#include <zqf/network/websocket/ZqWebSocket.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/network/wsclient/ZqWebSocketRFC6455Client.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <recording/format/Recording51TestSupport.h>
#include <stream/block/SeekableTestFakes.h>
#include <support/ZqLogCapture.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>
#include <support/ZqWaitUntil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The expected setLoop answers in the wire test spell this time and the time one block later out
// as text, so a new value here needs new text there.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;
// 480 samples at the 48000 Hz written into the stream attributes last 10 ms, which is kBlockNs.
// The three values have to change together, or the block times no longer fit the audio they carry.
constexpr int kSamplesInBlock = 480;

// A mono 48 kHz recording of 10 ms blocks whose first sample counts the block (5.1 format).
// Encrypted with the recording tests' key when asked.
std::string WriteRecording(const std::filesystem::path& path, int blocks, int channels = 1, bool encrypted = false) {
  // The writer gets its scheme and the description of source, group and stream before the first
  // block, and the returned path is usable only after Close. With one channel a block has 480 * 2
  // = 960 bytes, with 64 channels 61,440, which is how tests choose between small and large
  // blocks.
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  if (encrypted) writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, rec51::TestKey());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("Audio")},
                                            {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                            {"SampleRate", ZqValue(48000.0)},
                                            {"SamplesInBlock", ZqValue(static_cast<double>(kSamplesInBlock))},
                                            {"ChannelCount", ZqValue(static_cast<double>(channels))}});
  std::vector<int16_t> samples(static_cast<size_t>(kSamplesInBlock) * channels);
  for (int b = 0; b < blocks; ++b) {
    // The marker is an int16_t, so it tells blocks apart up to number 32767; the longest recording
    // here has 16000. The other samples wrap around in the cast, which is harmless because they
    // are only compared byte for byte.
    samples[0] = static_cast<int16_t>(b);
    for (size_t i = 1; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(b * 7 + i * 13);
    // The buffer is reused for the next block, so the payload has to be a copy. A block that only
    // pointed into the vector would change its content with the next round of the loop.
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
  return path.string();
}

// The relay endpoint as a server product serves it: the servlet on port 8081.
class RelayServer {
 public:
  // The handler is started last, when the servlet is registered and provider and sessions exist,
  // since requests can come in from then on.
  RelayServer() {
    mServlets.AddHttpServlet(StreamRelayServlet::kPathKey, &mServlet);
    AsioHttpConnectionHandlerOptions options;
    options.port = streamrelay::kPort;
    mHandler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&mServlets), options);
    mHandler->Start();
  }
  // The server is taken down in the destructor's body, while all members still exist. Members are
  // destroyed in reverse order of declaration, so the provider and the sessions, which the servlet
  // refers to, have to stay declared above it.
  ~RelayServer() { mHandler->TakeDown(); }

  ServerStreamsProvider provider;
  RelaySessions sessions;

 private:
  HttpServletProvider mServlets;
  StreamRelayServlet mServlet{provider, sessions};
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
};

// A session that plays recordings for relays, as the server makes one.
std::shared_ptr<Session> FileSession() {
  auto session = std::make_shared<Session>();
  session->AddSessionResource(std::make_shared<FileSessionResource>());
  session->AddSessionResource(std::make_shared<ExporterSessionResource>(nullptr));
  return session;
}

// Collects what a subscription delivers. The callback adds while the test polls, so both go
// through the mutex, and readers get a copy that they can walk without holding up the delivery.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<int64_t, int>> blocks;  // time from the start, block count in the payload
  void Add(const StreamDataBlockPtr& block) {
    // The first sample is the block's number as WriteRecording stored it. It is copied out with
    // memcpy because the raw payload pointer promises neither the type nor the alignment of an
    // int16_t. Block 5 of an untouched playback gives the pair (50'000'000, 5).
    int16_t first = 0;
    std::memcpy(&first, block->GetRawData(), sizeof(first));
    std::lock_guard<std::mutex> lock(mutex);
    blocks.emplace_back(block->GetSampleTimestamp().GetNanoSeconds() - kStartNs, first);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
  }
  std::vector<std::pair<int64_t, int>> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks;
  }
};

class ServerStreamsProviderTest : public ::testing::Test {
 protected:
  template <typename Body>
  void InPrivateNetwork(Body body) {
    // The server lives only within this call and is gone when the body returns, so relays opened
    // by a test should be closed in its body. A failed ASSERT in the body leaves just the body's
    // lambda.
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      RelayServer server;
      server.provider.SetRecordingPathCheck([this](const std::string& path) -> std::optional<std::string> {
        const std::filesystem::path file(path);
        // The parent folder is compared as written, without resolving it. A file in a subfolder is
        // refused, and so is "sub/../take.vel", whose parent reads "sub/.." although it names an
        // existing recording in the folder.
        if (file.parent_path() != mFolder.Path() || !std::filesystem::is_regular_file(file)) return std::nullopt;
        return path;
      });
      body(server);
    });
    // GTEST_SKIP returns from the current function, which therefore has to be void. It leaves this
    // helper and not the calling test, so a test should have nothing after its InPrivateNetwork
    // call.
    if (skipped) GTEST_SKIP() << *skipped;
  }
  ZqTestTempFolder mFolder;
};

TEST(ServerStreamsProviderCommands, GetSupportedModesAndUnknownNames) {
  ServerStreamsProvider provider;
  EXPECT_EQ(provider.GetModuleId(), "com.brellix.server.passthrough.ServerStreamsProvider");
  EXPECT_EQ(provider.GetModuleName(), "Passthrough server streams provider");
  EXPECT_EQ(provider.GetCommandHandler(), &provider);
  const ZqKeyValueList modes = provider.HandleCommand("GetSupportedModes", {});
  EXPECT_EQ(ZqValue(modes).ToJson(false), R"({"modes":["LiveRelay","FileRelay","MultiRelayMode"]})");
  // Names are matched with their case, and "Start" is a command of a relay's connection, not of
  // the provider's command handler. Any exception other than invalid_argument escapes the catch
  // and fails the test.
  for (const char* name : {"getSupportedModes", "Start", ""}) {
    try {
      provider.HandleCommand(name, {});
      ADD_FAILURE() << name << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with(std::string(" Unknown command ") + name)) << e.what();
    }
  }
}

TEST(ServerStreamsProviderCommands, ParsesNamesAndArguments) {
  struct Case {
    std::string text;
    std::string name;
    std::string args;  // compact JSON, or "throws"
  };
  // The name is what stands before the colon, with its case kept, and nothing after it counts as
  // an empty object. Text without a colon, an array and cut-off JSON throw. The explicit length 15
  // keeps the zero byte and the seven letters behind it in the string; parsing has to stop at that
  // zero.
  const std::vector<Case> cases = {
      {"Start:{}", "Start", "{}"},
      {"Start:", "Start", "{}"},
      {"Stop:{}", "Stop", "{}"},
      {"CancelSelection:{\"selectionId\":-7}", "CancelSelection", R"({"selectionId":-7.0})"},
      {std::string("Stop:{}\0garbage", 15), "Stop", "{}"},
      {"start:{}", "start", "{}"},
      {"Start", "", "throws"},
      {"Jump:[1,2]", "", "throws"},
      {"Jump:{\"pos\":", "", "throws"},
  };
  for (const Case& c : cases) {
    if (c.args == "throws") {
      EXPECT_ANY_THROW(ServerStreamsProvider::ParseCommand(c.text)) << c.text;
      continue;
    }
    const ServerStreamsProvider::Command command = ServerStreamsProvider::ParseCommand(c.text);
    EXPECT_EQ(command.name, c.name) << c.text;
    std::string args = ZqValue(command.args).ToJson(false);
    // Numbers are written back as floating point, -7 as -7.0. For such a case the value is
    // compared as an integer, which does not depend on how the number is printed.
    if (c.args.find(".0") == std::string::npos) {
      EXPECT_EQ(args, c.args) << c.text;
    } else {
      EXPECT_EQ(command.args.Get("selectionId").ConvertToInt(), -7);
    }
  }
}

class FakeRequest : public HttpServletRequest {
 public:
  // The URL is parsed once and kept, because GetUriList returns a reference into it. The parameter
  // getters below return nothing, so a value that RelayQueryParameter finds in these tests can
  // only come from the URL itself.
  explicit FakeRequest(const std::string& target) : mUrl(ZqURL::ParseURLComponents(target)) {}
  ZqURL GetUrl() const override { return mUrl; }
  const std::vector<std::string>& GetUriList() const override { return mUrl.pathComponents; }
  std::string FindInHeader(const std::string&) const override { return {}; }
  std::string GetParameterValue(const std::string&) const override { return {}; }
  ZqKeyValueList GetRequestParameters() const override { return {}; }
  uint64_t BodyContentLength() const override { return 0; }

 private:
  ZqURL mUrl;
};

TEST(ServerStreamsProviderCommands, QueryValuesKeepTheirEncodedSeparators) {
  // The client's own URL, decoded by the server: "&", "#", "%", "+" and blanks come back.
  const std::string path = "/rec/a&b#c%d+e f.zql";
  const std::string url = streamrelay::RelayUrl("h", "sess 1&x", path);
  // Scheme, host and port are cut off, which leaves the path and the query as a request line
  // carries them. The separators in session and path are still encoded here, so decoding before
  // splitting at "&" would cut the values short.
  const FakeRequest request(url.substr(url.find("/com.brellix")));
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(request, "session"), "sess 1&x");
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(request, "source"), "file");
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(request, "filePath"), path);
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(request, "missing"), "");
  const FakeRequest live("/x?session=abc&source=live");
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(live, "source"), "live");
  EXPECT_EQ(ServerStreamsProvider::RelayQueryParameter(live, "filePath"), "");
}

// A stream of a given type whose blocks the test publishes.
class TypedStream : public BlockInputStream {
 public:
  TypedStream(StreamIdentifier identifier, std::string type) : BlockInputStream(identifier), mType(std::move(type)) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override { return {{"Type", mType}}; }
  // Wraps the bytes in a block under the stream's own identifier and hands it to the consumers.
  // The tests look at the frames right after this call without waiting, so they depend on direct
  // consumers being served within it.
  void Publish(int64_t time, std::vector<uint8_t> bytes) {
    auto block = std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{GetStreamIdentifier(), ZqTimestamp(time)},
                               ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size(), std::nullopt)});
    PublishBlock(StreamDataBlock::Create("ArraySensor", block, StreamEvent{}, nullptr, nullptr, nullptr, nullptr, false,
                                         ZqTimestamp(), nullptr));
  }

 private:
  std::string mType;
};

TEST(StreamBlockWebsocketRelayTest, LivePoliciesChooseThePayload) {
  MetaDataSection_4_X section(0);
  section.SetStreamGroupCount(1);
  section.SetStreamCount(0, 3);
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  // These bytes contain the time that the test passes to Publish: 1'000'000'000 is 0x3B9ACA00,
  // written lowest byte first in eight bytes. Publishing at another time needs another head.
  const std::vector<uint8_t> frameHead = {0x90, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0, 0x84};
  struct Case {
    const char* type;
    int32_t audio;
    int32_t video;
    bool recording;
    const char* expect;  // "bytes", "zeros" or "none"
  };
  // Blocked audio still yields a frame, with its payload zeroed, while blocked video yields no
  // frame at all. Policy 2 lets both through only while recording. Under 3 recorded audio is
  // zeroed but recorded video is sent. An unknown audio policy such as 9 sends the bytes, and a
  // sensor stream is sent even with both policies at 0.
  const std::vector<Case> cases = {
      {"ArrayAudio", 0, 1, false, "zeros"},  {"ArrayAudio", 0, 1, true, "zeros"},
      {"ArrayAudio", 1, 1, false, "bytes"},  {"ArrayAudio", 2, 1, false, "zeros"},
      {"ArrayAudio", 2, 1, true, "bytes"},   {"ArrayAudio", 3, 1, false, "bytes"},
      {"ArrayAudio", 3, 1, true, "zeros"},   {"ArrayAudio", 9, 1, false, "bytes"},
      {"VideoStream", 1, 0, true, "none"},   {"VideoStream", 1, 2, false, "none"},
      {"VideoStream", 1, 2, true, "bytes"},  {"VideoStream", 1, 3, true, "bytes"},
      {"VideoStream", 1, 1, false, "bytes"}, {"ArraySensor", 0, 0, false, "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " audio " + std::to_string(c.audio) + " video " + std::to_string(c.video) +
                 (c.recording ? " recording" : ""));
    ZqPolicyManager policies;
    policies.SetLiveAudioPolicy(c.audio);
    policies.SetLiveVideoPolicy(c.video);
    auto stream = std::make_shared<TypedStream>(StreamIdentifier{0, 0}, c.type);
    std::vector<std::vector<uint8_t>> frames;
    {
      // The relay is confined to this block, so it is gone before its frames are judged. Its
      // callback appends to `frames` by reference, which therefore has to be declared outside and
      // live longer.
      StreamBlockWebsocketRelay relay(
          [&](std::shared_ptr<const ZqDataBlock> frame) {
            const auto* data = static_cast<const uint8_t*>(frame->Data());
            frames.emplace_back(data, data + frame->Size());
          },
          section, stream, &policies);
      relay.SetRecording(c.recording);
      relay.DataReady(nullptr);  // a block that cannot be framed is dropped
      stream->AddConsumer(relay, BlockInputStream::Direct);
      stream->Publish(1'000'000'000, bytes);
      // The stream was given the relay by reference, so the relay is taken off the stream before
      // it goes out of scope. Otherwise the stream would keep a consumer that no longer exists.
      stream->RemoveConsumer(relay);
    }
    if (std::string(c.expect) == "none") {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    std::vector<uint8_t> expected = frameHead;
    // Zeroing keeps the length: four payload bytes become four zeros behind the same head, so a
    // client still gets the block's time and size.
    for (uint8_t byte : bytes) expected.push_back(std::string(c.expect) == "zeros" ? 0 : byte);
    EXPECT_EQ(frames[0], expected);
  }
}

TEST(StreamBlockWebsocketRelayTest, ExportingCountsAsRecordingAndLaterStreamsGetTheirIdentifier) {
  MetaDataSection_4_X section(0);
  section.SetStreamGroupCount(2);
  section.SetStreamCount(0, 3);
  section.SetStreamCount(1, 2);
  ZqPolicyManager policies;
  policies.SetLiveAudioPolicy(ZqPolicyManager::OnlyWhileRecording);
  auto stream = std::make_shared<TypedStream>(StreamIdentifier{1, 0}, "ArrayAudio");
  std::vector<std::vector<uint8_t>> frames;
  // Stream, policies and `frames` are declared before the relay, so they are destroyed after it
  // and stay valid for as long as it may use them.
  StreamBlockWebsocketRelay relay(
      [&](std::shared_ptr<const ZqDataBlock> frame) {
        const auto* data = static_cast<const uint8_t*>(frame->Data());
        frames.emplace_back(data, data + frame->Size());
      },
      section, stream, &policies);
  relay.Subscribe();
  stream->Publish(0, {7});
  // The same byte is published before and after this switch. Recording is not set in this test, so
  // the second frame can carry the 7 only because exporting satisfies the recording policy too.
  relay.SetExporting(true);
  stream->Publish(0, {7});
  ASSERT_EQ(frames.size(), 2u);
  // Group 0 has three streams, so the first stream of group 1 is the fourth in the count. Its
  // number is 19, where stream {0, 0} has 16. The last byte is 0 because neither recording nor
  // exporting is on yet.
  EXPECT_EQ(frames[0], (std::vector<uint8_t>{0x80 + 19, 0, 0, 0, 0, 0, 0, 0, 0, 0x81, 0}));
  EXPECT_EQ(frames[1].back(), 7);
}

TEST_F(ServerStreamsProviderTest, RelaysAStoredRecordingAndFollowsItsCommands) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 100);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    auto relay = OpenRelayStreamsConnection("127.0.0.1", id, recording);
    EXPECT_EQ(relay->GetStartPosition(), ZqTimestamp(kStartNs));
    ASSERT_EQ(relay->GetInputStreamGroups().size(), 1u);
    Received received;
    relay->GetBlockInputStreamWithIdentifier({0, 0})->Subscribe(
        "test", [&](StreamDataBlockPtr block) { received.Add(block); }, BlockInputStream::Direct);

    // A selection before any start: the client reads its frames already.
    {
      // The end is one nanosecond before block 7, since a block lying exactly on the end would
      // belong to the range. That leaves blocks 5 and 6, the two deliveries expected below.
      auto early = relay->NewSelection({StreamIdentifier{0, 0}}, ZqTimestamp(kStartNs + 5 * kBlockNs),
                                       ZqTimestamp(kStartNs + 7 * kBlockNs - 1));
      std::atomic<int> delivered{0};
      std::atomic<bool> ended{false};
      early->ProcessBlocksAsync([&](StreamDataBlockPtr) { ++delivered; }, [&] { ended = true; });
      ASSERT_TRUE(ZqWaitUntil([&] { return ended.load(); }));
      EXPECT_EQ(delivered.load(), 2);
      EXPECT_EQ(received.Size(), 0u) << "no block frame before the start";
    }

    // Blocks flow in time order from the start, paced, and equal the recording's.
    relay->Start();
    // More than 20 blocks may have arrived by the time of the copy, so only the first 20 are
    // compared. Each has to match in time and in content, block 3 as (30'000'000, 3), which shows
    // a missing or doubled block at once.
    ASSERT_TRUE(ZqWaitUntil([&] { return received.Size() >= 20; }));
    const auto first = received.Copy();
    for (size_t i = 0; i < 20; ++i) {
      EXPECT_EQ(first[i], (std::pair<int64_t, int>{static_cast<int64_t>(i) * kBlockNs, static_cast<int>(i)}));
    }

    // A jump is answered once done; playback goes on from there.
    std::atomic<bool> jumped{false};
    relay->JumpToPosition(ZqTimestamp(kStartNs + 80 * kBlockNs), [&] { jumped = true; });
    ASSERT_TRUE(ZqWaitUntil([&] { return jumped.load(); }));
    // Blocks that came before the jump was answered are left out of the search. Only a later block
    // with number 85 or more counts as playback going on behind the target.
    const size_t afterJump = received.Size();
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto blocks = received.Copy();
      for (size_t i = afterJump; i < blocks.size(); ++i) {
        if (blocks[i].second >= 85) return true;
      }
      return false;
    }));

    // A loop keeps playback within it, repeating its range.
    relay->SetLoop(ZqTimestamp(kStartNs + 40 * kBlockNs), ZqTimestamp(kStartNs + 50 * kBlockNs));
    ASSERT_TRUE(ZqWaitUntil([&] {
      const auto blocks = received.Copy();
      // A wrap is block 49 directly followed by block 40, which also shows that block 50, at the
      // loop's end, is not played. Two wraps are asked for, because one could be a single return
      // to the start instead of a lasting loop. The count starts anew over the whole copy at each
      // poll.
      int wraps = 0;
      for (size_t i = 1; i < blocks.size(); ++i) {
        if (blocks[i].second == 40 && blocks[i - 1].second == 49) ++wraps;
      }
      return wraps >= 2;
    }));

    // A selection delivers its range beside the playback, the last block marked.
    auto selection =
        relay->NewSelection({StreamIdentifier{0, 0}, StreamIdentifier{0, 0}}, ZqTimestamp(kStartNs + 10 * kBlockNs),
                            ZqTimestamp(kStartNs + 13 * kBlockNs - 1));
    // The selection's callback fills the vector while the playback callback fills `received`, so
    // it has a mutex of its own. The atomic flag is the signal that the vector is complete.
    std::mutex selectedMutex;
    std::vector<std::pair<int, int32_t>> selected;
    std::atomic<bool> selectionDone{false};
    selection->ProcessBlocksAsync(
        [&](StreamDataBlockPtr block) {
          int16_t count = 0;
          std::memcpy(&count, block->GetRawData(), sizeof(count));
          std::lock_guard<std::mutex> lock(selectedMutex);
          selected.emplace_back(count, block->GetStreamEvent().code);
        },
        [&] { selectionDone = true; });
    ASSERT_TRUE(ZqWaitUntil([&] { return selectionDone.load(); }));
    {
      std::lock_guard<std::mutex> lock(selectedMutex);
      ASSERT_FALSE(selected.empty());
      EXPECT_EQ(selected.front().first, 10);
      // The range covers blocks 10, 11 and 12. The last entry is judged by its event code alone,
      // and the loop below stops one short of it. The same stream is asked for twice, and its
      // blocks must still come in simple succession: a doubled 10 would fail at index 1.
      EXPECT_EQ(selected.back().second, StreamEvent::SelectionLast);
      for (size_t i = 0; i + 1 < selected.size(); ++i) EXPECT_EQ(selected[i].first, 10 + static_cast<int>(i));
    }

    relay->Stop();
    relay->Close();
  });
}

// Every block of a source as (time, bytes), read as one selection of its whole range.
std::vector<std::pair<int64_t, std::vector<uint8_t>>> ReadWhole(SeekableStreamGroupSource& source) {
  // The end position is the time of the last block and the range includes its end, so the last
  // block is delivered as well. A selection needs no Start, so this works on a relay that was only
  // just opened and on a local file alike.
  auto selection = source.NewSelection({StreamIdentifier{0, 0}}, source.GetStartPosition(), source.GetEndPosition());
  std::mutex mutex;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> blocks;
  std::atomic<bool> done{false};
  selection->ProcessBlocksAsync(
      [&](StreamDataBlockPtr block) {
        const auto* bytes = static_cast<const uint8_t*>(block->GetRawData());
        std::lock_guard<std::mutex> lock(mutex);
        blocks.emplace_back(block->GetSampleTimestamp().GetNanoSeconds(),
                            std::vector<uint8_t>(bytes, bytes + block->GetSize()));
      },
      [&] { done = true; });
  // This function returns a value, so a fatal ASSERT cannot be used here. After a timeout the test
  // is marked as failed and goes on with the blocks received so far.
  EXPECT_TRUE(ZqWaitUntil([&] { return done.load(); }));
  std::lock_guard<std::mutex> lock(mutex);
  return blocks;
}

// The recording's blocks read locally as one selection of its whole range, and that range.
struct LocalRead {
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> blocks;
  ZqTimestamp start;
  ZqTimestamp end;
};
// Without a password callback none is set, which is enough for plain recordings. The returned
// values stand on their own: blocks, start and end are taken while the file resource that provides
// the source is still open.
LocalRead ReadLocally(const std::string& recording, const ZqPasswordCallback& password = {}) {
  FileSessionResource local;
  if (password) local.SetDecryptionPasswordCallback(password);
  EXPECT_EQ(local.OpenFile(recording), FileSessionResource::kOpened);
  auto source = std::dynamic_pointer_cast<SeekableStreamGroupSource>(
      local.GetStreamDataSynchronizer()->GetSyncedSources().front().source);
  EXPECT_TRUE(source);
  // A source that cannot seek has already been reported by the EXPECT above. Returning an empty
  // result avoids the null pointer, and the caller's check of the block count then ends its test.
  if (!source) return {};
  return {ReadWhole(*source), source->GetStartPosition(), source->GetEndPosition()};
}

TEST_F(ServerStreamsProviderTest, RelayedBlocksEqualTheBlocksReadLocally) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 200, 4);
  InPrivateNetwork([&](RelayServer& server) {
    const LocalRead local = ReadLocally(recording);
    ASSERT_EQ(local.blocks.size(), 200u);
    auto relay = OpenRelayStreamsConnection("127.0.0.1", server.sessions.Add(FileSession()), recording);
    EXPECT_EQ(relay->GetStartPosition(), local.start);
    EXPECT_EQ(relay->GetEndPosition(), local.end);
    // Compared as one condition, a mismatch reports just "false" and does not print the contents
    // of 200 blocks of 3840 bytes each.
    EXPECT_TRUE(ReadWhole(*relay) == local.blocks);
    relay->Close();
  });
}

// The payloads of large blocks of a plain recording go out from the recording file behind their
// headers; small blocks, and the blocks of an encrypted recording (which the file holds only
// encrypted), are sent from memory. The client gets the bytes of the local selection either way.
TEST_F(ServerStreamsProviderTest, RelaysLargeStoredBlocksFromTheFileAsTheyAreReadLocally) {
  struct Case {
    const char* name;
    int channels;
    bool encrypted;
    bool fromFile;
  };
  const Case cases[] = {{"large plain blocks", 64, false, true},
                        {"small plain blocks", 4, false, false},
                        {"large encrypted blocks", 64, true, false}};
  const ZqPasswordCallback password = [](std::string) -> std::variant<std::string, ZqPasswordCallbackCancellation> {
    return std::string(rec51::kPassword);
  };
  InPrivateNetwork([&](RelayServer& server) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string recording =
          WriteRecording(mFolder.Path() / (std::string(c.name) + ".vel"), 120, c.channels, c.encrypted);
      // The local read takes the same password as the relayed one and yields decrypted blocks. It
      // is the yardstick for the relay, so an encrypted recording has to come out in plain bytes
      // on both ways.
      const auto expected = ReadLocally(recording, password).blocks;
      ASSERT_EQ(expected.size(), 120u);
      const auto session = FileSession();
      session->GetSessionResource<FileSessionResource>()->SetDecryptionPasswordCallback(password);
      // The counter is not tied to one connection and keeps growing from case to case, so only the
      // difference over this one selection is judged.
      const uint64_t before = ZqWebSocketBytesSentFromFiles();
      auto relay = OpenRelayStreamsConnection("127.0.0.1", server.sessions.Add(session), recording);
      EXPECT_TRUE(ReadWhole(*relay) == expected);
      // For 64 channels this is 120 * 480 * 64 * 2 = 7,372,800 bytes. The match has to be exact,
      // so headers must not be counted as sent from the file, and a single block sent from memory
      // would show. For the other two cases the difference has to be zero.
      const uint64_t payload = 120ull * kSamplesInBlock * c.channels * sizeof(int16_t);
      EXPECT_EQ(ZqWebSocketBytesSentFromFiles() - before, c.fromFile ? payload : 0);
      relay->Close();
    }
  });
}

// A selection of many times the queue's limit: the reading waits for the client, which gets
// every block, instead of the relay closing for a client that falls behind.
TEST_F(ServerStreamsProviderTest, ASelectionBeyondTheQueueLimitWaitsForTheClient) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 300, 64);
  InPrivateNetwork([&](RelayServer& server) {
    const auto expected = ReadLocally(recording).blocks;
    ASSERT_EQ(expected.size(), 300u);
    // The limit is lowered before the relay is opened, so that the connection runs under it from
    // its start. A block has 61,440 bytes, so four fit into the 262,144 bytes, while the whole
    // selection has 18,432,000, about 70 times the limit.
    server.provider.SetQueueLimitBytes(256 * 1024);
    ZqLogCapture log;
    auto relay = OpenRelayStreamsConnection("127.0.0.1", server.sessions.Add(FileSession()), recording);
    EXPECT_TRUE(ReadWhole(*relay) == expected);
    // The second read goes over the same connection. It succeeds only if the first one left the
    // relay open and its queue usable.
    EXPECT_TRUE(ReadWhole(*relay) == expected);
    EXPECT_EQ(log.Count("The client falls behind"), 0u);
    relay->Close();
  });
}

// An independent client written from the wire format alone (python3-websockets).
TEST_F(ServerStreamsProviderTest, AnIndependentClientDecodesSelectionAndBlockFrames) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 300);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    // The block length is passed along so that the script can work out times in the recording
    // without sharing constants with this code. The path is quoted because it goes through a
    // command line.
    const std::string output =
        zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/passthrough/relay_client.py - file " + id +
                    " " + zqtest::Quoted(recording) + " " + std::to_string(kBlockNs))
            .output;
    // Each number leads one frame, 3 for a block with more to follow and 4 for the last one of the
    // selection. The line break belongs to the match: without it a run with extra frames, such as
    // "3 3 4 4", would pass too.
    EXPECT_NE(output.find("SELECTION 1 FRAMES 3 3 4\n"), std::string::npos) << output;
    EXPECT_NE(output.find("SELECTION 2 FRAMES 3 4\n"), std::string::npos) << output;
    EXPECT_NE(output.find("BLOCKS 20 IN ORDER\n"), std::string::npos) << output;
    // Selection 1 has ended by itself before it is cancelled, so it is no longer registered and
    // the cancel is answered with an error. The connection goes on after that, as the jump event
    // behind it shows.
    EXPECT_NE(output.find(R"(EVENTS [{"eventType":"error","reason":"CancelSelection failed, no selection with id 1"},)"
                          R"({"eventType":"jump","jumpId":0.0}])"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("FILE DONE"), std::string::npos) << output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
  });
}

TEST_F(ServerStreamsProviderTest, RefusesPathsOutsideTheStorageLocations) {
  const std::string inside = WriteRecording(mFolder.Path() / "take.vel", 10);
  std::filesystem::create_directories(mFolder.Path() / "sub");
  const std::string below = WriteRecording(mFolder.Path() / "sub" / "take.vel", 10);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    // The four paths fail the fixture's check for different reasons: a real recording one folder
    // too deep, a file elsewhere, a roundabout spelling of an accepted recording, and a file that
    // does not exist. The session id is valid throughout, so the refusals are due to the path.
    for (const std::string& path : {below, std::string("/etc/passwd"), (mFolder.Path() / "sub/../take.vel").string(),
                                    (mFolder.Path() / "missing.vel").string()}) {
      EXPECT_ANY_THROW(OpenRelayStreamsConnection("127.0.0.1", id, path)) << path;
    }
    // An unknown session is refused too; a path of a location opens.
    EXPECT_ANY_THROW(OpenRelayStreamsConnection("127.0.0.1", "not-a-session", inside));
    EXPECT_NO_THROW(OpenRelayStreamsConnection("127.0.0.1", id, inside)->Close());
    // Without a check of its own the provider refuses every path: it has no storage module.
    server.provider.SetRecordingPathCheck({});
    // Session and path are the ones that opened just before, so the removed check is the only
    // difference and has to be the cause of the refusal.
    EXPECT_ANY_THROW(OpenRelayStreamsConnection("127.0.0.1", id, inside));
  });
}

// A relay client speaking the wire itself: commands as text, every message read back in order.
class WireClient {
 public:
  // The relay sends its metadata as the first message, and it is read here before a command can go
  // out. The stream layout in it is needed to decode each binary frame later, so no other method
  // would work without it.
  WireClient(const std::string& session, const std::string& path)
      : mSocket(
            std::make_shared<ZqWebSocketRFC6455Client>(streamrelay::RelayUrl("127.0.0.1", session, path), nullptr)) {
    mSocket->Connect();
    const auto first = mSocket->ReadData(-1);
    metadata = streamrelay::ParseMetadata(first->GetString());
  }
  void Send(const std::string& text) { mSocket->WriteString(text); }
  // The next text event, collecting the binary frames read before it.
  std::string NextEvent(std::vector<streamrelay::Frame>* frames = nullptr) {
    // The minute covers the whole call and not each message. Under a steady flow of frames the
    // time still runs down, and the next call starts with a fresh minute.
    const Deadline deadline;
    while (true) {
      const auto message = deadline.Read(*mSocket, "an event");
      if (message->IsOfType(ZqWebSocketData::Text)) return message->GetString();
      // Without a list the binary frames are dropped undecoded. A test that wants to judge them
      // later has to pass the same list to each call, since a message that was read cannot be read
      // again.
      if (frames) frames->push_back(streamrelay::DecodeFrame(message->GetPayload(), *metadata.section));
    }
  }
  // Reads until a block frame of the running relay comes; true then. Selection frames are
  // skipped, the events read meanwhile are kept.
  bool NextBlockFrame(std::vector<std::string>& events) {
    const Deadline deadline;
    while (true) {
      const auto message = deadline.Read(*mSocket, "a block frame");
      if (message->IsOfType(ZqWebSocketData::Text)) {
        events.push_back(message->GetString());
        continue;
      }
      // There is no return of false: if no such frame comes, the deadline throws. The return value
      // merely lets a caller assign the result to its flag.
      if (!streamrelay::DecodeFrame(message->GetPayload(), *metadata.section).isSelection) return true;
    }
  }
  // Frames until one whose selection is `id` ends; the events read meanwhile are kept.
  std::vector<streamrelay::Frame> SelectionFrames(int64_t id, std::vector<std::string>& events) {
    std::vector<streamrelay::Frame> frames;
    const Deadline deadline;
    while (true) {
      const auto message = deadline.Read(*mSocket, "the end of selection " + std::to_string(id));
      if (message->IsOfType(ZqWebSocketData::Text)) {
        events.push_back(message->GetString());
        continue;
      }
      const streamrelay::Frame frame = streamrelay::DecodeFrame(message->GetPayload(), *metadata.section);
      // Frames of other selections and of the running relay are passed over and lost to later
      // calls. Two selections that run at once therefore cannot be collected one after the other
      // with this method.
      if (!frame.isSelection || frame.selectionId != id) continue;
      frames.push_back(frame);
      // The frame that ends the selection carries a block too, so it is added before the return. A
      // selection of three blocks gives three frames, the last with its end mark.
      if (frame.isSelectionEnd) return frames;
    }
  }
  void Close() { mSocket->Close(); }

  streamrelay::Metadata metadata;

 private:
  // A wait for what the relay owes: a message missing for a minute throws, so that a test
  // expecting one that never comes fails then instead of hanging until the launcher ends it.
  class Deadline {
   public:
    std::shared_ptr<ZqWebSocketData> Read(ZqWebSocketRFC6455Client& socket, const std::string& awaited) const {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(mEnd - std::chrono::steady_clock::now());
      // When the minute is used up, the time left is zero or negative. It is raised to 1 ms, so
      // the read gets a short positive wait, and a message that is already there can still be
      // taken.
      const auto message = socket.ReadData(std::max<int64_t>(left.count(), 1));
      if (!message) throw std::runtime_error("the relay sent no " + awaited + " within a minute");
      return message;
    }

   private:
    // The end is fixed when the object is built, and each Read gets only what remains: after 45
    // seconds of frames the next read waits at most 15. The steady clock keeps this free from
    // changes of the system time.
    const std::chrono::steady_clock::time_point mEnd = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  };

  std::shared_ptr<ZqWebSocketRFC6455Client> mSocket;
};

std::string Selection(int64_t id, int64_t fromBlock, int64_t toBlock) {
  // `toBlock` is exclusive: one nanosecond is taken off its time because ranges include their end.
  // Selection(5, 10, 13) asks for blocks 10, 11 and 12, all of stream {0, 0}.
  return streamrelay::NewSelectionCommand(id, ZqTimestamp(kStartNs + fromBlock * kBlockNs),
                                          ZqTimestamp(kStartNs + toBlock * kBlockNs - 1), {{0, 0}});
}

TEST_F(ServerStreamsProviderTest, AnswersTheCommandsOfAStoredRecordingOnTheWire) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 3000);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    WireClient client(id, recording);
    EXPECT_EQ(client.metadata.version, "1.0.0");
    EXPECT_EQ(client.metadata.startTime, ZqTimestamp(kStartNs));
    // The end time is the time at which the last block begins, not the end of its audio. For 3000
    // blocks numbered from 0 that is block 2999.
    EXPECT_EQ(client.metadata.endTime, ZqTimestamp(kStartNs + 2999 * kBlockNs));

    // Before any start: a selection of three blocks, the last led by 4, no text event.
    client.Send(Selection(5, 10, 13));
    std::vector<std::string> events;
    const auto three = client.SelectionFrames(5, events);
    ASSERT_EQ(three.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(three[i].streamBlockIdentifier, 16);
      EXPECT_EQ(three[i].isSelectionEnd, i == 2);
      EXPECT_EQ(three[i].block.blockIdentifier.sampleTimestamp,
                ZqTimestamp(kStartNs + (10 + static_cast<int64_t>(i)) * kBlockNs));
    }
    EXPECT_TRUE(events.empty());

    struct Case {
      std::string command;
      std::string answer;
    };
    // The order matters, as the relay is not started yet: Stop has to be refused, and cancelling 5
    // fails because that selection has just ended. The loop is cleared again before the later
    // steps. An unknown but well-formed command gets an error event and leaves the connection
    // open. Each answer is read before the next command goes out.
    const std::vector<Case> cases = {
        {"Stop:{}", R"({"eventType":"error","reason":"Stop called, but relay is not running"})"},
        {"CancelSelection:{\"selectionId\":5}",
         R"({"eventType":"error","reason":"CancelSelection failed, no selection with id 5"})"},
        {"CancelSelection:{\"selectionId\":-7}",
         R"({"eventType":"error","reason":"CancelSelection failed, no selection with id -7"})"},
        {streamrelay::SetLoopCommand(ZqTimestamp(kStartNs), ZqTimestamp(kStartNs + kBlockNs)),
         R"({"eventType":"setLoop","start":"ZqTimestamp:2023-11-14T22:13:20.000000000Z","end":"ZqTimestamp:2023-11-14T22:13:20.010000000Z"})"},
        {streamrelay::ClearLoopCommand(), R"({"eventType":"clearLoop"})"},
        {streamrelay::JumpCommand(ZqTimestamp(kStartNs + 50 * kBlockNs), 3), R"({"eventType":"jump","jumpId":3.0})"},
        {"Unheard:{}", R"({"eventType":"error","reason":"Unknown command Unheard"})"},
    };
    for (const Case& c : cases) {
      client.Send(c.command);
      EXPECT_EQ(client.NextEvent(), c.answer) << c.command;
    }

    // A long selection beside a running relay: cancelled at once, with its event; a second one
    // under a running id replaces it in the registry.
    client.Send("Start:{}");
    client.Send(Selection(6, 0, 2900));
    client.Send(Selection(6, 100, 2950));
    client.Send("CancelSelection:{\"selectionId\":6}");
    std::vector<streamrelay::Frame> frames;
    // Two selections were started under id 6, but the registry holds only the newer one. The first
    // cancel therefore gives one event, and the second finds nothing under that id although the
    // older selection may still be sending.
    EXPECT_EQ(client.NextEvent(&frames), R"({"eventType":"selectionCancelled","selectionId":6.0})");
    client.Send("CancelSelection:{\"selectionId\":6}");
    EXPECT_EQ(client.NextEvent(&frames),
              R"({"eventType":"error","reason":"CancelSelection failed, no selection with id 6"})");
    client.Send("Start:{}");
    EXPECT_EQ(client.NextEvent(&frames),
              R"({"eventType":"error","reason":"Start called, but relay is already running"})");
    // The list holds the binary frames read on the way to the three answers above. Both selections
    // sent theirs too, so at least one frame that belongs to no selection is needed to prove that
    // the relay itself played.
    bool sawBlock = false;
    for (const auto& frame : frames) sawBlock = sawBlock || !frame.isSelection;
    if (!sawBlock) {
      // On a busy machine every answer may come before the relay's first block: one follows.
      std::vector<std::string> events;
      sawBlock = client.NextBlockFrame(events);
      EXPECT_TRUE(events.empty()) << events.front();
    }
    EXPECT_TRUE(sawBlock);

    // Closing while selections run (the replaced one too): the teardown cancels them and the
    // call returns.
    ZqLogCapture log;
    // The log capture is in place before the close, so the message about the teardown cannot be
    // missed. The selection is still long from finished when the connection goes away.
    client.Send(Selection(7, 0, 2900));
    client.Close();
    EXPECT_TRUE(log.WaitFor("Closing relay stream"));
  });
}

TEST_F(ServerStreamsProviderTest, RefusesANewSelectionBeyondTheLimitAndStartsNothing) {
  // A provider that nobody configured allows eight selections. The test lowers this to two, so
  // that the limit is reached with few commands.
  EXPECT_EQ(ServerStreamsProvider().GetSelectionLimit(), 8u);
  // Each long selection is longer than what can wait for a client that reads nothing: its ring
  // and its worker's batch (2000 frames each), the selection queue, the write batch and the
  // sockets' buffers (at most some 9,000 frames of 8 channels, against 15,900). A shorter one may
  // end before the next command is read, and the next selection is then let in.
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 16000, 8);
  InPrivateNetwork([&](RelayServer& server) {
    server.provider.SetSelectionLimit(2);
    const std::string id = server.sessions.Add(FileSession());
    WireClient client(id, recording);
    client.Send(Selection(1, 0, 15900));
    client.Send(Selection(2, 0, 15900));
    // A third one while both run, and one that would replace a running id: both refused. The
    // cancel goes with them, while the first still runs whatever the client's pace.
    client.Send(Selection(3, 0, 2));
    client.Send(Selection(1, 0, 2));
    client.Send("CancelSelection:{\"selectionId\":1}");
    std::vector<streamrelay::Frame> frames;
    // Events come in the order of the commands. The limit is checked before the id is looked at,
    // so a selection that would merely replace id 1 is refused as well. Below the limit a repeated
    // id is accepted, as the test of the wire commands shows.
    EXPECT_EQ(
        client.NextEvent(&frames),
        R"({"eventType":"error","reason":"NewSelection failed for selection id 3: 2 selections are running already"})");
    EXPECT_EQ(
        client.NextEvent(&frames),
        R"({"eventType":"error","reason":"NewSelection failed for selection id 1: 2 selections are running already"})");
    // A cancelled selection makes room.
    EXPECT_EQ(client.NextEvent(&frames), R"({"eventType":"selectionCancelled","selectionId":1.0})");
    // Selection 2 is still running, so its frames arrive in between and SelectionFrames passes
    // over them. Three frames for id 4 and no error event show that the cancel freed exactly the
    // place that was needed.
    client.Send(Selection(4, 10, 13));
    std::vector<std::string> events;
    const auto four = client.SelectionFrames(4, events);
    EXPECT_EQ(four.size(), 3u);
    EXPECT_TRUE(events.empty()) << events.front();
    for (const auto& frame : frames) EXPECT_NE(frame.selectionId, 3) << "the refused selection sent a frame";
    client.Close();
  });
}

TEST_F(ServerStreamsProviderTest, EndsTheRelayOnACommandItCannotRead) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 20);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    // The first text has no colon. The other two are well-formed commands whose arguments do not
    // suffice for a jump. All three end the connection, unlike an unknown command, which only gets
    // an error event.
    for (const std::string& command : {std::string("Start"), std::string("Jump:{}"), std::string("Jump:{\"pos\":1}")}) {
      // Capture and client are made anew for each command, so the count of one error belongs to
      // this connection alone. The session id is reused, so a relay that ended this way must not
      // spoil the session for the next one.
      ZqLogCapture log;
      WireClient client(id, recording);
      client.Send(command);
      // The exception alone could also come from the deadline. The log lines checked next show
      // that the relay really closed.
      EXPECT_ANY_THROW(client.NextEvent()) << command;
      EXPECT_TRUE(log.WaitFor("Closing relay stream")) << command;
      EXPECT_EQ(log.Count(" Socket error "), 1u) << command;
    }
  });
}

// A recording manager whose state changes the test watches being followed.
class WatchedRecordingManager : public RecordingManagerInterface {
 public:
  std::shared_ptr<ManualRecordingManagerInterface> GetManualRecordingManager() const override { return nullptr; }
  std::shared_ptr<RecordingTriggerManager> GetRecordingTriggerManager() const override { return nullptr; }
  std::vector<RecordingSourceState> GetRecordingSourceStates() const override { return {}; }
  bool IsAnySourceInRecordingState(const StorageRecordingStatus&) const override { return false; }
  void SetRecordingPreBufferLength(const StreamGroupSourceIdentifier&, ZqTimeInterval) override {}
  // A copy of the connection is kept beside the one returned to the relay. It shows later whether
  // the relay has disconnected, without the relay having to report anything.
  ZqConnection ConnectToRecordingSourceStateChanged(const SourceStateSlot& slot) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mConnections.push_back(mChanged.connect(slot));
    return mConnections.back();
  }
  ZqConnection ConnectToRecordingsClosed(const RecordingsClosedSlot&) override { return {}; }
  ZqConnection ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>&) override { return {}; }
  StorageStatus GetStorageStatus() const override { return {}; }
  size_t Followers() {
    std::lock_guard<std::mutex> lock(mMutex);
    size_t count = 0;
    // Ended connections stay in the list and are just not counted. After 100 cycles it has 100
    // entries, of which at most the running relay's is connected.
    for (const auto& connection : mConnections) count += connection.Connected() ? 1 : 0;
    return count;
  }

 private:
  std::mutex mMutex;
  std::vector<ZqConnection> mConnections;
  ZqSignal<void(const RecordingSourceState&, const std::vector<RecordingSourceState>&)> mChanged;
};

TEST_F(ServerStreamsProviderTest, RepeatedStartAndStopLeavesNoRelayBehind) {
  const std::string recording = WriteRecording(mFolder.Path() / "take.vel", 50);
  InPrivateNetwork([&](RelayServer& server) {
    const std::string id = server.sessions.Add(FileSession());
    auto manager = std::make_shared<WatchedRecordingManager>();
    // The lambda holds its own shared pointer, so the manager exists for as long as the provider
    // can ask for it. It is set before the client opens its relay.
    server.provider.SetRecordingManagerSource([manager] { return manager; });
    WireClient wire(id, recording);
    for (int i = 0; i < 100; ++i) {
      wire.Send("Start:{}");
      // A successful Start sends no event, so there would be nothing to wait for. The second Start
      // is refused with an error, and as commands are handled in order, reading that answer proves
      // that the first one has taken effect. The doubled Stop below serves the same purpose.
      wire.Send("Start:{}");
      EXPECT_EQ(wire.NextEvent(), R"({"eventType":"error","reason":"Start called, but relay is already running"})");
      // The relay follows the recording state only while it runs. A count of 2 would mean that a
      // follower of an earlier cycle stayed behind, or that the refused Start connected a second
      // one.
      EXPECT_EQ(manager->Followers(), 1u) << "while running, cycle " << i;
      wire.Send("Stop:{}");
      wire.Send("Stop:{}");
      EXPECT_EQ(wire.NextEvent(), R"({"eventType":"error","reason":"Stop called, but relay is not running"})");
      EXPECT_EQ(manager->Followers(), 0u) << "after the stop, cycle " << i;
    }
    wire.Close();

    auto relay = OpenRelayStreamsConnection("127.0.0.1", id, recording);
    Received received;
    relay->GetBlockInputStreamWithIdentifier({0, 0})->Subscribe(
        "test", [&](StreamDataBlockPtr block) { received.Add(block); }, BlockInputStream::Direct);
    for (int i = 0; i < 100; ++i) {
      relay->Start();
      relay->Stop();
    }
    // The connection still answers, and one more start relays each block once, in order.
    relay->Start();
    // Blocks from the hundred short runs may already be in the list, so the comparison begins at
    // this index.
    const size_t before = received.Size();
    ASSERT_TRUE(ZqWaitUntil([&] { return received.Size() >= before + 10; }));
    const auto blocks = received.Copy();
    // Each block is compared with the one before it. A relay left over from an earlier start would
    // send the same block a second time, and two neighbours would have equal times.
    for (size_t i = before + 1; i < before + 10; ++i) {
      EXPECT_NE(blocks[i].first, blocks[i - 1].first) << "a block came twice";
    }
    relay->Close();
  });
}

}  // namespace

namespace {

// A seekable source that records the ranges the data trigger hands it.
class TriggeredSource : public FakeSeekableSource {
 public:
  TriggeredSource(ZqTimestamp start, ZqTimestamp end) : FakeSeekableSource(start, end) {}
  bool TriggerNextAudioFrame(ZqTimeRange range) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mRanges.emplace_back(range.GetStart().GetNanoSeconds(), range.GetEnd().GetNanoSeconds());
    }
    // The waiting test is woken after the lock is released, so it can take the mutex at once. The
    // recorded range is already in the list by then.
    mTriggered.notify_all();
    return true;
  }
  bool HasLoop() const override { return mLoop.load(); }
  ZqTimestamp GetLoopStart() const override { return ZqTimestamp(mLoopStart.load()); }
  ZqTimestamp GetLoopEnd() const override { return ZqTimestamp(mLoopEnd.load()); }
  void SetLoop(ZqTimestamp start, ZqTimestamp end) override {
    mLoopStart = start.GetNanoSeconds();
    mLoopEnd = end.GetNanoSeconds();
    // The flag is set last. The trigger reads from its own thread, and once it sees the loop as
    // set, both bounds are in place.
    mLoop = true;
  }
  // The ranges handed over so far, waiting until there are at least `count`.
  std::vector<std::pair<int64_t, int64_t>> WaitForRanges(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    // After 20 seconds the wait gives up and returns what there is, so a caller has to check the
    // size before it uses an index. With a count of 0 it returns at once and serves as a snapshot.
    mTriggered.wait_for(lock, std::chrono::seconds(20), [&] { return mRanges.size() >= count; });
    return mRanges;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mTriggered;
  std::vector<std::pair<int64_t, int64_t>> mRanges;
  std::atomic<bool> mLoop{false};
  std::atomic<int64_t> mLoopStart{0};
  std::atomic<int64_t> mLoopEnd{0};
};

TEST(SeekableStreamDataTriggerTest, StepsThroughTheSourceWithinItsLoopAndFromItsStartAgain) {
  constexpr int64_t kStep = 5'805'056;
  constexpr int64_t kStart = kStartNs;
  // The source is 20 ms long, so steps begin at 0, 5'805'056, 11'610'112 and 17'415'168 ns from
  // its start. The next would begin at 23'220'224, behind the end, and goes back to the start.
  // That makes four steps for a round, and six ranges show the return.
  auto source = std::make_shared<TriggeredSource>(ZqTimestamp(kStart), ZqTimestamp(kStart + 20'000'000));
  ServerStreamsProvider::TriggerControls controls = ServerStreamsProvider::RunSeekableStreamDataTrigger(source);
  // From the current position in steps; at the end back to the start.
  auto ranges = source->WaitForRanges(6);
  ASSERT_GE(ranges.size(), 6u);
  const std::vector<int64_t> starts = {kStart, kStart + kStep, kStart + 2 * kStep, kStart + 3 * kStep,
                                       kStart, kStart + kStep};
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(ranges[i].first, starts[i]) << i;
    // Each range has the full step length, even the fourth, which reaches over the end of the
    // source. Ranges are not cut off there.
    EXPECT_EQ(ranges[i].second - ranges[i].first, kStep) << i;
  }
  // Within a loop: a start outside it moves to the loop's start.
  source->SetLoop(ZqTimestamp(kStart + 2'000'000), ZqTimestamp(kStart + 9'000'000));
  size_t seen = ranges.size();
  ranges = source->WaitForRanges(seen + 6);
  // The first range after the known ones is left out, as the trigger may have chosen it before the
  // loop was set. In the loop from 2 to 9 ms a step begins at 2'000'000 or 7'805'056; the next, at
  // 13'610'112, lies outside and returns to the loop's start.
  for (size_t i = seen + 1; i < ranges.size(); ++i) {
    EXPECT_TRUE(ranges[i].first == kStart + 2'000'000 || ranges[i].first == kStart + 2'000'000 + kStep)
        << ranges[i].first - kStart;
  }
  // A new position takes effect at the next step; after the stop nothing more is triggered.
  controls.setPosition(ZqTimestamp(kStart + 3'000'000));
  seen = source->WaitForRanges(0).size();
  ranges = source->WaitForRanges(seen + 2);
  EXPECT_TRUE(std::any_of(ranges.begin() + static_cast<std::ptrdiff_t>(seen), ranges.end(),
                          [&](const auto& range) { return range.first == kStart + 3'000'000; }));
  controls.stop();
  // The count is taken after stop has returned. If it is still the same after the second stop and
  // the late position, neither of them set the trigger going again.
  const size_t stopped = source->WaitForRanges(0).size();
  controls.stop();                            // a second stop returns at once
  controls.setPosition(ZqTimestamp(kStart));  // and an ended trigger ignores a position
  EXPECT_EQ(source->WaitForRanges(0).size(), stopped);
}

}  // namespace
