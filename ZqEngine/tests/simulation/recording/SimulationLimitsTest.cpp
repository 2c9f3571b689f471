// Opening a simulation folder ends, whatever its description names: files that would block, the
// folder itself as its background, values without limit, sources far in the past, arrays of no
// or very many microphones, and an opening given up. Each refusal names the key and the value.
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/simulation/recording/SimulationFolder.h>
#include <core/store/keyvalue/ZqKeyValueJsonStore.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "SimulationTestFolder.h"
#include "simulation/sound/SimulationTestWav.h"
#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqLogCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace simulation_limits_test {

namespace {

using SimulationLimitsTest = SimulationFolderFixture;

ZqKeyValueList Parse(const std::string& text) {
  return ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).FromJson(text);
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

// The message an open of the folder leaves in "error.json", or "(opened)"; an open that does not
// end within the guard fails the test.
std::string OpenAndReport(const std::filesystem::path& folder) {
  const auto outcome = std::make_shared<std::string>();
  const std::filesystem::path path = folder;
  const bool ended = ZqFinishesWithin(
      [outcome, path] {
        try {
          SimulatedMultiplexedInputStreams().Open(path.string());
          *outcome = "(opened)";
        } catch (const std::exception& error) {
          if (typeid(error) != typeid(std::exception)) {
            *outcome = std::string("(not reported: ") + error.what() + ")";
            return;
          }
          const auto report = SimulationFolder(path).ReadErrorReport();
          *outcome = report ? report->Get("error").GetString() : "(no report)";
        }
      },
      std::chrono::seconds(120));
  return ended ? *outcome : "(the open did not end)";
}

// Lets a reader blocked on the FIFO go on: opening its other end and closing it gives it the end
// of the file.
void ReleaseFifo(const std::filesystem::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

const char* const kSine = R"("soundSource": {"type": "sin", "spl": 60, "frequency": 100})";

// Every file a description names is read by a call that a FIFO or a device would block for
// ever; such paths are refused before they are opened.
TEST_F(SimulationLimitsTest, RefusesFifosWhereItReadsFiles) {
  const std::filesystem::path fifo = Folder() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path zipFifo = Folder() / "pipe.zip";
  ASSERT_EQ(::mkfifo(zipFifo.c_str(), 0600), 0);
  struct Case {
    std::string description;
    std::string error;
  };
  const Case cases[] = {
      {R"({"fileDuration": 0.1, "video": {"globalImage": "pipe"}})",
       "Refused \"video.globalImage\": " + fifo.string() + " is not a regular file"},
      {R"({"backgroundArrayFiles": [{"path": "pipe"}]})",
       "Refused \"backgroundArrayFiles[0].path\": " + fifo.string() + " is neither a regular file nor a folder"},
      {R"({"pointSources": [{"position": {"point": [0, 0, 1]}, "soundSource": {"type": "wav", "path": "pipe"}}]})",
       "Refused \"pointSources[0].soundSource.path\": " + fifo.string() + " is not a regular file"},
      {R"({"array": )" + Quoted(zipFifo) + "}", "Refused \"array\": " + zipFifo.string() + " is not a regular file"},
  };
  for (const Case& c : cases) {
    WriteDescription(c.description);
    EXPECT_EQ(OpenAndReport(Folder()), c.error) << c.description;
    ReleaseFifo(fifo);
    ReleaseFifo(zipFifo);
  }
}

// A folder that plays itself as background, under whatever name, would open itself again without
// end. Recordings inside the folder play as usual.
TEST_F(SimulationLimitsTest, RefusesItsOwnFolderAsBackground) {
  std::filesystem::create_directories(Folder() / "inner.zqsimulation");
  ZqTestTempFolder::WriteFile(Folder() / "inner.zqsimulation" / "config.json",
                              R"({"backgroundArrayFiles": [{"path": ".."}]})");
  std::filesystem::create_symlink(Folder(), Folder() / "link");
  const std::filesystem::path self = std::filesystem::weakly_canonical(Folder());
  const std::string refusal =
      " is the simulation folder " + self.string() + " being opened, which cannot play itself as background";
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {".", "Refused \"backgroundArrayFiles[0].path\": " + (Folder() / ".").string() + refusal},
      {"./", "Refused \"backgroundArrayFiles[0].path\": " + (Folder() / "./").string() + refusal},
      {Folder().string(), "Refused \"backgroundArrayFiles[0].path\": " + Folder().string() + refusal},
      {"inner.zqsimulation/..",
       "Refused \"backgroundArrayFiles[0].path\": " + (Folder() / "inner.zqsimulation/..").string() + refusal},
      {"link", "Refused \"backgroundArrayFiles[0].path\": " + (Folder() / "link").string() + refusal},
      // The inner folder refuses the outer one, which is being opened, and the outer one reports
      // what the inner one said.
      {"inner.zqsimulation",
       "Cannot open \"backgroundArrayFiles[0].path\" (" + (Folder() / "inner.zqsimulation").string() +
           "): Refused \"backgroundArrayFiles[0].path\": " + (Folder() / "inner.zqsimulation" / "..").string() +
           refusal},
  };
  for (const Case& c : cases) {
    WriteDescription(R"({"backgroundArrayFiles": [{"path": ")" + c.path + "\"}]}");
    EXPECT_EQ(OpenAndReport(Folder()), c.error) << c.path;
  }

