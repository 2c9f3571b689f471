// The module commands that a recording server's clients send, sent to the API host program
// (--recording-server) through its command websocket by an independent client
// (recording_server_commands.py) and their replies checked with jq: the storage commands against
// fixture recordings of its storage location, the server discovery's, the stream provider's and
// the live resource's. The host runs in a mount namespace of its own, where a FAT stick appears
// in its mount table and /etc/passwd is a copy bound in place, which no deletion can remove.
#include "RecordingServerHost.h"

#include <core/recording/format/StreamsStorageWriterInt16.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <fstream>

namespace recording_server_commands_test {

using recording_server_host::kHost;

namespace {

constexpr const char* kStorage = "com.brellix.storage.StorageModule";
constexpr const char* kInterface = "com.brellix.webinterface.WebInterfaceModule";
// The stick's source as the mount table names it; no block device of the machine has its numbers.
constexpr const char* kStickDisk = "/dev/zqstick";

// Runs the host in a mount namespace of its own: the copy of /etc/passwd bound over it, and the
// mount table the host reads ("/proc/self/mountinfo") that namespace's with one more line.
constexpr const char* kMountWrapper =
    "mount --bind \"$1\" /etc/passwd && { cat /proc/self/mountinfo && printf '%s\\n' \"$2\"; } > \"$3\" && "
    "mount --bind \"$3\" /proc/$$/mountinfo && shift 3 && exec \"$@\"";

enum class Reply { Response, Exception, Unknown };

// One command and what its reply must be: the reply kind and a jq filter that holds for its body
// (for an exception, its text). With `until`, the command is asked again until that filter holds.
struct Call {
  std::string module;
  std::string command;
  std::string arguments;
  Reply reply;
  std::string check;
  std::string until = {};
};

std::string Json(const std::string& text) { return ZqValue(text).ToJson(false); }

class RecordingServerCommandsTest : public recording_server_host::RecordingServerHost {
 protected:
  std::filesystem::path Stick() const { return mXdg.Path() / "stick"; }
  std::filesystem::path ArrayRecording() const { return Recordings() / "array.vel"; }
  std::filesystem::path FolderRecording() const { return Recordings() / "folder.zqlint16"; }

