// The API host program: its token commands, and sessions with it in a private network on the
// default port 8888, whose replies python3-jsonschema checks against the schemas the API
// publishes about itself: the whole API, and the unit's commands at each level; and software
// updates uploaded to it as a unit's host, signed or not, with hostile payloads, on a small disk.
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTools.h"
#include "support/ZqUpdateArchives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

// The commands of this file join this path to their arguments without quoting it, so it must hold
// no spaces or shell characters.
const std::string kHost = ZQ_API_HOST_PATH;

// Each call below is a process of its own, so whatever one call knows of an earlier one comes from
// the settings file in the scoped folders. The order of the calls matters: the lists and exit
// codes expected depend on the tokens made and revoked before them.
TEST(ApiHostTest, CreatesTokensOnceAndListsThemByTheirBeginning) {
  ZQ_REQUIRE_TOOL("jq");
  ZqScopedXdgFolders xdg;
  // A level may be given by its display name, quoted here for its space, or by its short form, as
  // "read-only" is below.
  const auto created = zqtest::RunForOutput(kHost + " --create-token 'Extended access'");
  ASSERT_EQ(created.exitCode, 0);
  // The token is the whole first line. Cutting at the line's end instead of after 64 characters
  // lets the pattern below notice a token that is too long.
  const std::string token = created.output.substr(0, created.output.find('\n'));
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}"))) << created.output;
  const std::string readOnly = zqtest::RunForOutput(kHost + " --create-token read-only").output.substr(0, 64);
  // The read-only token is listed first although it was made second, so the list does not follow
  // the order of creation. A token shows by its first eight characters, never whole.
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output,
            "Read-Only access " + readOnly.substr(0, 8) + "\nExtended access " + token.substr(0, 8) + "\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --create-token everything").exitCode, 2);
  // The eight characters that the list shows are enough to revoke a token. The same call again
  // finds nothing to revoke and must fail with 1, which differs from the 2 for an unknown level.
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).output, "Revoked\n");
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --revoke-token " + readOnly.substr(0, 8)).exitCode, 1);
  EXPECT_EQ(zqtest::RunForOutput(kHost + " --list-tokens").output, "Extended access " + token.substr(0, 8) + "\n");
  // The scoped folders must still be alive here: they set XDG_DATA_HOME, and building a string
  // from the null pointer of an unset variable is undefined.
  const std::string settings = std::string(std::getenv("XDG_DATA_HOME")) +
                               "/Brellix/zq-api-host/ZqKeyValueAtomicStore/ExternalApiModuleSettings";
  // The file holds the tokens, so its owner alone may read and write it.
  EXPECT_EQ(zqtest::Run("stat -c %a " + settings).output, "600\n");
  // keys_unsorted keeps the order of the file, so this fixes the order in which the keys are
  // written as well as their set; a new setting has to be added here.
  EXPECT_EQ(zqtest::Run("jq -c 'keys_unsorted' " + settings).output,
            "[\"port\",\"defaultAccessLevel\",\"tokens\",\"requireSecureWebsocket\"]\n");
}

