// The software updater on a unit's platform whose staging folder lies in the test's folder:
// uploads of archives made by zip, tar and sha256sum and signed with our test keys from a table
// of cases (signatures missing, by a stranger or broken by a change after signing; payloads with
// links, devices, escaping paths and too many members), the unpacking, which leaves the staged
// update alone when it refuses one, a gzip bomb on a small disk, the update service
// (tests/data/update/software-update.py on python3-websockets) started in a session of its own
// and told to begin on 127.0.0.1:8082 inside a private network, and the process ids it never
// signals.
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/update/SoftwareUpdater.h>

#include "support/ZqLogCapture.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqUpdateArchives.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kProduct = "zq-test-product";
const std::string kService = std::string(ZQ_TEST_DATA_DIR) + "/update/software-update.py";

// Turns the outcome of an action into a text, so that one comparison covers both success and the
// exact message. Something thrown that is not a std::exception passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// A block that says it holds more bytes than it has: the limit refuses it before reading.
class HugeBlock final : public ZqDataBlock {
 public:
  explicit HugeBlock(uint64_t size) : mSize(size) {}
  // Null on purpose: an updater that touched the data before checking the size would read through
  // a null pointer instead of passing unnoticed.
  void* Data() override { return nullptr; }
  const void* Data() const override { return nullptr; }
  uint64_t Size() const override { return mSize; }

 private:
  uint64_t mSize;
};

// Every file and folder below the folder, with the bytes of each file: what a refused upload
// must leave as it was.
std::string Tree(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  // A missing folder must differ from an empty one, which gives an empty text.
  if (!std::filesystem::exists(folder)) return "(none)";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    lines.push_back(entry.is_directory() ? name + "/" : name + " " + ZqTestTempFolder::ReadFile(entry.path()));
  }
  // Directory iteration has no fixed order; unsorted, two snapshots of the same tree could differ.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

uint64_t FreeBytes(const std::filesystem::path& folder) {
  // A failed statvfs gives 0. Otherwise the free blocks are counted in units of f_frsize, and the
  // cast makes the multiplication 64 bits wide.
  struct statvfs disk {};
  if (statvfs(folder.c_str(), &disk) != 0) return 0;
  return static_cast<uint64_t>(disk.f_bfree) * disk.f_frsize;
}

// Uploads the file in chunks of 64 KiB.
void UploadFile(SoftwareUpdater& updater, const std::filesystem::path& archive, const std::string& name) {
  // Opens the upload and leaves it open: callers look at the staging folder or call
  // FinalizeFileUpload themselves.
  updater.InitFileUpload(name);
  const std::string bytes = ZqTestTempFolder::ReadFile(archive);
  // The last chunk takes what is left: 150000 bytes go out as 65536, 65536 and 18928. An empty
  // file writes no chunk.
  for (size_t offset = 0; offset < bytes.size(); offset += 65536) {
    const size_t size = std::min<size_t>(65536, bytes.size() - offset);
    updater.WriteToFile(ZqHeapDataBlock::CreateByCopyingData(bytes.data() + offset, size));
  }
}

bool ProcessRuns(pid_t pid) {
  // A zombie has ended: only a process that still runs counts.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    // A process that ends while its file is read ("No such process") runs no more.
    return false;
  }
  // For a pid that does not exist the stream fails to open and the text stays empty.
  if (text.empty()) return false;
  // The line reads "pid (name) state ...", and the name may itself hold spaces and parentheses.
  // The last ')' therefore ends the name, and the state letter stands two characters after it: in
  // "42 (a) b) S 1" that is the 'S'.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Gives each test its own folder, a platform that stages inside it, trusted test keys and an
// updater for product kProduct at version 7.2.0. Uploads and the "upgrade_pid" file lie in
// Staging(), while an accepted payload is unpacked beside it as Work() / "echoloom-update".
class SoftwareUpdaterTest : public ::testing::Test {
 protected:
  std::filesystem::path Work() const { return mFolder / "work"; }
  std::filesystem::path Staging() const { return Work() / "temp_staging"; }

  std::filesystem::path Archive(const ZqUpdateArchiveCase& archiveCase) {
    const std::filesystem::path archive = ZqMakeUpdateArchive(archiveCase, mFolder / "archives", kService);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return a path. On failure the caller goes on with an empty one.
    EXPECT_FALSE(archive.empty()) << "the tools could not make " << archiveCase.name;
    return archive;
  }

  void Upload(SoftwareUpdater& updater, const std::filesystem::path& archive, const std::string& name) {
    UploadFile(updater, archive, name);
  }

