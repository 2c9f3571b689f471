// The sound level tiles of a microphone array's recording (a 5.1 recording of the demo array):
// the first enabled microphone's levels against numpy's reduction of the same samples.
#include <shell/timeline/ZQLArrayAudioTrackTileProvider.h>

#include "TimelineTestApplication.h"

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zqlarray_audio_track_tile_test {

namespace {

// Each run writes a short probe recording first, because the block layout (samples per channel,
// channel count) is known only once the array's description has been read back from a file. The
// provider's own sizing for a 500 ms tile then sets the block spacing of a second recording, which
// goes both into a container and raw to disk. The provider reads the container while a Python
// script reduces the raw samples by the same rules, and the two lists of levels are compared point
// by point. Both sides must therefore get identical samples, block times and sizes.
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;

MultiplexedInputStreams::PasswordOrDecryptionKey NoPassword() {
  // The recordings are written without a password, so a request for one is an error: the exception
  // ends the test instead of letting it go on with an answer. The return type has to be spelled
  // out because a body that only throws gives the compiler nothing to deduce it from.
  return MultiplexedInputStreams::PasswordCallback(
      [](std::string) -> std::variant<std::string, MultiplexedInputStreams::PasswordCallbackCancellation> {
        throw std::runtime_error("no password here");
      });
}

// A recording of the demo array with `blocks` blocks of samplesPerChannel x channels, each
// channel a tone of its own level that rises and falls; the samples also go raw to rawPath.
void WriteArrayRecording(const std::string& path, const std::string& rawPath,
                         const std::shared_ptr<const ZqDataBlock>& description, int blocks, int samplesPerChannel,
                         int channels, int64_t blockNs, const std::shared_ptr<const ArrayConfiguration>& array) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path);
  // The array group, as the recorder stores it beside the arrays.
  ZqKeyValueList source{{"Type", ZqValue("File")}};
  // The probe passes null here, as its configuration is what the test is still looking for; its
  // source attributes then hold no array group.
  if (array) {
    const ArrayDescription& arrayDescription = array->GetArrayDescription();
    source.Add({"ArrayGroup", ZqValue(ArrayGroup::CreateSingleArrayGroup(arrayDescription.GetArraySerial(),
                                                                         arrayDescription.GetArrayOutline(), {})
                                          ->AsList())});
  }
  writer.SetSourceAttributes(source);
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                              {"ArraySampleRate", ZqValue(44100.0)},
                                              {"ArraySerial", ZqValue("SIM-0001")},
                                              {"ArrayFirmwareVersion", ZqValue("1.2.0")},
                                              {"ArrayDeviceConfiguration", ZqValue(description)}});
  writer.SetStreamAttributes(
      {0, 0}, ZqKeyValueList{{"Type", ZqValue("ArrayAudio")}, {"ArrayAudioFormat", ZqValue("Int16Interleaved")}});
  std::ofstream raw(rawPath, std::ios::binary);
  std::vector<int16_t> block(static_cast<std::size_t>(samplesPerChannel) * channels);
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < samplesPerChannel; ++i) {
      // Time follows the running sample number and not blockNs, so the tones continue smoothly
      // over block borders whatever spacing the blocks are given.
      const double t = static_cast<double>(b * samplesPerChannel + i) / 44100.0;
      for (int c = 0; c < channels; ++c) {
        // The level swings between 0.1 and 0.9 before the division by 1, 2 or 3, so the peak is
        // about 29490 and fits 16 bits. The phase c and the divisor set neighbouring channels
        // apart: reading the wrong microphone shows up as wrong levels.
        const double level = (0.1 + 0.8 * std::fabs(std::sin(t * 1.3 + c))) / (1 + c % 3);
        block[static_cast<std::size_t>(i) * channels + c] =
            static_cast<int16_t>(std::lround(32767.0 * level * std::sin(2 * M_PI * (300 + 20 * c) * t)));
      }
    }
    // Blocks follow each other without a header, two bytes a sample and channels interleaved; the
    // script's reshape to (blocks, samples, channels) relies on this.
    raw.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
    // The buffer is refilled on the next turn, so the stream block needs its own copy of the
    // samples.
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * blockNs)},
                               ZqHeapDataBlock::CreateByCopyingData(block.data(), block.size() * 2)}));
  }
  writer.Close();
}