// The client script starts the host itself, inside the private network, and prints one marked line
// for each step; the test judges those lines. The token is made outside beforehand and reaches the
// host through the shared XDG folders.
TEST(ApiHostTest, ServesAuthenticatedClientsWhatItsSchemasDescribe) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqScopedXdgFolders xdg;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/host_session.py " + kHost + " " + token);
  // No port was configured, so 8888 is the default; "ws" means that the host serves without TLS.
  EXPECT_NE(session.output.find("HOST SERVING 8888 ws\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("REFUSED {\"error\":\"Not authorized\"}\n"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("AUTHORIZED {\"authorized\":\"Extended access\"}\n"), std::string::npos)
      << session.output;
  // This check has to accompany the count below, whose pattern would also match the end of
  // "INVALID 3".
  EXPECT_EQ(session.output.find("INVALID"), std::string::npos) << session.output;
  std::smatch valid;
  ASSERT_TRUE(std::regex_search(session.output, valid, std::regex("VALID ([0-9]+)"))) << session.output;
  // A lower bound, so that a session which checked few replies or none does not pass merely
  // because nothing was invalid.
  EXPECT_GE(std::stoi(valid[1]), 8) << session.output;
  EXPECT_NE(session.output.find("HOST_EXIT 0"), std::string::npos) << session.output;
}

// As on the desktop the host offers no update, iSCSI or profiler command; as a unit with a
// staging folder it takes archives as binary frames, refuses the bad ones with the updater's
// texts, unpacks the valid one and has its update service told "start upgrade" on 8082.
// The text as inside a JSON string (the texts here hold no control characters).
std::string JsonEscaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    // The backslash goes in before the character, which then follows unchanged: the three
    // characters a"b become the four a\"b.
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// What the session printed after "<tag> <name> " up to the end of that line; "(none)" when it
// printed nothing of the kind.
std::string LineAfter(const std::string& out, const std::string& tag, const std::string& name) {
  // The space at the end closes the name, so a name that merely begins the same is not taken. The
  // first match in the output wins.
  const std::string start = tag + " " + name + " ";
  const size_t at = out.find(start);
  if (at == std::string::npos) return "(none)";
  // Without a line end, end is npos and the length below becomes huge; substr cuts it to what is
  // left, so an unfinished last line is still returned.
  const size_t end = out.find('\n', at);
  return out.substr(at + start.size(), end - at - start.size());
}

// Updates through the host from outside, as a client with an Admin token sends them: refused
// when they are not signed, signed by a stranger, changed after signing, or carry links or
// escaping paths in their payload; each refusal leaves the staging folder as it was (before the
// first good update and after it), and the good update staged before a refused one still starts.
TEST(ApiHostTest, TakesSoftwareUpdatesOnlyAsAUnit) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  // Updates need no more than the admin level, so the session is run with that instead of the
  // extended one.
  const std::string token = zqtest::RunForOutput(kHost + " --create-token admin").output.substr(0, 64);
  const std::string script = std::string(ZQ_TEST_DATA_DIR) + "/api/update_session.py";
  const std::string service = std::string(ZQ_TEST_DATA_DIR) + "/update/software-update.py";
  // The trusted keys' file where the host looks for it unless told otherwise.
  const std::filesystem::path keys = ZqUpdateTrustedKeysFile(folder.Path());
  ASSERT_FALSE(keys.empty()) << "openssl and scripts/update-signing.py make the test keys";
  const std::filesystem::path resources = xdg.Path() / "data" / "Brellix" / "Resources";
  // The host finds its data folder through this variable. Were it to point elsewhere, the keys
  // copied below would not be found, and the cases would fail for a reason that has nothing to do
  // with the archives.
  ASSERT_EQ(std::string(std::getenv("XDG_DATA_HOME")), (xdg.Path() / "data").string());
  std::filesystem::create_directories(resources);
  // The keys have to lie here before the first session, because this test names no other key file
  // on the command line.
  std::filesystem::copy_file(keys, resources / "SoftwareUpdateKeys.pem");

  // The "-" stands where the second session names its staging folder: this host runs as the
  // desktop, and no archives are sent.
  const auto desktop =
      zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + script + " " + kHost + " " + token + " -");
  // The command list must have been printed, or the missing names below would prove nothing: empty
  // output lacks them too.
  EXPECT_NE(desktop.output.find("COMMANDS "), std::string::npos) << desktop.output;
  for (const char* command :
       {"UploadUpgradeStart", "GetSoftwareVersion", "StartUpgrade", "ScsiDiscover", "GetProfilerGraph"}) {
    EXPECT_EQ(desktop.output.find(command), std::string::npos) << command << " on the desktop: " << desktop.output;
  }

  using Signer = ZqUpdateArchiveCase::Signer;
  // The two prefixes tell at which stage an update fell: this one for the checks of product,
  // version, zip and signature, the one of untar for the unpacking that follows them.
  const std::string checkFailed = "Upload check failed. ";
  const std::string changed =
      checkFailed +
      "The update's signature does not match its description and payload: they were changed after signing.";
  const std::string untar = "could not untar updatefile: ";
  struct Case {
    ZqUpdateArchiveCase archive;
    std::string error;  // empty: taken
  };
  // Version 999.0.0 and the right product let the archive pass those checks, so that the signature
  // alone decides.
  const auto signedBy = [](const std::string& name, Signer signer) {
    ZqUpdateArchiveCase archive{name, ZqUpdateDescription("zq-api-host", "999.0.0")};
    archive.signer = signer;
    return archive;
  };
  // The signer stays at its default here, and the refusals expected come from the unpacking: a
  // good signature does not spare a payload the checks of its entries.
  const auto payload = [](const std::string& name, const std::string& kind) {
    ZqUpdateArchiveCase archive{name, ZqUpdateDescription("zq-api-host", "999.0.0")};
    archive.payloadKind = kind;
    return archive;
  };
  // The change is applied to the folder of the archive's entries once the signature is made, so
  // the signature still belongs to the old contents.
  const auto changedAfterSigning = [](const std::string& name,
                                      std::function<void(const std::filesystem::path&)> change) {
    ZqUpdateArchiveCase archive{name, ZqUpdateDescription("zq-api-host", "999.0.0")};
    archive.afterSigning = std::move(change);
    return archive;
  };
  // The order counts. Reply ids follow from the position, the third entry is completed by its
  // index below, and the cases after "valid" test refusals on top of a staged update.
  std::vector<Case> cases = {
      {{"wrong-product", ZqUpdateDescription("another-product", "999.0.0")},
       checkFailed + "This update is not for this product."},
      {{"older", ZqUpdateDescription("zq-api-host", "0.0.1")},
       checkFailed + "Invalid software version. Only Upgrade of current software version is supported"},
      {{"bad-zip", ZqUpdateDescription("zq-api-host", "999.0.0")},
       checkFailed + "Failed to unzip upgrade file. Did something go wrong during upload to server?"},
      {signedBy("unsigned", Signer::Nobody), checkFailed + "The update is not signed."},
      {signedBy("stranger", Signer::Stranger),
       checkFailed + "The update is signed by a key that this unit does not trust."},
      {changedAfterSigning("payload-changed",
                           [](const std::filesystem::path& entries) {
                             // Compressing again changes the bytes of the file but not what it
                             // unpacks to, so the signature is shown to cover the packed file
                             // itself. The result goes to a second file because redirecting into
                             // the one being read would empty it first.
                             zqtest::Run("gzip -d -c " + zqtest::Quoted((entries / "echoloom-update.tgz").string()) +
                                         " | gzip -1 -n > " + zqtest::Quoted((entries / "other.tgz").string()));
                             std::filesystem::rename(entries / "other.tgz", entries / "echoloom-update.tgz");
                           }),
       changed},
      {changedAfterSigning("description-changed",
                           [](const std::filesystem::path& entries) {
                             // The 13 characters of graylith-imx8 are replaced by themselves and a
                             // second quoted name, which keeps the JSON well formed: the refusal
                             // must come from the signature, not from the parser. If the name were
                             // not in the text, replace would throw.
                             std::string text = ZqTestTempFolder::ReadFile(entries / "update.json");
                             text.replace(text.find("graylith-imx8"), 13, "graylith-imx8\", \"graylith-imx6");
                             ZqTestTempFolder::WriteFile(entries / "update.json", text);
                           }),
       changed},
      {payload("symlink", "symlink"),
       untar + "\"echoloom-update/link\" is a symbolic link: only files and folders are unpacked"},
      {payload("dotdot", "dotdot"), untar + "\"echoloom-update/../escaped\" climbs out of its folder (\"..\")"},
      {payload("absolute", "absolute"), untar + "\"/echoloom-update/absolute\" is an absolute path"},
      {{"valid", ZqUpdateDescription("zq-api-host", "999.0.0")}, ""},
      // A good update is staged: refused ones after it leave it so.
      {signedBy("unsigned-after", Signer::Nobody), checkFailed + "The update is not signed."},
      {payload("device-after", "device"),
       untar + "\"echoloom-update/null\" is a character device: only files and folders are unpacked"},
  };
  // Index 2 is "bad-zip"; a case inserted before it would shift this onto the wrong archive. The
  // bytes begin like a zip file but are none, so a look at the beginning is not enough to refuse
  // them.
  cases[2].archive.rawBytes = "PK\3\4 no zip archive";
  std::string archives;
  for (const Case& c : cases) {
    // The paths are appended in the order of the cases, since the ids expected below count the
    // uploads in that order.
    const std::filesystem::path archive = ZqMakeUpdateArchive(c.archive, folder / "archives", service);
    ASSERT_FALSE(archive.empty()) << c.archive.name;
    archives += " " + archive.string();
  }
  // A unit's staging folder that has held updates before.
  const std::filesystem::path staging = folder / "staging";
  std::filesystem::create_directories(staging / "temp_staging");
  // A file that no update brought. Its five bytes, line end included, appear as ":5" in each tree
  // below and show that neither refusals nor the good update touch it.
  ZqTestTempFolder::WriteFile(staging / "backup-of-the-unit", "kept\n");
  // One host takes all the archives in a single session, so each upload meets the state that the
  // ones before it left.
  const auto unit = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + script + " " + kHost + " " + token + " " +
                                         staging.string() + archives);
  const std::string& out = unit.output;
  for (const char* command : {"GetSoftwareVersion", "StartUpgrade", "UploadUpgradeStart", "UploadUpgradeStop"}) {
    EXPECT_NE(out.find(command), std::string::npos) << command << ": " << out;
  }
  // The pattern is open after the third number, so a version with a suffix passes too.
  EXPECT_TRUE(std::regex_search(out, std::regex("VERSION .*\"data\":\\{\"version\":\"[0-9]+\\.[0-9]+\\.[0-9]+")))
      << out;
  // Stopping an upload that was never started is answered with an error, and the session goes on
  // to the uploads.
  EXPECT_NE(out.find("STOP_FIRST {\"command\":\"UploadUpgradeStop\",\"error\":\"Error running command "
                     "UploadUpgradeStop: Invalid state on binary push reset. No state set.\""),
            std::string::npos)
      << out;
  // The tree before the first upload, under the name "-": files with their sizes, folders with a
  // slash at the end.
  const std::string before = LineAfter(out, "TREE", "-");
  EXPECT_EQ(before, "backup-of-the-unit:5,temp_staging/");
  // Holds the tree that a refused update must leave behind: the first one until "valid" is taken,
  // then the one with the unpacked update.
  std::string staged = before;
  int id = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.name);
    const std::string file = c.archive.name + ".zqupdatez";
    // The whole reply is compared, so its keys must come in this order: command, data or error,
    // id, ok.
    const std::string reply =
        c.error.empty()
            ? "{\"command\":\"UploadUpgradeStop\",\"data\":{},\"id\":" + std::to_string(id) + ",\"ok\":true}"
            : "{\"command\":\"UploadUpgradeStop\",\"error\":\"Error running command UploadUpgradeStop: " +
                  JsonEscaped(c.error) + "\",\"id\":" + std::to_string(id) + ",\"ok\":false}";
    EXPECT_EQ(LineAfter(out, "UPLOAD", file), "1/1 " + reply) << out;
    const std::string tree = LineAfter(out, "TREE", file);
    if (c.error.empty()) {
      // The update's own script must have been unpacked; the exact tree is checked after the loop,
      // once the later refusals have had their chance to disturb it.
      EXPECT_NE(tree.find("echoloom-update/software-update.py:"), std::string::npos) << tree;
      staged = tree;
    } else {
      EXPECT_EQ(tree, staged) << "a refused update leaves the staging folder as it was";
    }
    // Each upload uses up ten ids. The replies to the 13 cases carry 11, 21 and so on to 131; id
    // then ends at 141, and StartUpgrade is expected with 140.
    id += 10;
  }
  // The script's size is taken from the file that went into the archives, so a copy cut short
  // while unpacking would show.
  EXPECT_EQ(staged,
            "backup-of-the-unit:5,echoloom-update/,echoloom-update/behaviour:7,"
            "echoloom-update/software-update.py:" +
                std::to_string(std::filesystem::file_size(service)) + ",temp_staging/");
  // StartUpgrade goes with the id after the last upload's.
  EXPECT_NE(out.find("START {\"command\":\"StartUpgrade\",\"data\":{\"message\":\"Upgrade initiated\"},\"id\":" +
                     std::to_string(id - 1) +
                     ",\"kill\":\"Closing connection to API while upgrade is in progress.\",\"ok\":true}\nCLOSED\n"),
            std::string::npos)
      << out;
  // The reply to the client is not enough: the update service must have been reached as well.
  EXPECT_NE(out.find("SERVICE OK start upgrade /\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HOST_EXIT 0"), std::string::npos) << out;
  // The uploaded archives must be gone, taken or refused. The folder itself must remain, as the
  // iterator throws if it is missing.
  for (const auto& entry : std::filesystem::directory_iterator(staging / "temp_staging")) {
    EXPECT_NE(entry.path().extension(), ".zqupdatez") << "left: " << entry.path();
  }
}