  std::vector<std::string> StagedFiles() const {
    std::vector<std::string> names;
    // A staging folder that does not exist yet counts as holding no files. The listing covers the
    // top level and does not descend.
    if (!std::filesystem::exists(Staging())) return names;
    for (const auto& entry : std::filesystem::directory_iterator(Staging())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Unpacks a valid payload whose service behaves as told.
  void UnpackService(SoftwareUpdater& updater, const std::string& behaviour) {
    // The default description carries version 99.0.0, newer than the installed 7.2.0, so the
    // plain, non-extended check accepts it. A refusal would throw out of this helper and end the
    // test there.
    ZqUpdateArchiveCase archiveCase{"service-" + behaviour, ZqUpdateDescription(kProduct)};
    archiveCase.serviceBehaviour = behaviour;
    Upload(updater, Archive(archiveCase), "service.zqupdatez");
    updater.FinalizeFileUpload({}, false);
  }

  // Polls "upgrade_pid" until it holds a positive number that differs from `other`. Tests that
  // wrote a pid there themselves pass it as `other`, or the poll could return their own value
  // before the service has replaced it. When the wait runs out, the value read last is returned,
  // so callers check it.
  pid_t WaitForServicePid(pid_t other = 0) const {
    pid_t pid = 0;
    ZqWaitUntil([&] {
      // atol gives 0 for an empty or non-numeric text, which the condition below treats as not
      // written yet.
      pid = static_cast<pid_t>(std::atol(ZqTestTempFolder::ReadFile(Staging() / "upgrade_pid").c_str()));
      return pid > 0 && pid != other;
    });
    return pid;
  }

  void SetUp() override {
    const std::filesystem::path keys = ZqUpdateTrustedKeysFile(mFolder.Path());
    // A fatal failure in SetUp keeps gtest from running the test body, so no test runs with an
    // updater that lacks its keys.
    ASSERT_FALSE(keys.empty()) << "openssl and scripts/update-signing.py make the test keys";
    mUpdater.SetTrustedKeysFile(keys);
  }

  // The order of these members matters, since C++ initializes them from top to bottom: the folder
  // must exist before Work() names a path in it, and the platform must be in force before the
  // updater is built. Destruction runs backwards, so the override ends before its platform goes
  // away.
  ZqTestTempFolder mFolder;
  ZqStagingPlatform mPlatform{*ZqPlatform::GetInstance(), Work()};
  ZqScopedPlatformOverride mOverride{mPlatform};
  // The battery answer is read whenever the updater asks, so a test can change it between two
  // calls.
  SoftwareUpdater mUpdater{kProduct, "7.2.0", [this] { return mBatteryAllows.load(); }};
  std::atomic<bool> mBatteryAllows{true};
};

TEST(SoftwareUpdaterNamesTest, TellsArchivesByTheirEndingAndStatesByTheirText) {
  // The ending is compared case-sensitively and needs its dot. Text from a '?' on is ignored, and
  // the last path component decides, so "a.zqupdatez/b" is no archive although its folder looks
  // like one.
  const std::vector<std::pair<std::string, bool>> names = {
      {"update.zqupdatez", true},  {"a/b/update.zqupdatez", true}, {"update.zqupdatez?v=1", true},
      {"update.ZQUPDATEZ", false}, {"update.zqupdate", false},     {"update.zqupdatez.zip", false},
      {"update", false},           {"zqupdatez", false},           {"a.zqupdatez/b", false},
  };
  for (const auto& [name, archive] : names) EXPECT_EQ(SoftwareUpdater::IsUpgradeArchive(name), archive) << name;
  EXPECT_EQ(SoftwareUpdater::GetDescriptionFromState(SoftwareUpdateState::Idle), "In idle mode.");
  EXPECT_EQ(SoftwareUpdater::GetDescriptionFromState(SoftwareUpdateState::Uploading), "Upload in progress.");
  EXPECT_EQ(SoftwareUpdater::GetDescriptionFromState(SoftwareUpdateState::ServiceStarted), "Upgrade in progress.");
  EXPECT_EQ(SoftwareUpdater::GetDescriptionFromState(SoftwareUpdateState::Upgrading), "Upgrade in progress.");
  // A value outside the enumeration must throw instead of yielding an empty or wrong text.
  EXPECT_EQ(ErrorOf([] { SoftwareUpdater::GetDescriptionFromState(static_cast<SoftwareUpdateState>(7)); }),
            "Unknown upload state");
}

TEST(SoftwareUpdaterDesktopTest, TheDesktopHasNoStagingFolderSoNoUpdate) {
  // No platform override is active here, unlike in the fixture, so the updater asks the desktop's
  // own platform for the staging folder. The battery callback is left empty.
  SoftwareUpdater updater(kProduct, "7.2.0", {});
  EXPECT_EQ(ErrorOf([&] { updater.InitFileUpload("a.zqupdatez"); }), "Unknown directory: 4");
  EXPECT_EQ(ErrorOf([&] { updater.StartUpgradeServer(); }), "Unknown directory: 4");
  // A failed folder lookup must not leave an upload or a service counted as under way.
  EXPECT_EQ(updater.GetState(), SoftwareUpdateState::Idle);
}

// Runs a table of archives through one updater and one work folder, in order. Whatever an accepted
// case has unpacked stays there, so a refused case after it also proves that the staged update
// survives the refusal byte for byte.
TEST_F(SoftwareUpdaterTest, ChecksEachArchiveAndLeavesNoUpload) {
  using Signer = ZqUpdateArchiveCase::Signer;
  struct Case {
    ZqUpdateArchiveCase archive;
    bool extended;
    std::string error;  // empty: the update is unpacked
  };
  // Archive errors carry the prefix "Upload check failed. ", whereas errors from unpacking the
  // payload begin with the text in `untar` below. The prefix thus tells which stage refused.
  const std::string unzipDamaged =
      "Upload check failed. Failed to unzip upgrade file. Did something go wrong during upload to server?";
  const std::string missing = "Upload check failed. The expected files were not found. Is this a valid update archive?";
  const std::string notNewer =
      "Upload check failed. Invalid software version. Only Upgrade of current software version is supported";
  const std::string changed =
      "Upload check failed. The update's signature does not match its description and payload: they were changed "
      "after signing.";
  const std::string untar = "could not untar updatefile: ";
  const std::string onlyFiles = ": only files and folders are unpacked";
  const auto payload = [](const std::string& kind) {
    ZqUpdateArchiveCase archive{"payload-" + kind, ZqUpdateDescription(kProduct)};
    archive.payloadKind = kind;
    return archive;
  };
  const auto signedBy = [](const std::string& name, Signer signer) {
    ZqUpdateArchiveCase archive{name, ZqUpdateDescription(kProduct)};
    archive.signer = signer;
    return archive;
  };
  // The change is applied to entries that already have their signature, so the archive is intact
  // as a zip file but its contents no longer fit what was signed.
  const auto changedAfterSigning = [](const std::string& name,
                                      std::function<void(const std::filesystem::path&)> change) {
    ZqUpdateArchiveCase archive{name, ZqUpdateDescription(kProduct)};
    archive.afterSigning = std::move(change);
    return archive;
  };
  // The flag after each archive is the extended mode. It lets 7.1.0 replace the installed 7.2.0,
  // but still refuses 6.0.598, one step below the minimum 6.0.599. Without it the version must be
  // greater than the installed one, so an equal version is refused too.
  std::vector<Case> cases = {
      {{"valid", ZqUpdateDescription(kProduct)}, false, ""},
      {{"older-extended", ZqUpdateDescription(kProduct, "7.1.0")}, true, ""},
      {{"older", ZqUpdateDescription(kProduct, "7.1.0")}, false, notNewer},
      {{"same", ZqUpdateDescription(kProduct, "7.2.0")}, false, notNewer},
      {{"below-minimum-extended", ZqUpdateDescription(kProduct, "6.0.598")},
       true,
       "Upload check failed. Invalid software version. Only version 6.0.599 or later is supported."},
      {{"other-product", ZqUpdateDescription("another-product")},
       false,
       "Upload check failed. This update is not for this product."},
      {{"other-machine", ZqUpdateDescription(kProduct, "99.0.0", "graylith-imx6")},
       false,
       "Upload check failed. Update is not made for the current system."},
      {{"unknown-machine", ZqUpdateDescription(kProduct, "99.0.0", "Graylith-imx8")},
       false,
       "Unknown OS: Graylith-imx8"},
      {{"blanks",
        [](const std::string& line) {
          // Keeps the 64 digits of the checksum line and rewrites the rest with mixed blanks and a
          // "./" before the name, which must still be accepted. The doubled backslashes put JSON
          // escapes into the description instead of raw control characters.
          return ZqUpdateDescription(kProduct)(line.substr(0, 64) + " \\t ./echoloom-update.tgz\\n");
        }},
       false,
       ""},
      {{"wrong-checksum",
        [](const std::string& line) { return ZqUpdateDescription(kProduct)(std::string(64, '0') + line.substr(64)); }},
       false,
       "Upload check failed. Sha verification failed."},
      {{"no-description", ZqUpdateDescription(kProduct)}, false, missing},
      {{"no-changelog", ZqUpdateDescription(kProduct)}, false, missing},
      {{"no-payload", ZqUpdateDescription(kProduct)}, false, missing},
      {{"top-level", ZqUpdateDescription(kProduct)}, false, missing},
      {{"bad-zip", ZqUpdateDescription(kProduct)}, false, unzipDamaged},
      {{"bad-json", [](const std::string&) { return std::string("{\"version\": "); }}, false, "(a JSON error)"},
      // The signature: present, by a trusted key, over exactly this description and payload.
      {signedBy("p256", Signer::TrustedP256), false, ""},
      {signedBy("unsigned", Signer::Nobody), false, "Upload check failed. The update is not signed."},
      {signedBy("stranger", Signer::Stranger), false,
       "Upload check failed. The update is signed by a key that this unit does not trust."},
      {changedAfterSigning("payload-changed",
                           [](const std::filesystem::path& entries) {
                             // Builds a well-formed payload with the expected path inside. Its
                             // checksum in the description is now wrong as well, yet the expected
                             // error is the signature's, so the signature is checked before the
                             // checksum.
                             std::filesystem::create_directories(entries / "other" / "echoloom-update");
                             ZqTestTempFolder::WriteFile(entries / "other" / "echoloom-update" / "software-update.py",
                                                         "print('not the signed service')\n");
                             zqtest::Run("tar czf " + zqtest::Quoted((entries / "echoloom-update.tgz").string()) +
                                         " -C " + zqtest::Quoted((entries / "other").string()) + " echoloom-update");
                           }),
       false, changed},
      {changedAfterSigning("description-changed",
                           [](const std::filesystem::path& entries) {
                             std::string text = ZqTestTempFolder::ReadFile(entries / "update.json");
                             // 99.0.1 is still newer than 7.2.0, so the version check has nothing
                             // to object to and the signature has to catch the change. Were the
                             // version text not found, replace would throw instead of leaving the
                             // description as it was.
                             text.replace(text.find("99.0.0"), 6, "99.0.1");
                             ZqTestTempFolder::WriteFile(entries / "update.json", text);
                           }),
       false, changed},
      {changedAfterSigning("signature-damaged",
                           [](const std::filesystem::path& entries) {
                             // The key is too short and the signature line is missing, so this
                             // text fails on its form and not on a comparison.
                             ZqTestTempFolder::WriteFile(entries / "update.sig", "zq-update-signature 1\nkey 00\n");
                           }),
       false, "Upload check failed. The update's signature cannot be read."},
      // The payload's members, read before any is written.
      {payload("symlink"), false, untar + "\"echoloom-update/link\" is a symbolic link" + onlyFiles},
      {payload("hardlink"), false, untar + "\"echoloom-update/hard\" is a hard link" + onlyFiles},
      {payload("device"), false, untar + "\"echoloom-update/null\" is a character device" + onlyFiles},
      {payload("fifo"), false, untar + "\"echoloom-update/pipe\" is a FIFO" + onlyFiles},
      {payload("absolute"), false, untar + "\"/echoloom-update/absolute\" is an absolute path"},
      {payload("dotdot"), false, untar + "\"echoloom-update/../escaped\" climbs out of its folder (\"..\")"},
      {payload("outside"), false, untar + "\"other/file\" lies outside the folder \"echoloom-update\""},
      {payload("many"), false, untar + "the archive holds more than 10 members"},
      {payload("noservice"), false, untar + "the payload holds no echoloom-update/software-update.py"},
      {payload("truncated"), false, untar + "the archive ends inside its gzip data"},
      {payload("pax"), false, ""},
  };
  // These numbers are positions in the table above, from "no-description" at 10 to "bad-zip" at
  // 14. Adding or removing a case before them means adjusting them here.
  cases[10].archive.withDescription = false;
  cases[11].archive.withChangeLog = false;
  cases[12].archive.withPayload = false;
  // Puts the entries at the top of the zip instead of in its "update" folder, which counts as
  // files not found.
  cases[13].archive.inFolder = false;
  cases[14].archive.rawBytes = "PK\3\4 this is no zip archive";
  // The last value caps the payload at 10 members, so the "many" case needs few files to exceed
  // it. The size limit and the reserve keep their normal values.
  mUpdater.SetLimitsForTesting(
      {SoftwareUpdater::kSizeLimit, std::chrono::milliseconds(1000), SoftwareUpdater::kReserveBytes, 10});
  std::filesystem::create_directories(Staging());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.name);
    const std::filesystem::path archive = Archive(c.archive);
    // Taken after the archive is made and before the upload begins. Archives are built outside
    // Work(), so making one does not disturb the comparison.
    const std::string before = Tree(Work());
    Upload(mUpdater, archive, "folder/" + c.archive.name + ".zqupdatez");
    EXPECT_EQ(StagedFiles(), std::vector<std::string>{c.archive.name + ".zqupdatez"}) << "the last component only";
    std::vector<std::pair<double, std::string>> progress;
    const std::string error = ErrorOf([&] {
      mUpdater.FinalizeFileUpload(
          [&](double fraction, const std::string& text) { progress.emplace_back(fraction, text); }, c.extended);
    });
    EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
    EXPECT_EQ(StagedFiles(), std::vector<std::string>{}) << "the upload is deleted";
    // The wording comes from the JSON parser, so the test asks for an error without fixing its
    // text.
    if (c.error == "(a JSON error)") {
      EXPECT_NE(error, "(no error)");
    } else {
      EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
    }
    // The checks after this block describe an unpacked update and its progress, and apply to
    // accepted cases alone.
    if (!c.error.empty()) {
      EXPECT_EQ(Tree(Work()), before) << "a refused upload leaves the staged update as it was";
      continue;
    }
    EXPECT_TRUE(std::filesystem::exists(Work() / "echoloom-update" / "software-update.py"));
    EXPECT_EQ(std::filesystem::exists(Work() / "echoloom-update" / "payload-pax"), c.archive.payloadKind == "pax")
        << "the new update replaces the one staged before it";
    EXPECT_FALSE(std::filesystem::exists(Work() / "echoloom-update.tgz")) << "the payload is deleted once unpacked";
    // Fatal, because the lines below index into the list. They count from both ends, so checksum
    // progress reported between the second and the last but one entry would not disturb them.
    ASSERT_GE(progress.size(), 4u) << "a payload below 1 MiB gives no checksum progress";
    EXPECT_EQ(progress.front(), std::make_pair(0.0, std::string("Parsing update archive")));
    EXPECT_EQ(progress[1], std::make_pair(0.2, std::string("Reading update description")));
    EXPECT_EQ(progress[progress.size() - 2], std::make_pair(0.7, std::string("Validating update")));
    EXPECT_EQ(progress.back(), std::make_pair(0.9, std::string("Deleting old files")));
  }
}

