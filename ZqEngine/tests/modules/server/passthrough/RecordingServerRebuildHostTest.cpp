// The API host program as a recording server (--recording-server) over a recordings folder that
// holds what it cannot read: a file recovery kept as broken, one of an unknown format, a damaged
// recording and a link whose server does not answer. Started twice on it, the host keeps every
// file; "ListRecordings" (External API) lists the first three as broken and "ListFiles" (the
// storage module's command) lists them all. Driven by tests/data/passthrough/archive_listing.py.
#include "RecordingServerHost.h"

#include <core/recording/format/StreamsStorageWriter_5_1.h>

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

}  // namespace recording_server_rebuild_host_test