  // Two folders beside each other, each the background of the other: the second refuses the
  // first, which is being opened, and the first reports what the second said.
  ZqTestTempFolder pair;
  for (const auto& [name, other] : {std::pair<const char*, const char*>{"a.zqsimulation", "b.zqsimulation"},
                                    {"b.zqsimulation", "a.zqsimulation"}}) {
    std::filesystem::create_directories(pair / name);
    ZqTestTempFolder::WriteFile(pair / name / "config.json",
                                std::string(R"({"backgroundArrayFiles": [{"path": "../)") + other + "\"}]}");
  }
  const std::string cycle = OpenAndReport(pair / "a.zqsimulation");
  EXPECT_NE(cycle.find("Cannot open \"backgroundArrayFiles[0].path\""), std::string::npos) << cycle;
  EXPECT_NE(cycle.find("being opened, which cannot play itself as background"), std::string::npos) << cycle;
}

// What a point source would take without bound is refused at the open with the key and value;
// the standard library's bare texts ("vector") never reach the report.
TEST_F(SimulationLimitsTest, ReportsLimitsWithTheKeyAndTheValue) {
  std::string many;
  for (int i = 0; i < 257; ++i) {
    many += std::string(i == 0 ? "" : ", ") + R"({"position": {"point": [0, 0, 1]}, )" + kSine + "}";
  }
  struct Case {
    std::string description;
    std::string error;
  };
  const Case cases[] = {
      {R"({"pointSources": [{"position": {"point": [0, 1]}, )" + std::string(kSine) + "}]}",
       "Refused \"pointSources[0].position.point\": 2 numbers where a position takes three (x, y, z in metres)"},
      {R"({"pointSources": [)" + many + "]}",
       "Refused \"pointSources\": 257 point sources are more than the limit of 256"},
      {R"({"pointSources": [{"position": {"point": [0, 0, 1]}, "soundSpeed": 0, )" + std::string(kSine) + "}]}",
       "Refused \"pointSources[0].soundSpeed\": 0 is outside the limits of 1 to 100000 m/s"},
      {R"({"pointSources": [{"position": {"track": [[0, [0, 0, 1]], [60, [1, 0, 1]]],
           "trackResolutionInSeconds": 1e-7}, )" +
           std::string(kSine) + "}]}",
       "Refused \"pointSources[0].position.trackResolutionInSeconds\": 1e-07 is below the limit of 0.001 s"},
      {R"({"fileDuration": 0.1, "video": {"frameRate": 1e9}})",
       "Refused \"video.frameRate\": 1e+09 is above the limit of 120 frames per second"},
      {R"({"firmware": "1.2147483647.0", "array": "VRC-Spiral64"})",
       "Refused \"firmware\": 1.2147483647.0 has a number above 255, which no array reports (major, minor and "
       "build are one byte each)"},
  };
  for (const Case& c : cases) {
    WriteDescription(c.description);
    EXPECT_EQ(OpenAndReport(Folder()), c.error) << c.description.substr(0, 200);
  }
}

// A source that began long before the simulation starts its wav file far in: the open seeks
// there instead of reading every sample up to it.
TEST_F(SimulationLimitsTest, ASourceStartedLongAgoOpensAtOnce) {
  std::vector<int16_t> samples(44100);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 1000);
  WriteTestWav(Folder() / "tone.wav", 1, 44100, samples);
  WriteDescription(R"({"fileDuration": 0.1, "pointSources": [{"position": {"point": [0, 0, 1]}, "start": -1e9,
                        "soundSource": {"type": "wav", "path": "tone.wav", "loop": true}}]})");
  EXPECT_EQ(OpenAndReport(Folder()), "(opened)");
}

// The progress callback is asked between the steps; when it gives the opening up the open ends
// with the cancellation, and the folder gets no report, since nothing is wrong with it.
TEST_F(SimulationLimitsTest, GivesTheOpeningUpWhenAsked) {
  std::string sources;
  for (int i = 0; i < 5; ++i) {
    sources += std::string(i == 0 ? "" : ", ") + R"({"position": {"point": [0, 0, 1]}, )" + kSine + "}";
  }
  WriteDescription(R"({"fileDuration": 0.1, "pointSources": [)" + sources + "]}");
  for (const int givenUpAt : {1, 3, 6}) {
    std::vector<double> fractions;
    SimulatedMultiplexedInputStreams reader;
    reader.SetProgressCallback([&](double fraction) {
      fractions.push_back(fraction);
      return int(fractions.size()) >= givenUpAt;
    });
    EXPECT_EQ(ZqThrownText([&] { reader.Open(Folder().string()); }),
              "runtime_error: void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening")
        << givenUpAt;
    EXPECT_EQ(fractions.size(), size_t(givenUpAt));
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_FALSE(std::filesystem::exists(Folder() / "error.json")) << givenUpAt;
  }
  // Answered "go on" throughout, the same folder opens.
  SimulatedMultiplexedInputStreams reader;
  size_t asked = 0;
  reader.SetProgressCallback([&](double) {
    ++asked;
    return false;
  });
  EXPECT_NO_THROW(reader.Open(Folder().string()));
  EXPECT_GE(asked, 7u);
}