// The trusted keys' file: missing, or holding only keys that cannot check an update (a private
// key, an RSA key), the signed update is refused; the log names the file and each key left out.
TEST_F(SoftwareUpdaterTest, RefusesEveryUpdateWithoutAUsableTrustedKey) {
  const std::filesystem::path archive = Archive({"signed", ZqUpdateDescription(kProduct)});
  const std::filesystem::path keys = mFolder / "keys.pem";
  const std::filesystem::path signing = ZqUpdateSigningKeys(mFolder.Path());
  // Makes an RSA pair and then extracts its public half. The small size keeps generation quick;
  // the expected log entry refuses the key for its kind.
  ASSERT_EQ(zqtest::Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " +
                        zqtest::Quoted((mFolder / "rsa.key").string()) + " && openssl pkey -pubout -in " +
                        zqtest::Quoted((mFolder / "rsa.key").string()) + " -out " +
                        zqtest::Quoted((mFolder / "rsa.pem").string()))
                .exitCode,
            0);
  // All four cases end in this same error, so the log line is what tells them apart.
  const std::string none = "Upload check failed. No key to check the update's signature is installed on this unit.";
  struct Case {
    std::string what;
    std::string keysText;  // "(missing)": no file
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"no file", "(missing)", "the trusted keys cannot be read from " + keys.string()},
      {"a private key", ZqTestTempFolder::ReadFile(signing / "trusted.key"),
       keys.string() + ": block 1: a private key (only public keys are read): not used"},
      {"an RSA key", ZqTestTempFolder::ReadFile(mFolder / "rsa.pem"),
       keys.string() + ": block 1: an RSA key: not used"},
      {"no PEM", "these are no keys\n", "no key in " + keys.string() + " checks update signatures"},
  };
  // The path is set once, before the file exists, and the loop then rewrites the file. The
  // expected log lines therefore depend on the keys being read when an update is checked, not when
  // the path is set.
  mUpdater.SetTrustedKeysFile(keys);
  EXPECT_EQ(mUpdater.GetTrustedKeysFile(), keys);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Does nothing when the file is absent, and clears the keys of the case before.
    std::filesystem::remove(keys);
    if (c.keysText != "(missing)") ZqTestTempFolder::WriteFile(keys, c.keysText);
    // A fresh capture for each case, so the count of 1 below cannot include an earlier case's
    // line.
    ZqLogCapture log;
    Upload(mUpdater, archive, "signed.zqupdatez");
    // Extended mode is on here: it relaxes the version rule, not the need for a trusted key.
    EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, true); }), none);
    EXPECT_EQ(log.Count(c.logged), 1u);
    EXPECT_FALSE(std::filesystem::exists(Work() / "echoloom-update"));
  }
  // A trusted key after one of another kind counts.
  ZqTestTempFolder::WriteFile(
      keys, ZqTestTempFolder::ReadFile(mFolder / "rsa.pem") + ZqTestTempFolder::ReadFile(signing / "trusted.pem"));
  Upload(mUpdater, archive, "signed.zqupdatez");
  EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }), "(no error)");
  // An empty path brings back the default file in the platform's resources folder.
  mUpdater.SetTrustedKeysFile({});
  EXPECT_EQ(mUpdater.GetTrustedKeysFile(),
            ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) / "SoftwareUpdateKeys.pem");
}