TEST(ZQLArrayAudioTrackTileTest, LevelsOfTheFirstEnabledMicrophoneEqualNumpysReduction) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  timeline_test::Application();
  ZqEngine engine{nullptr, false};
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  ZqTestTempFolder folder;
  // The array's block layout, from a first short recording.
  WriteArrayRecording((folder / "probe.vel").string(), (folder / "probe.raw").string(), description, 2, 1, 1,
                      10'000'000, nullptr);
  // Declared outside the block below, so that the configuration outlives the probe's group, which
  // is closed at the closing brace.
  std::shared_ptr<const ArrayConfiguration> configuration;
  {
    const auto probe = PlaybackStreamGroup::Open((folder / "probe.vel").string(), NoPassword(), {}, {}, std::nullopt);
    const auto configurations = StreamGroupSource::GetArrayConfigurations(probe->GetInputStreamGroups());
    ASSERT_EQ(configurations.size(), 1u);
    configuration = configurations.front();
  }
  ASSERT_TRUE(configuration);
  const int samples = configuration->GetSamplesPerChannel();
  const int channels = configuration->GetNumberOfChannels();
  const auto sizes =
      ZQLArrayAudioTrackTileProvider::sizesFor(500'000'000, configuration->GetArraySampleRate(), samples);
  const int64_t blockNs = sizes.blockSpacingInNanos;
  // The tile starts at block 10 and spans 500 ms, so 120 blocks reach its end when a block lasts
  // at least about 4.6 ms (500 ms over 109 blocks).
  WriteArrayRecording((folder / "array.vel").string(), (folder / "array.raw").string(), description, 120, samples,
                      channels, blockNs, configuration);
  const auto group = PlaybackStreamGroup::Open((folder / "array.vel").string(), NoPassword(), {}, {}, std::nullopt);
  const auto provider = std::make_shared<ZQLArrayAudioTrackTileProvider>(group, StreamIdentifier{0, 0});
  const ZQLStreamTimestamp from(kStartNs + 10 * blockNs);
  const ZQLStreamTimestamp to = from.timestampByAddingTimestampInterval(500'000'000);
  auto tile = provider->getTrackTileFrom(from, to);
  // The event loop runs between the checks, so that work queued to this thread can be delivered
  // while the tile loads.
  ASSERT_TRUE(ZqWaitUntil([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return tile->isReady();
  }));
  const auto* levels = dynamic_cast<ZQLArrayAudioTrackTile*>(tile.get());
  ASSERT_NE(levels, nullptr);

  // Disabled microphones are listed by name, while the script needs a channel index. If all were
  // disabled, the index would stay 0.
  int first = 0;
  const auto disabled = configuration->GetDisabledMicrophones();
  for (int i = 0; i < channels; ++i) {
    if (!disabled.contains(configuration->GetMicrophoneElements()[static_cast<std::size_t>(i)].name)) {
      first = i;
      break;
    }
  }
  // The script spreads S samples over P points, rounding halves up: with S=5 and P=3, x is 0, 0.5,
  // 1, 1.5, 2 and the points are 0, 1, 1, 2, 2. A point is the mean of the absolute samples over
  // 32768. Blocks outside f to t are skipped, both ends counting as inside; a block is taken if it
  // lies more than sp after the last one taken, until n are taken.
  const std::string script =
      "import numpy as np,sys\n"
      "S,C,ch,P,bn,f,t,sp,n=(int(v) for v in sys.argv[2:11])\n"
      "b=np.fromfile(sys.argv[1],dtype='<i2').astype(np.float64).reshape(-1,S,C)[:,:,ch]\n"
      "x=(np.float32(P-1)*np.arange(S,dtype=np.float32))/np.float32(max(S-1,1))\n"
      "k=np.where(x-np.floor(x)>=0.5,np.ceil(x),np.floor(x)).astype(int)\n"
      "last=-10**18\nout=[]\ncount=0\n"
      "for j in range(len(b)):\n"
      " tj=j*bn\n"
      " if tj<f or tj>t: continue\n"
      " if count and count>=n: break\n"
      " if last+sp<tj or tj<last:\n"
      "  count+=1; last=tj\n"
      "  m=np.abs(b[j]/32768.0)\n"
      "  out+=[m[k==p].mean() for p in range(P)]\n"
      "for v in out: print(repr(v))\n";
  std::ostringstream arguments;
  // The order must match the script's unpacking: the raw file is argv[1], the nine integers after
  // it S, C, ch, P, bn, f, t, sp, n. Times count from the recording's start, and the least spacing
  // is 500'000'000 / 257 = 1'945'525 ns after integer division.
  arguments << zqtest::Quoted((folder / "array.raw").string()) << " " << samples << " " << channels << " " << first
            << " " << sizes.pointsPerBlock << " " << blockNs << " " << 10 * blockNs << " " << 10 * blockNs + 500'000'000
            << " " << 500'000'000 / 257 << " " << sizes.numberOfBlocks;
  const auto result = zqtest::RunForOutput("/usr/bin/python3 -c " + zqtest::Quoted(script) + " " + arguments.str());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::vector<double> expected;
  std::istringstream lines(result.output);
  for (double value; lines >> value;) expected.push_back(value);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(levels->pointCount(), static_cast<int32_t>(expected.size()));
  EXPECT_GT(sizes.pointsPerBlock, 1) << "several points per block";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The tolerance is about a third of one 16-bit step (1/32768 is roughly 3.05e-5).
    EXPECT_NEAR((*levels->levels())[i], expected[i], 1e-5) << i;
  }
}

}  // namespace

}  // namespace zqlarray_audio_track_tile_test