// After the last block the recording names no further block, as a stored recording does: a
// player looping it goes back to the start without reading past the ambient noise.
TEST_F(SimulationLimitsTest, NamesNoBlockAfterTheLast) {
  auto reader = Open(R"({"fileDuration": 0.1})");
  ASSERT_TRUE(reader);
  ZqLogCapture log;
  const std::vector<BlockIdentifier> blocks = ReadToEnd(*reader);
  ASSERT_EQ(blocks.size(), 18u);
  EXPECT_THROW(reader->GetIdentifierForNextBlock(), ZqEndOfStreamException);
  EXPECT_EQ(log.Count("SpatialWhiteNoiseSimulator has no data"), 1u) << "the read past the end says it once";
  reader->SetReadPosition(reader->GetStartTimestamp());
  EXPECT_EQ(reader->GetIdentifierForNextBlock().sampleTimestamp, reader->GetStartTimestamp());
}

// The demo array's description rewritten with another number of microphones, as a plain
// description folder (the form read for development).
class SimulatedArraySizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    // The files as written, read once: every array of the test starts from them.
    mProtocol = Parse(ZqTestTempFolder::ReadFile(ProtocolPath()));
    mCoordinates = Parse(ZqTestTempFolder::ReadFile(CoordinatesPath()));
  }

  static std::filesystem::path Store() {
    return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) / "drivers" / "net";
  }
  static std::filesystem::path Type() { return Store() / "Array" / "VRC-Spiral64"; }
  static std::filesystem::path ProtocolPath() { return Store() / "Protocols" / "audio" / "audio-protocol-3.0.json"; }
  static std::filesystem::path CoordinatesPath() { return Type() / "coordinates" / "sensorCoordinates.json"; }

  void WriteMicrophones(size_t count) const {
    const std::filesystem::path type = Type();
    ZqKeyValueList protocol = mProtocol;
    protocol.AddOrOverwrite({"channelsPerPacket", double(count)});
    ZqTestTempFolder::WriteFile(ProtocolPath(),
                                ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).ToJson(protocol));

    ZqKeyValueList coordinates = mCoordinates;
    ZqValueList microphones;
    ZqValueList mapping;
    for (size_t i = 0; i < count; ++i) {
      const std::string name = "Mic" + std::to_string(i);
      const double x = double(i % 1000) * 0.001;
      const double y = double(i / 1000) * 0.001;
      microphones.push_back(ZqKeyValueList{{"sensorName", name},
                                           {"coordinates", ZqKeyValueList{{"x", x}, {"y", y}, {"z", 0.0}}},
                                           {"sensorPositionIndex", double(i)}});
      // Mapped in the opposite order, so that every name is looked up.
      mapping.push_back(ZqKeyValueList{{"indexInPacket", double(count - 1 - i)},
                                       {"sensorName", "Mic" + std::to_string(count - 1 - i)}});
    }
    ZqValueList lists;
    lists.push_back(ZqKeyValueList{{"sensorType", "microphone"}, {"sensorList", microphones}});
    coordinates.AddOrOverwrite({"sensorLists", lists});
    ZqTestTempFolder::WriteFile(CoordinatesPath(),
                                ZqKeyValueJsonStore(ZqJsonWriter::Compact, ZqJsonWriter::None).ToJson(coordinates));
    ZqTestTempFolder::WriteFile(type / "protocols" / "microphoneIndexInPacketMapping.json",
                                ZqValue(mapping).ToJson(false));
  }

  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mTemp;
  ZqKeyValueList mProtocol;
  ZqKeyValueList mCoordinates;
};

// An array without microphones has nothing to simulate; one of 100000 is read (its names are
// looked up once each) and refused for its block size.
TEST_F(SimulatedArraySizeTest, RefusesArraysWithoutMicrophonesOrTooManyOfThem) {
  ZqTestTempFolder::WriteFile(mTemp / "config.json", R"({"array": "VRC-Spiral64", "fileDuration": 0.1})");
  WriteMicrophones(0);
  EXPECT_EQ(OpenAndReport(mTemp.Path()), "Refused \"array\": VRC-Spiral64 describes an array without microphones");
  WriteMicrophones(100000);
  EXPECT_EQ(OpenAndReport(mTemp.Path()),
            "Refused \"array\": VRC-Spiral64 gives audio blocks of 100000 channels of 256 samples, more than the "
            "limit of 4194304 samples");
  WriteMicrophones(64);
  EXPECT_EQ(OpenAndReport(mTemp.Path()), "(opened)");
}

}  // namespace

}  // namespace simulation_limits_test