// A gzip bomb of a few KB (600 MB of zeros, its checksum right and signed) uploaded to the host
// whose staging folder lies on a disk of 200 MB, after a good update: refused before anything of
// it is written, the disk keeps its free space, and the good update still starts. The host takes
// its trusted keys from --update-keys.
TEST(ApiHostTest, RefusesAGzipBombBeforeTheStagingDiskFills) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  const std::string token = zqtest::RunForOutput(kHost + " --create-token admin").output.substr(0, 64);
  const std::string service = std::string(ZQ_TEST_DATA_DIR) + "/update/software-update.py";
  const std::filesystem::path keys = ZqUpdateTrustedKeysFile(folder.Path());
  ASSERT_FALSE(keys.empty()) << "openssl and scripts/update-signing.py make the test keys";
  // Product, version and signer are those of a good update, so the bomb gets past these checks and
  // has to be stopped at the unpacking.
  ZqUpdateArchiveCase bomb{"bomb", ZqUpdateDescription("zq-api-host", "999.0.0")};
  bomb.payloadKind = "bomb";
  const std::filesystem::path valid =
      ZqMakeUpdateArchive({"valid", ZqUpdateDescription("zq-api-host", "999.0.0")}, folder / "archives", service);
  const std::filesystem::path bombArchive = ZqMakeUpdateArchive(bomb, folder / "archives", service);
  ASSERT_FALSE(valid.empty() || bombArchive.empty());
  // Keeps the case meaningful: an upload this small fits the disk with ease, so the refusal has to
  // rest on the size after unpacking.
  EXPECT_LT(std::filesystem::file_size(bombArchive), 8192u);
  // 200 << 20 is 209715200 bytes, while the payload's 629145600 bytes are three times that and
  // could never fit. The result holds a reason when the disk could not be had, and is empty
  // otherwise.
  const auto skipped = ZqRunOnSmallDisk(200 << 20, [&](const std::filesystem::path& disk) {
    const auto unit =
        zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                             "/api/update_session.py " + kHost + " " + token + " " + (disk / "staging").string() +
                             " --update-keys " + keys.string() + " " + valid.string() + " " + bombArchive.string());
    const std::string& out = unit.output;
    EXPECT_EQ(LineAfter(out, "UPLOAD", "valid.zqupdatez"),
              "1/1 {\"command\":\"UploadUpgradeStop\",\"data\":{},\"id\":11,\"ok\":true}")
        << out;
    // rfind with position 0 looks at the beginning alone, so a result of 0 means that the reply
    // starts with this text. The limit itself is left open.
    EXPECT_EQ(LineAfter(out, "UPLOAD", "bomb.zqupdatez")
                  .rfind("1/1 {\"command\":\"UploadUpgradeStop\",\"error\":\"Error running command UploadUpgradeStop: "
                         "could not untar updatefile: unpacking \\\"echoloom-update/zeros\\\" (629145600 bytes) passes "
                         "the limit of ",
                         0),
              0u)
        << out;
    // The good update's tree is the measure here, not an empty folder: the bomb must neither add
    // to it nor clear it away.
    EXPECT_EQ(LineAfter(out, "TREE", "bomb.zqupdatez"), LineAfter(out, "TREE", "valid.zqupdatez"));
    EXPECT_EQ(LineAfter(out, "FREE", "bomb.zqupdatez"), LineAfter(out, "FREE", "valid.zqupdatez"))
        << "the disk keeps its free space";
    EXPECT_NE(out.find("START {\"command\":\"StartUpgrade\",\"data\":{\"message\":\"Upgrade initiated\"}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SERVICE OK start upgrade /\n"), std::string::npos) << out;
  });
  // The skip stands outside the lambda because GTEST_SKIP returns from the function that it is
  // written in; inside, it would leave the lambda alone.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ApiHostTest, ServesTheUnitsCommandsAsTheDesktopPlatformOffersThem) {
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqScopedXdgFolders xdg;
  std::string tokens;
  // The script takes the tokens by position, so this order must match the one it reads them in.
  for (const char* level : {"read-only", "admin", "extended"}) {
    tokens += " " + zqtest::RunForOutput(kHost + " --create-token " + level).output.substr(0, 64);
  }
  const auto session = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                            "/api/unit_session.py " + kHost + tokens);
  const std::string& out = session.output;
  EXPECT_NE(out.find("HOST SERVING 8888 ws\n"), std::string::npos) << out;
  // The replies and host actions expected, in the order of the session. Adjacent literals join
  // into one string, as in the "LISTED" entry, so a comma lost between two entries would merge
  // them into a line that is never found.
  const char* expected[] = {
      R"(REPLY read-only {"ok":false,"command":"Reboot","error":"Too low access level to run the command: Reboot"})",
      R"(REPLY read-only {"ok":false,"command":"ResetToFactoryDefaults","error":"Too low access level to run the command: ResetToFactoryDefaults"})",
      R"(REPLY read-only {"ok":false,"command":"SetNetworkSettings","error":"Too low access level to run the command: SetNetworkSettings"})",
      R"(REPLY read-only {"ok":true,"command":"GetNetworkInterfaces","data":{"interfaces":[]}})",
      R"(REPLY read-only {"ok":false,"command":"GetTimeSyncSettings","error":"Error running command GetTimeSyncSettings: Time synchronization not available on current system"})",
      R"(REPLY read-only {"ok":false,"command":"GetNetworkSettings","error":"Error running command GetNetworkSettings: No configurable interfaces"})",
      "URL host name",
      "HOSTNAME same",
      "TIME ok ",
      R"(REPLY extended {"ok":true,"command":"GetShutdownCapability","data":{"shutdownCapability":false}})",
      R"(REPLY extended {"ok":false,"command":"GetTimeSyncStatus","error":"Error running command GetTimeSyncStatus: Time synchronization not available on current system"})",
      R"(REPLY extended {"ok":false,"command":"GetDefaultStaticNetworkSettings","error":"Error running command GetDefaultStaticNetworkSettings: No available ethernet interfaces"})",
      R"(REPLY extended {"ok":false,"command":"GetVPNServerPing","error":"Unknown command"})",
      R"(REPLY extended {"ok":false,"command":"GetRecordOnBoot","error":"Unknown command"})",
      R"(REPLY extended {"ok":false,"command":"SetNetworkSettings","error":"Error running command SetNetworkSettings: No configurable interfaces"})",
      "LISTED Reboot,ResetToFactoryDefaults,ShutdownUnit,GetSystemConfigUrl,GetUnitHostname,GetShutdownCapability,"
      "GetTimeSyncSettings,SetTimeSyncSettings,GetTimeSyncStatus,GetCurrentTime,GetNetworkInterfaces,"
      "GetNetworkSettings,SetNetworkSettings,GetDefaultStaticNetworkSettings",
      "SCHEMAS 42",
      R"(REPLY admin {"ok":false,"command":"ShutdownUnit","error":"Too low access level to run the command: ShutdownUnit"})",
      R"(REPLY admin {"ok":true,"command":"Reboot","data":{}})",
      R"(REPLY admin {"ok":true,"command":"ResetToFactoryDefaults","data":{}})",
      "HOST HOST ACTION Reboot",
      "HOST HOST ACTION ResetToFactoryDefaults keeping the network settings",
      "HOST_EXIT 0",
  };
  // The search goes on from the last line found, which makes the order count. After a miss it
  // stays where it was, so one missing line does not make all the later ones fail with it.
  std::size_t at = 0;
  for (const char* line : expected) {
    // The line end added here keeps a longer line from passing for an entry that is merely its
    // beginning.
    const std::size_t found = out.find(std::string(line) + "\n", at);
    EXPECT_NE(found, std::string::npos) << line << "\nin\n" << out;
    if (found != std::string::npos) at = found;
  }
  // Without a time controller no strategy is offered, so every change is refused by the schema.
  EXPECT_NE(
      out.find(R"(REPLY extended {"ok":false,"command":"SetTimeSyncSettings","error":"Json schema validation failed)"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("INVALID"), std::string::npos) << out;
  // The refusal sent to the admin client does not show by itself that nothing was done; the host
  // must not have been asked to shut down either.
  EXPECT_EQ(out.find("HOST ACTION ShutdownUnit"), std::string::npos) << out;
}