  void WriteFixtures() {
    StreamsStorageWriter_5_1 array;
    recording_server_host::WriteRecording(array, ArrayRecording(), 300,
                                          ZqKeyValueList{{"Type", ZqValue("MicrophoneArray")},
                                                         {"ArrayType", ZqValue("VRC-Spiral64")},
                                                         {"ArraySampleRate", ZqValue("44100")},
                                                         {"ArrayFirmwareVersion", ZqValue("1.2")},
                                                         {"ArraySerial", ZqValue("SN-7")}});
    StreamsStorageWriterInt16 folder;
    recording_server_host::WriteRecording(folder, FolderRecording(), 30,
                                          ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
    for (const char* name : {"delete-me.vel", "delete-by-url.vel"}) {
      StreamsStorageWriter_5_1 writer;
      recording_server_host::WriteRecording(writer, Recordings() / name, 30,
                                            ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
    }
    std::ofstream(Recordings() / "clip.mp4") << "an exported video";
    std::filesystem::create_directories(Stick());
    std::filesystem::copy_file("/etc/passwd", mXdg.Path() / "passwd");
  }

  std::vector<std::string> HostCommand() const {
    const std::string stickLine = "9999 1 0:999 / " + Stick().string() + " rw,relatime - vfat " + kStickDisk + " rw";
    return {"/usr/bin/unshare",
            "-m",
            "--",
            "/bin/sh",
            "-c",
            kMountWrapper,
            "sh",
            (mXdg.Path() / "passwd").string(),
            stickLine,
            (mXdg.Path() / "mountinfo").string(),
            kHost,
            "--recording-server"};
  }
};

}  // namespace

TEST_F(RecordingServerCommandsTest, AnswersTheModuleCommandsThroughTheCommandWebsocket) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("mount");
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const std::string rec = Recordings().string();
  const std::string array = ArrayRecording().string();
  const std::string folder = FolderRecording().string();
  const std::string deleted = (Recordings() / "delete-me.vel").string();
  const std::string deletedByUrl = (Recordings() / "delete-by-url.vel").string();
  const std::string clip = (Recordings() / "clip.mp4").string();
  const std::string drive = R"(["drive","diskPath","type","isRemovable","status","totalDiskSpace","actions",)"
                            R"("actionsDisabledByPolicy"])";
  const std::string space = R"(((keys_unsorted - ["dataRateInBytesPerSecond"]) == )"
                            R"(["bytesTotal","bytesUsed","bytesFree","paths"] and .paths[$rec].bytesTotal > 0 )"
                            R"(and .bytesTotal == .bytesUsed + .bytesFree))";
  const std::string outside = "Path is outside the storage locations: ";
  const std::string indexed = R"(.progress == 1)";
  const std::string live = "com.brellix.session.LiveSessionResource";
  const std::vector<Call> calls = {
      {kStorage, "GetRecordingIndexRebuildStatus", "{}", Reply::Response, R"(keys_unsorted == ["progress"])", indexed},
      {kStorage, "RebuildRecordingIndex", "{}", Reply::Response, R"(. == {"status": "success"})"},
      {kStorage, "GetRecordingIndexRebuildStatus", "{}", Reply::Response, indexed, indexed},
      {kStorage, "ListFiles", R"({"drive": "*"})", Reply::Response,
       R"((.files | map(keys_unsorted == ["type","filename","storageType"] and .type == "Recording" and )"
       R"(.storageType == "InternalDrive") | all) and (.files | map(.filename) | sort) == )"
       R"(([$array, $folder, $deleted, $deletedByUrl] | sort))"},
      {kStorage, "ListFiles", R"({"drive": )" + Json(rec) + R"(, "fullURL": true})", Reply::Response,
       R"(.files | length == 4 and (map(.filename | startswith("http://" + $host + ":8080/recording-files" + $rec )"
       R"(+ "/")) | all))"},
      {kStorage, "ListFiles", R"({"drive": "/etc"})", Reply::Response,
       ". == {\"error\": " + Json(outside + "/etc") + "}"},
      {kStorage, "ListDrives", "{}", Reply::Response,
       ".drives | length == 2 and (map(keys_unsorted == " + drive +
           R"() | all) and .[0].drive == $rec and .[0].type == "InternalDrive" and .[0].isRemovable == false and )"
           R"(.[0].status == "Valid" and .[0].totalDiskSpace > 0 and .[1].drive == $stick and .[1].diskPath == $disk )"
           R"(and .[1].type == "RemovableUSBStorage" and .[1].isRemovable == true and )"
           R"(.[1].status == "RequiresBenchmarking" and .[1].actions == [] and .[1].actionsDisabledByPolicy == [])"},
      {kStorage, "ListPrioritizedValidDrives", "{}", Reply::Response,
       R"(keys_unsorted == ["prioritizedValidDrives"] and .prioritizedValidDrives[0].drive == $rec)"},
      // The desktop can neither benchmark nor format a drive; its recordings folder is none.
      {kStorage, "RunDiskAction", R"({"action": "BenchmarkDrive", "diskPath": ")" + std::string(kStickDisk) + "\"}",
       Reply::Exception, "StorageManager does not support benchmarking."},
      {kStorage, "RunDiskAction", R"({"action": "FormatDrive", "diskPath": ")" + std::string(kStickDisk) + "\"}",
       Reply::Exception, "StorageManager does not support formatting."},
      {kStorage, "RunDiskAction", R"({"action": "BenchmarkDrive", "diskPath": )" + Json(rec) + "}", Reply::Exception,
       "Unit has no removable disk with path: " + rec},
      {kStorage, "GetDiskActionsProgress", "{}", Reply::Response, ". == {}"},
      {kStorage, "GetDownloadData", R"({"filepath": )" + Json(folder) + "}", Reply::Response,
       R"(keys_unsorted == ["topfile","subfiles"] and .topfile == $folder and (.subfiles | sort) == $folderFiles)"},
      {kStorage, "GetDownloadData", R"({"filepath": )" + Json(array) + "}", Reply::Exception,
       "GetDownloadData: Unsupported file version"},
      {kStorage, "GetDownloadData", R"({"filepath": "/etc/passwd"})", Reply::Response,
       ". == {\"error\": " + Json(outside + "/etc/passwd") + "}"},
      {kStorage, "ListExports", "{}", Reply::Response,
       R"(. == {"exportedfiles": [{"type": "exportedVideo", "filename": $clip, "storageType": "InternalDrive"}]})"},
      {kStorage, "GetRecordingStatus", "{}", Reply::Response,
       R"(keys_unsorted == ["DiskSpaceInfo"] and (.DiskSpaceInfo | )" + space + ")"},
      {kStorage, "GetDiscInformation", "{}", Reply::Response, space},
      {kStorage, "GetThreadpoolDiagnostics", "{}", Reply::Response,
       R"(keys_unsorted == ["ZqThreadPoolProcessing","ZqThreadPoolInternal"] and )"
       R"(.ZqThreadPoolProcessing.name == "Processing" and .ZqThreadPoolInternal.name == "Internal")"},
      {kStorage, "SetCalculateHashForFile", R"({"filePath": )" + Json(array) + "}", Reply::Response, ". == {}"},
      {kStorage, "GetHashForFile", R"({"filePath": )" + Json(array) + "}", Reply::Response,
       R"(keys_unsorted[0:5] == ["isValid","calculationProgress","hash","hashList","type"] and )"
       R"(.hashList == [{"type": "sha256", "hash": $sha256}])",
       ".isValid == true"},
      {kStorage, "GetHashForFile", R"({"filePath": "/etc/passwd"})", Reply::Response,
       ". == {\"error\": " + Json(outside + "/etc/passwd") + "}"},
      {kStorage, "GetMetaData", R"({"filename": )" + Json(array) + "}", Reply::Response,
       R"(keys_unsorted == ["filename","sourceType","lengthInSeconds","recordTime","uniqueIdentifier","arrays"] )"
       R"(and .filename == "array.vel" and .sourceType == "ZqlOmniAudioRecording" and (.lengthInSeconds - 2.99 | fabs) < 1e-9 and .recordTime == 1700000000 and )"
       R"(.arrays == [{"Devicename": "VRC-Spiral64", "DeviceDescription": "", "DeviceType": "com.brellix.device.Array", )"
       R"("sampleRate": "44100", "arrayType": "VRC-Spiral64", "arrayFirmwareVersion": "1.2", "arraySerial": "SN-7", )"
       R"("arrayPart": ""}])"},
      {kStorage, "GetSourceAttributes", R"({"filepath": )" + Json(array) + "}", Reply::Response,
       R"(keys_unsorted == ["sourceAttributes","groups"] and (.groups | length) == 1 and )"
       R"((.groups[0] | keys_unsorted == ["groupAttributes","streams"] and .groupAttributes.ArraySerial == "SN-7" )"
       R"(and (.streams | length) == 1))"},
      {kStorage, "GetSourceAttributes", R"({"filepath": "/etc/passwd"})", Reply::Response,
       R"(keys_unsorted == ["error"] and (.error | startswith("Metadata retrieval failed: ")))"},
      {kStorage, "DumpRecordingIndex", "{}", Reply::Response,
       R"((.files | map(keys_unsorted == ["type","host","filePath","uniqueIdentifier","start","end",)"
       R"("lastModified"]) | all) and any(.files[]; .filePath == $array))"},
      {kStorage, "GetSourceFileInfoFromDisk", R"({"path": )" + Json(array) + "}", Reply::Response,
       R"(. == {"sourceFile": {"filePath": $array, "start": "ZqTimestamp:2023-11-14T22:13:20.000000000Z", )"
       R"("end": "ZqTimestamp:2023-11-14T22:13:22.990000000Z"}})"},
      {kStorage, "GetSourceFileInfoFromDisk", R"({"path": "/etc/passwd"})", Reply::Response,
       ". == {\"error\": " + Json(outside + "/etc/passwd") + "}"},
      {kStorage, "ListSourceRanges", "{}", Reply::Response,
       R"((.ranges | length) >= 1 and (.ranges | map(keys_unsorted == ["start","end","sources"]) | all) and )"
       R"(any(.ranges[].sources[]; .filePath == $array))"},
      {kStorage, "DeleteFile", R"({"filename": )" + Json(deleted) + "}", Reply::Response,
       R"(. == {"status": "File deleted"})"},
      {kStorage, "DeleteFile", R"({"filename": )" + Json("/recording-files" + deletedByUrl) + R"(, "fullURL": true})",
       Reply::Response, R"(. == {"status": "File deleted"})"},
      {kStorage, "DeleteFile", R"({"filename": "/etc/passwd"})", Reply::Exception,
       "ZqKeyValueList RecordingArchive::DeleteFile(std::string) Refused: /etc/passwd is not an indexed recording "
       "of a storage location"},
      {kStorage, "NoSuchCommand", "{}", Reply::Unknown, ""},
      {"com.brellix.StorageDiscovery", "GetCurrentServer", "{}", Reply::Response,
       R"(keys_unsorted == ["name","devdesc"] and .name == $host and .devdesc.DeviceType == )"
       R"("com.brellix.device.Server" and .devdesc.Devicename == "zq-api-host")"},
      {"com.brellix.StorageDiscovery", "ListServers", "{}", Reply::Response,
       R"(keys_unsorted == ["servers"] and (.servers | length) >= 1 and (.servers | )"
       R"(map(keys_unsorted == ["version","servername","hostname"]) | all) and .servers[0].servername == )"
       R"("zq-api-host")"},
      {"com.brellix.server.passthrough.ServerStreamsProvider", "GetSupportedModes", "{}", Reply::Response,
       R"(. == {"modes": ["LiveRelay", "FileRelay", "MultiRelayMode"]})"},
      {live, "GetConnectedSources", "{}", Reply::Response,
       R"(keys_unsorted == ["sources"] and (.sources[0] | keys_unsorted[0:2] == ["inputStreams","uniqueIdentifier"]) )"
       R"(and any(.sources[].inputStreams[]; .attributes.Type == "MicrophoneArray" and )"
       R"((.attributes.ArrayIdentifier | type == "string" and length > 0)))",
       "(.sources | length) >= 1"},
      {live, "GetConnectedSources", R"({"type": "cameras"})", Reply::Response, R"(. == {"sources": []})"},
      {live, "GetConnectedArrays", "{}", Reply::Response,
       R"((.arrays | length) >= 1 and (.arrays[0].ArrayIdentifier | type == "string" and length > 0))"},
  };

