// The encryption commands on the recording manager, with the demo simulated array published as a
// live source, recording into a folder of the test.
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <modules/storage/EncryptionApi.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "modules/storage/DemoRecordingManagerFixture.h"
#include "recordingmanager/RecordingControlTestSupport.h"
#include "storage/location/LocationTestSupport.h"
#include "storage/recording/CachedKeyPairs.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace encryption_api_test {

namespace {

// The demo's video stream stays; no test here looks at its pictures: small ones.
using DemoSource = rectest::DemoSourceWithSmallPictures;
using rectest::ListedLiveSources;

// Drives the key pair commands through the client API and judges them by the recordings made
// afterwards: a file is encrypted if it opens with the password and fails without it. The fixture
// registers the commands and starts the manager, Result() boils a reply down to one string, and
// Record() yields a finished file. Demo time only moves forward within a test, so successive
// recordings pass increasing times.
const std::string kPassword = "correct horse battery";

class EncryptionApiTest : public apitest::DemoRecordingManagerFixture {
 protected:
  // A skip in the base SetUp only returns from that function, hence the check before mManager is
  // used.
  void SetUp() override {
    DemoRecordingManagerFixture::SetUp();
    if (IsSkipped()) return;
    Api::EncryptionApi::RegisterCommands(Api::CommandCategory("Encryption"), mApi, mManager);
    mManager->Start(mLive);
  }
  ZqKeyValueList Run(ZqKeyValueList message) { return mReplies.Run(message); }
  // Folds both kinds of outcome into one string. A command that ran gives its result word, even
  // for a refusal such as "InvalidPassword"; one that failed to run gives "error: " and the
  // message.
  std::string Result(ZqKeyValueList message) {
    const ZqKeyValueList reply = Run(std::move(message));
    if (!reply.Get("ok").GetBoolean()) return "error: " + reply.Get("error").GetString();
    return reply.Get("data").GetKeyValueList().Get("result").GetString();
  }
  bool HasKeyPair() {
    return Run(ZqKeyValueList{{"command", "HasRsaKeyPair"}})
        .Get("data")
        .GetKeyValueList()
        .Get("hasRsaKeyPair")
        .GetBoolean();
  }
  static ZqKeyValueList Generate(const std::string& password) {
    return ZqKeyValueList{{"command", "GenerateRsaKeyPair"}, {"password", password}};
  }
  // Records the demo for a few seconds and returns the file.
  std::string Record(double from) {
    mManager->GetManualRecordingManager()->StartManualRecording("demo-array");
    // Blocks are published only once the source is in the recording state, so that they fall
    // inside the recording.
    EXPECT_TRUE(
        ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
    // Six units of demo time per recording: Record(0.0) publishes up to 6.0 and Record(10.0) up to
    // 16.0.
    mDemo->PublishUntil(from + 6.0);
    // Counted before the stop, because the closing callback may add the new path at any time after
    // it. With one earlier file, the wait ends at two, and back() is the new one.
    const size_t before = Paths().size();
    mManager->GetManualRecordingManager()->StopManualRecording("demo-array");
    EXPECT_TRUE(ZqWaitUntil([&] { return Paths().size() == before + 1; }));
    return Paths().back();
  }
};

TEST_F(EncryptionApiTest, AKeyPairEncryptsNewRecordingsUntilItIsDeleted) {
  ZQ_REQUIRE_RECORDING_CHECKER();
  // Has to stay in scope for the Generate calls below, which take their key pairs through it.
  RecordingManagerTasks::ScopedKeyPairGeneratorOverride cached(rectest::GenerateKeyPairFromCache);
  EXPECT_FALSE(HasKeyPair());
  // "short" has 5 characters, below the minimum of 8 in the pattern checked at the end of this
  // test.
  EXPECT_EQ(Result(Generate("short")), "InvalidPassword");
  EXPECT_EQ(Result(Generate(kPassword)), "Success");
  EXPECT_TRUE(HasKeyPair());

  const std::string encrypted = Record(0.0);
  EXPECT_FALSE(rectest::ReadIdentifiers(encrypted, kPassword).empty());
  // The failures without a password and with a wrong one are what show the file is encrypted; a
  // plain file opens without any, as the second recording below does.
  EXPECT_ANY_THROW(rectest::ReadIdentifiers(encrypted));
  EXPECT_EQ(rectest::RunChecker(encrypted, kPassword).exitCode, 0);
  EXPECT_NE(rectest::RunChecker(encrypted, "wrong password").exitCode, 0);

  // While a source records, the key pair stays as it is.
  mManager->GetManualRecordingManager()->StartManualRecording("demo-array");
  // The refusals below depend on a recording that is really running; without this wait the delete
  // could come too early and succeed.
  ASSERT_TRUE(ZqWaitUntil([&] { return mManager->IsAnySourceInRecordingState(StorageRecordingStatus::Recording()); }));
  EXPECT_EQ(Result(ZqKeyValueList{{"command", "DeleteRsaKeyPair"}}), "CancelledDueToRunningRecording");
  EXPECT_EQ(Result(Generate(kPassword + "2")), "CancelledDueToRunningRecording");
  mDemo->PublishUntil(8.0);
  mManager->GetManualRecordingManager()->StopManualRecording("demo-array");
  EXPECT_TRUE(HasKeyPair());

  // Succeeds with no wait in between, so the recording must no longer count as running once
  // StopManualRecording returns.
  EXPECT_EQ(Result(ZqKeyValueList{{"command", "DeleteRsaKeyPair"}}), "Success");
  EXPECT_FALSE(HasKeyPair());
  const std::string plain = Record(10.0);
  EXPECT_FALSE(rectest::ReadIdentifiers(plain).empty());
  // The pattern takes 8 to 64 characters, none of them a single or double quote.
  EXPECT_EQ(Run(ZqKeyValueList{{"command", "GetPasswordValidationRegex"}}).Get("data").GetKeyValueList(),
            ZqKeyValueList("regex", ZqValue("^[^'\"]{8,64}$")));
}

TEST_F(EncryptionApiTest, AKeyPairThatCannotBeMadeIsAnErrorAndLeavesRecordingPlain) {
  // The generator's exception must not escape the API: its text comes back in an error reply,
  // after the name of the command.
  RecordingManagerTasks::ScopedKeyPairGeneratorOverride failing(
      [](const ZqCryptoUtils::RsaKeyPairOptions&) { throw std::runtime_error("Error generating RSA key pair"); });
  EXPECT_EQ(Result(Generate(kPassword)),
            "error: Error running command GenerateRsaKeyPair: Error generating RSA key pair");
  EXPECT_FALSE(HasKeyPair());
  // Reading without a password proves that the failed attempt left no encryption switched on.
  EXPECT_FALSE(rectest::ReadIdentifiers(Record(0.0)).empty());
}

TEST_F(EncryptionApiTest, OnceTheManagerIsGoneTheCommandsSaySo) {
  // The manager is stopped and the callback disconnected before the fixture's pointer is dropped.
  // The "not found" answers that follow require that the registered commands do not keep the
  // manager alive.
  mManager->Stop();
  mClosed = ZqScopedConnection();
  mManager.reset();
  EXPECT_EQ(Result(Generate(kPassword)),
            "error: Error running command GenerateRsaKeyPair: Recording manager not found, unable to safely enable "
            "encryption");
  EXPECT_EQ(Run(ZqKeyValueList{{"command", "HasRsaKeyPair"}}).Get("error").GetString(),
            "Error running command HasRsaKeyPair: Recording manager not found, unable to safely check if RSA key pair "
            "exists");
  // The pattern does not depend on a manager, so this command still answers.
  EXPECT_TRUE(Run(ZqKeyValueList{{"command", "GetPasswordValidationRegex"}}).Get("ok").GetBoolean());
  EXPECT_THROW(Api::EncryptionApi::RegisterCommands(Api::CommandCategory("Encryption"), mApi, nullptr),
               std::runtime_error);
}

}  // namespace

}  // namespace encryption_api_test