// A gzip bomb of a few KB, signed and with its checksum right, whose payload unpacks to 600 MB of
// zeros, on a disk of 200 MB: refused at the member's header, before a byte of it is written, and
// the disk keeps its free space.
TEST(SoftwareUpdaterSmallDiskTest, RefusesAGzipBombBeforeTheDiskFills) {
  ZqTestTempFolder folder;
  // The disk holds 200 << 20 = 209715200 bytes, while the payload declares 600 * 1048576 =
  // 629145600, three times as much. The archives are made in the ordinary folder, so they take no
  // space on the small disk.
  const auto skipped = ZqRunOnSmallDisk(200 << 20, [&folder](const std::filesystem::path& disk) {
    ZqUpdateArchiveCase bombCase{"bomb", ZqUpdateDescription(kProduct)};
    bombCase.payloadKind = "bomb";
    const std::filesystem::path bomb = ZqMakeUpdateArchive(bombCase, folder / "archives", kService);
    ASSERT_FALSE(bomb.empty());
    // Far below the upload limit, so the size of the upload cannot be what refuses the archive.
    EXPECT_LT(std::filesystem::file_size(bomb), 8192u);
    // This test has no fixture, so it sets up its own platform. Staging and unpacking both happen
    // on the small disk.
    ZqStagingPlatform platform(*ZqPlatform::GetInstance(), disk / "work");
    ZqScopedPlatformOverride active(platform);
    SoftwareUpdater updater(kProduct, "7.2.0", {});
    updater.SetTrustedKeysFile(ZqUpdateTrustedKeysFile(folder.Path()));
    std::filesystem::create_directories(disk / "work" / "temp_staging");
    // Measured once the folders exist and before the upload, so the later equality also requires
    // that the uploaded archive is gone.
    const uint64_t free = FreeBytes(disk);
    UploadFile(updater, bomb, "bomb.zqupdatez");
    const std::string error = ErrorOf([&] { updater.FinalizeFileUpload({}, false); });
    // rfind from position 0 tests for a prefix. The number after "the limit of" is left open; the
    // failure output shows the whole message.
    EXPECT_EQ(error.rfind("could not untar updatefile: unpacking \"echoloom-update/zeros\" (629145600 bytes) passes "
                          "the limit of ",
                          0),
              0u)
        << error;
    EXPECT_EQ(FreeBytes(disk), free);
    EXPECT_EQ(Tree(disk / "work"), "temp_staging/\n") << "nothing partial is left";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(SoftwareUpdaterTest, TheToolsListWhatTheUpdaterExpects) {
  const std::filesystem::path archive = Archive({"listed", ZqUpdateDescription(kProduct)});
  // Reads the archive with the ordinary tools and without the updater, which separates a mistake
  // in the archive helper from one in the updater.
  const std::string listing = zqtest::Run("unzip -l " + zqtest::Quoted(archive.string())).output;
  for (const char* entry : {"update/update.json", "update/ChangeLog.txt", "update/echoloom-update.tgz"}) {
    EXPECT_NE(listing.find(entry), std::string::npos) << listing;
  }
  // Streams the inner tar out of the zip and lists it, without writing either to disk.
  const std::string payload =
      zqtest::Run("unzip -p " + zqtest::Quoted(archive.string()) + " update/echoloom-update.tgz | tar tzf -").output;
  EXPECT_NE(payload.find("echoloom-update/software-update.py"), std::string::npos) << payload;
}

TEST_F(SoftwareUpdaterTest, RefusesUploadsAndChecksAtTheWrongTime) {
  // The battery forbids updates from the start, yet the next errors concern state and file name,
  // and an upload can even be opened below. The battery is judged in FinalizeFileUpload.
  mBatteryAllows = false;
  EXPECT_EQ(ErrorOf([&] { mUpdater.WriteToFile(ZqHeapDataBlock::CreateFromString("x")); }),
            "Cannot upload data. Upload was never initialized.");
  EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }),
            "Cannot finalize upload. Upload was never initialized.");
  EXPECT_EQ(ErrorOf([&] { mUpdater.StartUpgrade(); }), "Cannot start upgrade. Invalid state.");
  EXPECT_EQ(ErrorOf([&] { mUpdater.InitFileUpload("update.ZQUPDATEZ"); }),
            "Cannot initiate file upload. Invalid file name.");

  std::filesystem::create_directories(Staging());
  ZqTestTempFolder::WriteFile(Staging() / "older.zqupdatez", "older");
  // Stands for the pid file of an earlier service. Clearing older uploads must spare it, since
  // StartUpgradeServer looks there for a service to stop.
  ZqTestTempFolder::WriteFile(Staging() / "upgrade_pid", "0\n");
  mUpdater.InitFileUpload("update.zqupdatez");
  EXPECT_EQ(StagedFiles(), (std::vector<std::string>{"update.zqupdatez", "upgrade_pid"})) << "older uploads go";
  EXPECT_EQ(ErrorOf([&] { mUpdater.InitFileUpload("update.zqupdatez"); }),
            "Cannot initiate file upload. Upload in progress.");
  // The refused second InitFileUpload has not closed the first upload, so the state still forbids
  // starting the service, and the next call reaches the battery check.
  EXPECT_EQ(ErrorOf([&] { mUpdater.StartUpgradeServer(); }), "Cannot start upgrade server. Invalid state.");
  EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }),
            "Upload check failed. Battery level is not high enough for upgrade, please charge the device or run "
            "with power cable inserted. (> 50% on battery and > 5% on charger)");
  // A refusal for the battery deletes the upload like the other refusals do; that is why
  // InitFileUpload works again below.
  EXPECT_EQ(StagedFiles(), std::vector<std::string>{"upgrade_pid"});
  mBatteryAllows = true;

  // No chunk follows, so the archive stays empty. That gets a message of its own, different from
  // the one for a damaged zip.
  mUpdater.InitFileUpload("empty.zqupdatez");
  EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }),
            "Upload check failed. Failed to unzip upgrade file. Was the upgrade file uploaded to server?");
  // A start that fails must leave the updater idle, as the next line checks, or no further upload
  // could begin.
  EXPECT_EQ(ErrorOf([&] { mUpdater.StartUpgradeServer(); }), "could not start upgrade server") << "nothing is unpacked";
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
}