// As the handheld unit without a main controller card the host starts, says that no card is
// present, serves, and ends cleanly on SIGTERM.
TEST(ApiHostTest, RunsAsTheUnitWithoutAControllerCardAndEndsOnSigterm) {
  // No token is created and the websockets module is not required: this test follows the start and
  // the end of the host through its output.
  ZQ_REQUIRE_NAMESPACES("-rn");
  ZqScopedXdgFolders xdg;
  const auto run = zqtest::RunForOutput("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                        "/api/unit_host.py " + kHost);
  const std::string& out = run.output;
  EXPECT_NE(out.find("FIRST SERVING 8888 ws\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" : Unit: no controller card present\n"), std::string::npos) << out;
  // 15 is the number of SIGTERM on Linux. The line shows that the host noticed the signal, and the
  // one after it that it went through its shutdown.
  EXPECT_NE(out.find(" : zq-api-host: ending on signal 15\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SystemShutdown: Stopped zq-api-host"), std::string::npos) << out;
  EXPECT_EQ(out.find("AMC device added"), std::string::npos) << "no card, no connection: " << out;
  // The line break in front keeps the end of some longer marker from matching. A process killed by
  // the signal would not report 0, so the host must have ended by itself.
  EXPECT_NE(out.find("\nEXIT 0\n"), std::string::npos) << out;
}

}  // namespace