  WithHost(
      [&] { WriteFixtures(); }, HostCommand(),
      [&] {
        // What jq compares with: the folder recording's files, the array recording's hash.
        ZqValueList folderFiles;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(FolderRecording())) {
          names.push_back(folder + "/" + entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) folderFiles.push_back(ZqValue(name));
        const std::string sha256 = zqtest::Run("sha256sum " + zqtest::Quoted(array)).output.substr(0, 64);
        std::string host = ZqPlatform::GetInstance()->GetHostname();
        const std::vector<std::pair<std::string, std::string>> variables = {{"rec", rec},
                                                                            {"array", array},
                                                                            {"folder", folder},
                                                                            {"deleted", deleted},
                                                                            {"clip", clip},
                                                                            {"deletedByUrl", deletedByUrl},
                                                                            {"stick", Stick().string()},
                                                                            {"disk", kStickDisk},
                                                                            {"host", host},
                                                                            {"sha256", sha256}};
        std::string jqArguments;
        for (const auto& [name, value] : variables) jqArguments += " --arg " + name + " " + zqtest::Quoted(value);
        jqArguments += " --argjson folderFiles " + zqtest::Quoted(ZqValue(folderFiles).ToJson(false));

        std::string rows = "[";
        for (const Call& call : calls) {
          rows += std::string(rows.size() > 1 ? "," : "") + "{\"module\":" + Json(call.module) +
                  ",\"command\":" + Json(call.command) + ",\"arguments\":" + call.arguments +
                  (call.until.empty() ? "" : ",\"until\":" + Json(call.until)) + "}";
        }
        const std::filesystem::path rowsFile = mXdg.Path() / "rows.json";
        const std::filesystem::path repliesFile = mXdg.Path() / "replies.json";
        std::ofstream(rowsFile) << rows << "]";
        const std::string output = Client("calls " + zqtest::Quoted(rowsFile.string()) + " " +
                                          zqtest::Quoted(repliesFile.string()) + jqArguments);
        EXPECT_NE(output.find("CALLS " + std::to_string(calls.size()) + "\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;

        // Each reply, a line {"uri", "body"}, against its row.
        std::ifstream replies(repliesFile);
        const std::filesystem::path replyFile = mXdg.Path() / "reply.json";
        std::string line;
        for (const Call& call : calls) {
          const std::string name = call.module + "." + call.command;
          ASSERT_TRUE(std::getline(replies, line)) << "no reply to " << name;
          std::ofstream(replyFile) << line;
          std::string filter;
          switch (call.reply) {
            case Reply::Response:
              filter = ".uri == ($name + \"Response\") and (.body | (" + call.check + "))";
              break;
            case Reply::Exception:
              filter =
                  ".uri == ($interface + \".CommandException\") and .body == {\"command\": $name, \"exception\": " +
                  Json(call.check) + "}";
              break;
            case Reply::Unknown:
              filter = ".uri == ($interface + \".UnknownCommandError\") and .body == {\"command\": $name}";
              break;
          }
          const zqtest::CommandResult checked =
              zqtest::Run("jq -e" + jqArguments + " --arg name " + zqtest::Quoted(name) + " --arg interface " +
                          kInterface + " " + zqtest::Quoted(filter) + " " + zqtest::Quoted(replyFile.string()));
          EXPECT_EQ(checked.exitCode, 0) << name << " " << call.arguments << ": " << filter << "\n"
                                         << checked.output << "\n"
                                         << line;
        }
        // The deletions happened; the refused one touched nothing.
        EXPECT_FALSE(std::filesystem::exists(deleted));
        EXPECT_FALSE(std::filesystem::exists(deletedByUrl));
        EXPECT_TRUE(std::filesystem::exists(array));
      });
}

// The live sound's WAV export of a server session, asked through the command websocket, into a
// recordings folder that is read-only for the host (a read-only bind mount in a mount namespace of
// its own, with the export folder inside it writable): the stop cannot move the file beside the
// recordings, answers that failure with both paths, and the complete file stays where it was
// written.
class RecordingServerAudioExportTest : public recording_server_commands_test::RecordingServerCommandsTest {};

TEST_F(RecordingServerAudioExportTest, AStopThatCannotMoveTheSoundAnswersTheFailureAndKeepsTheFile) {
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("mount");
  ZQ_REQUIRE_TOOL("soxi");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const std::filesystem::path written = mXdg.Path() / "exporter-temp";
  // The recordings folder read-only, its export folder a writable folder of the test's.
  const std::vector<std::string> command = {
      "/usr/bin/unshare",
      "-m",
      "--",
      "/bin/sh",
      "-c",
      "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && mount --bind \"$2\" \"$1/.exporterTemp\" && "
      "shift 2 && exec \"$@\"",
      "sh",
      Recordings().string(),
      written.string(),
      kHost,
      "--recording-server"};
  const std::string exporter = "com.brellix.session.ExporterSessionResource";
  const std::string rows = "[{\"module\":\"" + exporter + "\",\"command\":\"StartAudioExporting\",\"arguments\":{}}," +
                           "{\"module\":\"" + exporter + "\",\"command\":\"GetAudioExportStatus\",\"arguments\":{}}," +
                           "{\"module\":\"" + exporter + "\",\"command\":\"StopAudioExporting\",\"arguments\":{}}," +
                           "{\"module\":\"" + exporter + "\",\"command\":\"GetAudioExportStatus\",\"arguments\":{}}]";
  const std::string name = R"("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}-UTC\\.wav")";
  const std::vector<std::pair<std::string, std::string>> replies = {
      {"StartAudioExporting", R"(.uri == ($name + "Response") and .body == {"status": "Exporting"})"},
      {"GetAudioExportStatus", R"(.uri == ($name + "Response") and .body == {"status": "Exporting"})"},
      {"StopAudioExporting",
       R"(.uri == ($interface + ".CommandException") and .body.command == $name and (.body.exception | )"
       R"(test("^The WAV file could not be moved to " + $rec + "/" + )" +
           name + R"( + "; it stays at " + $rec + "/\\.exporterTemp/" + )" + name + R"( + "$")))"},
      {"GetAudioExportStatus", R"(.uri == ($name + "Response") and .body == {"status": "Not exporting"})"},
  };
  WithHost(
      [&] {
        std::filesystem::create_directories(Recordings() / ".exporterTemp");
        std::filesystem::create_directories(written);
      },
      command,
      [&] {
        const std::filesystem::path rowsFile = mXdg.Path() / "rows.json";
        const std::filesystem::path repliesFile = mXdg.Path() / "replies.json";
        std::ofstream(rowsFile) << rows;
        const std::string output =
            Client("calls " + zqtest::Quoted(rowsFile.string()) + " " + zqtest::Quoted(repliesFile.string()));
        EXPECT_NE(output.find("CALLS 4\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
        std::ifstream answers(repliesFile);
        const std::filesystem::path replyFile = mXdg.Path() / "reply.json";
        std::string line;
        for (const auto& [command, filter] : replies) {
          ASSERT_TRUE(std::getline(answers, line)) << "no reply to " << command;
          std::ofstream(replyFile) << line;
          const zqtest::CommandResult checked =
              zqtest::Run("jq -e --arg name " + zqtest::Quoted(exporter + "." + command) + " --arg interface " +
                          kInterface + " --arg rec " + zqtest::Quoted(Recordings().string()) + " " +
                          zqtest::Quoted(filter) + " " + zqtest::Quoted(replyFile.string()));
          EXPECT_EQ(checked.exitCode, 0) << command << ": " << filter << "\n" << checked.output << "\n" << line;
        }
        // The sound stays, whole, where it was written; nothing reached the read-only folder.
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(written)) kept.push_back(entry.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept.front().extension(), ".wav");
        const zqtest::CommandResult channels = zqtest::Run("soxi -c " + zqtest::Quoted(kept.front().string()));
        EXPECT_EQ(channels.exitCode, 0) << channels.output;
        EXPECT_EQ(channels.output, "2\n");
        for (const auto& entry : std::filesystem::directory_iterator(Recordings())) {
          EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
        }
      });
}

}  // namespace recording_server_commands_test
