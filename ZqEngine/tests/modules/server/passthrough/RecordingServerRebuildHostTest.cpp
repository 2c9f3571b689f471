// The API host program as a recording server (--recording-server) over a recordings folder that
// holds what it cannot read: a file recovery kept as broken, one of an unknown format, a damaged
// recording and a link whose server does not answer. Started twice on it, the host keeps every
// file; "ListRecordings" (External API) lists the first three as broken and "ListFiles" (the
// storage module's command) lists them all. Driven by tests/data/passthrough/archive_listing.py.
// A simulation folder copied into the running host's recordings folder file by file
// (tests/data/passthrough/arriving_simulation.py) is indexed once it is whole, and the index
// writes nothing into it: no description, report, schema or start time of its own.
#include "RecordingServerHost.h"

#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/simulation/recording/SimulationFolder.h>

#include <fstream>
#include <map>
#include <sstream>

namespace recording_server_rebuild_host_test {

using recording_server_host::kHost;

namespace {

namespace fs = std::filesystem;

const ZqKeyValueList kOmni{{"Type", ZqValue("OmniAudio")}};

class RecordingServerRebuildHostTest : public recording_server_host::RecordingServerHost {
 protected:
  void WriteRecording(const std::string& name) {
    StreamsStorageWriter_5_1 writer;
    recording_server_host::WriteRecording(writer, Recordings() / name, 30, kOmni);
  }

  void WriteFixtures() {
    WriteRecording("good.vel");
    std::ofstream(Recordings() / "kept_BROKEN_.vel") << "ZQLF this is no recording at all";
    std::ofstream(Recordings() / "unknown.vel") << "QQQQ0701 a format of a newer program";
    WriteRecording("damaged.vel");
    {
      std::fstream damaged(Recordings() / "damaged.vel", std::ios::in | std::ios::out | std::ios::binary);
      damaged.seekp(8);
      const std::string noise(256, '\xff');
      damaged.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // Nothing answers on port 1 in the private network.
    std::ofstream(Recordings() / "link.vel") << "https://127.0.0.1:1/take.vel\n";
    // Named last: once it is listed, the rebuild has read every file before it.
    WriteRecording("zz-first.vel");
  }

  // "RECORDING"/"FILE" lines of the listing, name to type.
  struct Listing {
    std::map<std::string, std::string> recordings;
    std::map<std::string, std::string> files;
    std::string output;
  };

  Listing List(const std::string& last) const {
    Listing listing;
    listing.output = zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                 "/passthrough/archive_listing.py " + mToken + " " + last)
                         .output;
    std::istringstream lines(listing.output);
    for (std::string kind, name, type; lines >> kind;) {
      if (kind != "RECORDING" && kind != "FILE") continue;
      lines >> name >> type;
      (kind == "RECORDING" ? listing.recordings : listing.files)[name] = type;
    }
    return listing;
  }

  std::string mToken;
};

}  // namespace

TEST_F(RecordingServerRebuildHostTest, ARestartKeepsTheFilesItCannotReadAndListsThemAsBroken) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const std::vector<std::string> kept = {"kept_BROKEN_.vel", "unknown.vel", "damaged.vel", "link.vel"};
  for (const char* last : {"zz-first.vel", "zz-second.vel"}) {
    SCOPED_TRACE(last);
    WithHost(
        [&] {
          if (mToken.empty()) {
            WriteFixtures();
            mToken = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
          } else {
            // Started again: the rebuild at start reads the folder once more.
            WriteRecording(last);
          }
        },
        {kHost, "--recording-server"},
        [&] {
          const Listing listing = List(last);
          ASSERT_NE(listing.output.find("LISTED\n"), std::string::npos) << listing.output;
          EXPECT_EQ(listing.output.find("BAD"), std::string::npos) << listing.output;
          for (const std::string& name : kept) EXPECT_TRUE(fs::exists(Recordings() / name)) << name;
          EXPECT_EQ(listing.recordings.at("good.vel"), "omniAudioRecording") << listing.output;
          for (const char* broken : {"kept_BROKEN_.vel", "unknown.vel", "damaged.vel"}) {
            EXPECT_EQ(listing.recordings.count(broken) ? listing.recordings.at(broken) : "", "brokenOrUnknownFile")
                << broken << "\n"
                << listing.output;
          }
          // Not read, so not listed as anything it may not be; the file is.
          EXPECT_EQ(listing.recordings.count("link.vel"), 0u) << listing.output;
          for (const std::string& name : kept) {
            EXPECT_EQ(listing.files.count(name) ? listing.files.at(name) : "", "Recording") << name << "\n"
                                                                                            << listing.output;
          }
        });
  }
}

TEST_F(RecordingServerRebuildHostTest, ASimulationCopiedInFileByFileIsIndexedOnceWholeAndLeftAsItWasCopied) {
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const fs::path source = mXdg.Path() / "source.zqsimulation";
  const fs::path take = mXdg.Path() / "take.vel";
  WithHost(
      [&] {
        fs::create_directories(source);
        std::ofstream(source / SimulationFolder::kDescriptionFileName)
            << R"({"array": "VRC-Spiral64", "fileDuration": 4, "video": {"dimensions": [320, 240], "frameRate": 1},)"
            << R"( "pointSources": [{"position": {"point": [0, 0, 10]},)"
            << R"( "soundSource": {"type": "sin", "spl": 60, "frequency": 1000}, "label": "1kHz"}]})";
        SimulationFolder(source).WriteSchemaIfMissing();
        StreamsStorageWriter_5_1 writer;
        recording_server_host::WriteRecording(writer, take, 30, kOmni);
        mToken = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
      },
      {kHost, "--recording-server"},
      [&] {
        const std::string output =
            zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) + "/passthrough/arriving_simulation.py " +
                        mToken + " " + zqtest::Quoted(source.string()) + " " + zqtest::Quoted(Recordings().string()) +
                        " " + zqtest::Quoted(take.string()))
                .output;
        EXPECT_NE(output.find("INDEXED arrayRecording 4\n"), std::string::npos) << output;
        EXPECT_NE(output.find("FOLDER config.json config_schema.json\n"), std::string::npos) << output;
        EXPECT_NE(output.find("SAME AS SOURCE\nDONE\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
      });
}

}  // namespace recording_server_rebuild_host_test