TEST_F(SoftwareUpdaterTest, AcceptsUploadsUpToTheLimitAndDeletesOneBeyondIt) {
  mUpdater.InitFileUpload("huge.zqupdatez");
  // One byte past the real limit, declared by the block instead of allocated, so the test needs no
  // gigabyte of memory or disk.
  EXPECT_EQ(ErrorOf([&] { mUpdater.WriteToFile(std::make_shared<HugeBlock>(SoftwareUpdater::kSizeLimit + 1)); }),
            "Error in upload. Accumulated size of upload exceeds max limit of 1 GB. Uploaded file will be deleted.");
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
  EXPECT_EQ(StagedFiles(), std::vector<std::string>{});

  // 1000 bytes against 10^9 bytes per GB gives the "1e-06 GB" in the message below.
  mUpdater.SetLimitsForTesting({1000, std::chrono::milliseconds(1000)});
  mUpdater.InitFileUpload("limit.zqupdatez");
  // 600 + 400 reaches 1000 exactly, and the empty block adds nothing, so the upload goes on. One
  // byte more makes 1001 and is refused.
  mUpdater.WriteToFile(ZqHeapDataBlock::CreateFromString(std::string(600, 'a')));
  mUpdater.WriteToFile(ZqHeapDataBlock::CreateFromString(std::string(400, 'b')));
  mUpdater.WriteToFile(ZqHeapDataBlock::CreateFromString(""));
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Uploading) << "exactly the limit is accepted";
  EXPECT_EQ(
      ErrorOf([&] { mUpdater.WriteToFile(ZqHeapDataBlock::CreateFromString("c")); }),
      "Error in upload. Accumulated size of upload exceeds max limit of 1e-06 GB. Uploaded file will be deleted.");
  EXPECT_EQ(StagedFiles(), std::vector<std::string>{});
  // Crossing the limit ends the upload, so finalizing afterwards is reported as one that was never
  // begun.
  EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }),
            "Cannot finalize upload. Upload was never initialized.");
  mUpdater.InitFileUpload("again.zqupdatez");
  EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Uploading);
}

