// A minute of the demo simulation recorded the way the program records: a 5.1 file with FLAC
// array audio, a SHA-256 hash chain and encryption under the user's key, read back to the
// offered samples and frames.
#include <core/array/ArrayConfiguration.h>
#include <core/recording/format/StreamsStorageReader_5_1.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <core/stream/flac/ZqFlacAudioArrayDecoder.h>
#include <zqf/io/ZqIoException.h>

#include <gtest/gtest.h>

#include "WriterTestSupport.h"
#include "recording/format/Recording51TestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace streams_writer_synchronizer_demo_test {

namespace {

using namespace writertest;

// Reduces a block to 64 bits, so a minute of audio and video can be compared without keeping its
// data. The view does not copy the bytes. std::hash is stable only within one run of the program,
// so the values must not be stored or written into the test as constants.
uint64_t Fingerprint(const ZqDataBlock& block) {
  return std::hash<std::string_view>()(std::string_view(static_cast<const char*>(block.Data()), block.Size())) ^
         block.Size();
}

// Used for blocks handed to the writer and for blocks read back, so the two lists can be compared
// entry by entry.
struct Offered {
  BlockIdentifier id;
  uint64_t fingerprint;
};

TEST(StreamsWriterSynchronizerDemoTest, AMinuteOfTheDemoReadsBackAsOffered) {
  EngineWithEvents engine;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  const std::filesystem::path demo = folder / "Demo.zqsimulation";
  // The test edits the description below, so it works on a copy and leaves the source tree
  // unchanged.
  std::filesystem::copy(std::filesystem::path(ZQ_SOURCE_DIR) / "app" / "resources" / "Demo.zqsimulation", demo,
                        std::filesystem::copy_options::recursive);
  const SimulationFolder simulation(demo);
  ZqKeyValueList description = simulation.LoadDescription();
  // Has to be stored before the source opens the folder, since the block counts checked later
  // depend on it.
  description.AddOrOverwrite({"fileDuration", 60.0});
  simulation.StoreDescription(description);
  SimulatedMultiplexedInputStreams source;
  source.Open(demo.string());
  ASSERT_EQ(source.GetStreamGroupCount(), 1u);
  ASSERT_EQ(source.GetStreamCount(0), 2u);
  const auto configuration = ArrayConfiguration::Create(source.GetGroupAttributes(0));

  const std::string path = (folder / "demo.vel").string();
  FileWriterOptions options;
  options.fileVersion = FileVersion::Storage_Version_5_1;
  options.encryptionScheme = EncryptionScheme::RSA4096_AES128;
  // The file is encrypted with this key; reading it back takes the password given to the reader
  // below.
  options.storedRsaKey = rec51::TestKey();
  options.hashingScheme = HashingScheme::Sha256;
  std::vector<Offered> offeredAudio;
  std::vector<Offered> offeredVideo;
  const long long base = Base();
  const long long start = source.GetStartTimestamp().GetNanoSeconds();
  {
    // The inner scope destroys the synchronizer before the events are checked and before the
    // reader opens the same path.
    StreamsWriterSynchronizer synchronizer(path, options, {{"ArrayAudio", BlockSourceFormat::ArrayAudio::FLAC}}, 0);
    synchronizer.SetStreamGroupCount(1);
    synchronizer.SetSourceAttributes(source.GetSourceAttributes());
    // The stream layout and attributes are set before the first block is added.
    synchronizer.SetStreamCount(0, 2);
    synchronizer.SetGroupAttributes(0, source.GetGroupAttributes(0));
    synchronizer.SetStreamAttributes({0, 0}, source.GetStreamAttributes({0, 0}));
    synchronizer.SetStreamAttributes({0, 1}, source.GetStreamAttributes({0, 1}));
    const auto audioDecoder = std::make_shared<FakeArrayDecoder>();
    const auto videoDecoder = std::make_shared<FakeVideoDecoder>();
    while (true) {
      std::shared_ptr<const MultiplexedStreamBlock> read;
      try {
        // The source reports its end by an exception, which is the normal way out of this loop.
        read = source.ReadNextBlock();
      } catch (const ZqEndOfStreamException&) {
        break;
      }
      // Stamped as a live array stamps them: now.
      auto block = std::make_shared<MultiplexedStreamBlock>(*read);
      // Keeps the spacing and moves the beginning: a block 200 ms after start is stamped base +
      // 200 ms. The change is made on a copy because the block read is const, and the list records
      // the new stamp, which is the one the file must return.
      block->blockIdentifier.sampleTimestamp =
          ZqTimestamp(base + read->blockIdentifier.sampleTimestamp.GetNanoSeconds() - start);
      const bool audio = block->blockIdentifier.streamIdentifier.streamIndex == 0;
      (audio ? offeredAudio : offeredVideo).push_back({block->blockIdentifier, Fingerprint(*block->data)});
      synchronizer.AddBlockCommand(
          audio ? StreamDataBlock::Create("ArrayAudio", block, StreamEvent{}, audioDecoder, nullptr, nullptr,
                                          configuration, false, ZqTimestamp(), nullptr)
                : StreamDataBlock::Create("VideoStream", block, StreamEvent{}, videoDecoder, nullptr, nullptr, nullptr,
                                          false, ZqTimestamp(), nullptr));
    }
  }
  // A minute of audio blocks and 5 frames a second (both ends).
  EXPECT_GE(offeredAudio.size() * configuration->GetSamplesPerChannel(), 60u * 44100u);
  // 60 s * 5 frames + 1 = 301, as the frames at 0 s and at 60 s both count.
  EXPECT_EQ(offeredVideo.size(), 301u);
  EXPECT_TRUE(engine.Events().empty());

  StreamsStorageReader_5_1 reader;
  // Set before Open, which already needs the password, as the last check shows.
  reader.SetDecryptionKeyPasswordCallback(rec51::Password(rec51::kPassword));
  reader.Open(path);
  EXPECT_EQ(reader.GetSourceAttributes().Get("Type").GetString(), "File");
  // The audio is stored as FLAC, so its format differs from the source's, while the video
  // attributes must come back unchanged.
  EXPECT_EQ(reader.GetStreamAttributes({0, 0}).Get("ArrayAudioFormat").GetString(), "Compressed");
  EXPECT_EQ(reader.GetStreamAttributes({0, 1}), source.GetStreamAttributes({0, 1}));
  EXPECT_TRUE(reader.ValidateHashChain());
  ZqFlacAudioArrayDecoder flac;
  flac.Initialize(configuration);
  std::vector<Offered> readAudio;
  std::vector<Offered> readVideo;
  // The handler must be in place before the first DecodeBlock. It receives just a timestamp and
  // samples, so the stream identifier {0, 0} is added here.
  flac.SetOutputHandler([&readAudio](const ZqTimestamp& t, std::shared_ptr<const ZqDataBlock> pcm) {
    readAudio.push_back({BlockIdentifier{{0, 0}, t}, Fingerprint(*pcm)});
  });
  while (true) {
    std::shared_ptr<const MultiplexedStreamBlock> block;
    try {
      block = reader.ReadNextBlock();
    } catch (const ZqEndOfStreamException&) {
      break;
    }
    if (block->blockIdentifier.streamIdentifier.streamIndex == 0) {
      // Audio is compared after decoding, video as stored. FLAC is lossless, so even the audio
      // fingerprints must match exactly.
      flac.DecodeBlock(block->blockIdentifier.sampleTimestamp, block->data);
    } else {
      readVideo.push_back({block->blockIdentifier, Fingerprint(*block->data)});
    }
  }
  // Stops the test on unequal counts, so the loops below can index both lists safely.
  ASSERT_EQ(readAudio.size(), offeredAudio.size());
  ASSERT_EQ(readVideo.size(), offeredVideo.size());
  for (size_t i = 0; i < readAudio.size(); ++i) {
    ASSERT_EQ(readAudio[i].id, offeredAudio[i].id) << i;
    ASSERT_EQ(readAudio[i].fingerprint, offeredAudio[i].fingerprint) << "audio block " << i;
  }
  for (size_t i = 0; i < readVideo.size(); ++i) {
    ASSERT_EQ(readVideo[i].id, offeredVideo[i].id) << i;
    ASSERT_EQ(readVideo[i].fingerprint, offeredVideo[i].fingerprint) << "frame " << i;
  }
  // Without the password the file does not open.
  StreamsStorageReader_5_1 locked;
  // Uses a new reader, because the first one has already opened the file with the right password.
  locked.SetDecryptionKeyPasswordCallback(rec51::Password("wrong password"));
  EXPECT_ANY_THROW(locked.Open(path));
}

}  // namespace

}  // namespace streams_writer_synchronizer_demo_test