// The process id in "upgrade_pid" is signalled only when it names the update service of this
// staging folder: no other process is ever sent SIGTERM.
TEST_F(SoftwareUpdaterTest, SignalsOnlyItsOwnUpdateService) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  UnpackService(mUpdater, "silent");
  // A process of this user that is no update service, as a reused pid or a forged file names.
  const pid_t bystander = fork();
  ASSERT_GE(bystander, 0);
  if (bystander == 0) {
    execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    // Reached when execl fails. _exit leaves without running the exit handlers and buffered output
    // that the child inherited from the test program.
    _exit(127);
  }
  // Until exec is done the child still shows the test's own command line. Waiting makes sure that
  // the cases below meet a process that is plainly sleep.
  ZqWaitUntil([&] {
    // While the child execs, reading its command line may fail ("No such process").
    try {
      return ZqTestTempFolder::ReadFile("/proc/" + std::to_string(bystander) + "/cmdline").find("sleep") !=
             std::string::npos;
    } catch (const std::exception&) {
      return false;
    }
  });
  struct Case {
    std::string pidFile;
    std::string logged;
  };
  // 0 and -12 would make kill address whole process groups, so they are refused as numbers.
  // 99999999999 does not fit a 32-bit pid and must be reported in full, not cut down to some other
  // process. 1, the test itself and the bystander do exist, and are refused because of what they
  // are.
  const std::vector<Case> cases = {
      {"0\n", "Failed to kill upgrade process: Invalid pid 0"},
      {"-12", "Failed to kill upgrade process: Invalid pid -12"},
      {"1", "Failed to kill upgrade process: process 1 is not the update service"},
      {std::to_string(getpid()), "is not the update service"},
      {std::to_string(bystander) + "\n", "is not the update service"},
      {"99999999", "Failed to kill upgrade process: process 99999999 is not the update service"},
      {"99999999999", "Failed to kill upgrade process: Invalid pid 99999999999"},
      {"forged", "Failed to kill upgrade process: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pidFile);
    // Replaces the pid that the previous round's service left in the file.
    ZqTestTempFolder::WriteFile(Staging() / "upgrade_pid", c.pidFile);
    ZqLogCapture log;
    mUpdater.StartUpgradeServer();
    EXPECT_EQ(log.CountAt(1, c.logged), 1u);
    EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::ServiceStarted) << "the service starts anyway";
    // The pid is narrowed here just as WaitForServicePid narrows what it reads, so the two compare
    // equal. With a 32-bit pid_t, 99999999999 becomes 1215752191, a positive number that would
    // otherwise be taken for the service.
    const pid_t service = WaitForServicePid(static_cast<pid_t>(std::atoll(c.pidFile.c_str())));
    ASSERT_GT(service, 0);
    EXPECT_TRUE(SoftwareUpdater::IsUpdateServiceProcess(service, Staging()));
    // The same process asked about with another staging folder: being an update service is not
    // enough, it must belong to this folder.
    EXPECT_FALSE(SoftwareUpdater::IsUpdateServiceProcess(service, Staging() / "other"));
    // Its own session, started directly by this process (no shell between them).
    const std::string ps = zqtest::Run("ps -o sid=,ppid= -p " + std::to_string(service)).output;
    std::istringstream fields(ps);
    pid_t session = 0;
    pid_t parent = 0;
    fields >> session >> parent;
    // A process whose session id equals its own pid leads that session.
    EXPECT_EQ(session, service) << ps;
    EXPECT_EQ(parent, getpid()) << ps;
    mUpdater.Abort();
    // The service needs a moment to end after the signal. ProcessRuns counts a zombie as ended, so
    // the wait does not depend on when the child is reaped.
    EXPECT_TRUE(ZqWaitUntil([&] { return !ProcessRuns(service); })) << "Abort ends the service";
    // Neither the bystander nor the parent of the test may have been hit, whichever pid the file
    // named.
    EXPECT_TRUE(ProcessRuns(bystander));
    EXPECT_TRUE(ProcessRuns(getppid()));
  }
  // Killed and then waited for, so that no zombie stays behind.
  kill(bystander, SIGKILL);
  waitpid(bystander, nullptr, 0);
}

TEST_F(SoftwareUpdaterTest, TellsTheServiceToBeginInAPrivateNetwork) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  // The service listens on a fixed port. In a network of its own it cannot collide with another
  // program or a parallel test.
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork&) {
    // The service is a Python program: under load it may take more than a few retries of 20 ms
    // to listen, so the ten retries span 5 s here.
    mUpdater.SetLimitsForTesting({SoftwareUpdater::kSizeLimit, std::chrono::milliseconds(500)});
    UnpackService(mUpdater, "listen");
    // A refused upload after it leaves it staged and startable.
    ZqUpdateArchiveCase unsignedCase{"unsigned", ZqUpdateDescription(kProduct)};
    unsignedCase.signer = ZqUpdateArchiveCase::Signer::Nobody;
    Upload(mUpdater, Archive(unsignedCase), "unsigned.zqupdatez");
    EXPECT_EQ(ErrorOf([&] { mUpdater.FinalizeFileUpload({}, false); }),
              "Upload check failed. The update is not signed.");
    // The order is fixed: StartUpgradeServer launches the service and moves to ServiceStarted, and
    // StartUpgrade, which refuses to run from Idle, connects to it and tells it to begin.
    mUpdater.StartUpgradeServer();
    mUpdater.StartUpgrade();
    // The service writes this record in its own process, so the file may appear later than
    // StartUpgrade returns.
    EXPECT_TRUE(ZqWaitUntil([&] { return std::filesystem::exists(Staging() / "service-record"); }));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(Staging() / "service-record"), "OK start upgrade /\n");
    EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Upgrading);
    // Once the upgrade has begun, neither a new upload nor a second start is taken.
    EXPECT_EQ(ErrorOf([&] { mUpdater.InitFileUpload("next.zqupdatez"); }),
              "Cannot initiate file upload. Upgrade in progress.");
    EXPECT_EQ(ErrorOf([&] { mUpdater.StartUpgrade(); }), "Cannot start upgrade. Invalid state.");
  });
  // Stands outside the lambda because GTEST_SKIP returns from the function it is in; inside, it
  // would leave the lambda alone.
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(SoftwareUpdaterTest, RetriesALateServiceOnceASecond) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork&) {
    UnpackService(mUpdater, "late");
    // After the second failed attempt the service is told to listen; under load it may take it
    // more than the eight retries of 20 ms that are left, so they span 4 s here.
    mUpdater.SetLimitsForTesting({SoftwareUpdater::kSizeLimit, std::chrono::milliseconds(500)});
    mUpdater.StartUpgradeServer();
    // In place before the start begins, so the first failed attempt is counted as well.
    ZqLogCapture log;
    // StartUpgrade blocks while it retries, so it runs on a thread of its own and leaves this one
    // free to watch the log and release the service.
    auto started = std::async(std::launch::async, [&] { mUpdater.StartUpgrade(); });
    EXPECT_TRUE(ZqWaitUntil([&] { return log.Count("Failed to connect to upgrade server. Reason: ") >= 2; }));
    // Creating this file is the sign for the service to listen. Two failures are already logged by
    // then, so the connection has to come from a retry.
    ZqTestTempFolder::WriteFile(Staging() / "go", "");
    // get() waits for the thread and rethrows what StartUpgrade threw, so giving up would show
    // here.
    EXPECT_NO_THROW(started.get());
    // The text says one second whatever delay is set, here 500 ms.
    EXPECT_LE(log.Count("Retrying in 1 second(s)..."), 10u);
    EXPECT_TRUE(ZqWaitUntil([&] { return std::filesystem::exists(Staging() / "service-record"); }));
    EXPECT_EQ(ZqTestTempFolder::ReadFile(Staging() / "service-record"), "OK start upgrade /\n");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST_F(SoftwareUpdaterTest, GivesUpOnASilentServiceAfterTenRetriesAndStopsIt) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  const auto skipped = ZqRunInPrivateNetwork({}, [this](ZqPrivateNetwork&) {
    UnpackService(mUpdater, "silent");
    // Nothing will answer, so short pauses do: ten of 5 ms add up to about 50 ms.
    mUpdater.SetLimitsForTesting({SoftwareUpdater::kSizeLimit, std::chrono::milliseconds(5)});
    mUpdater.StartUpgradeServer();
    // Read before StartUpgrade, which is expected to stop the service when it gives up; the pid is
    // needed afterwards to see that it has ended.
    const pid_t service = WaitForServicePid();
    ZqLogCapture log;
    const std::string error = ErrorOf([&] { mUpdater.StartUpgrade(); });
    EXPECT_NE(error, "(no error)");
    // Ten retries follow the first attempt, which makes eleven failures. The last one is thrown
    // instead of logged with a retry, and its text must equal the reason given in the ten log
    // lines.
    EXPECT_EQ(log.Count("Failed to connect to upgrade server. Reason: " + error + ". Retrying in 1 second(s)..."), 10u);
    // Giving up returns the updater to idle, from where a new upload or another start is possible.
    EXPECT_EQ(mUpdater.GetState(), SoftwareUpdateState::Idle);
    EXPECT_TRUE(ZqWaitUntil([&] { return !ProcessRuns(service); })) << "the service is stopped";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
