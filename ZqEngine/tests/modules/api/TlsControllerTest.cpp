// The TLS certificate controller with the default and the user-provided pair, its signing
// requests checked by openssl req and signed by a test authority with openssl x509.
#include <modules/api/TlsController.h>

#include <zqf/platform/ZqPlatform.h>

#include "network/server/ZqTestTlsChain.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Works on files in temporary folders only: HOME and the XDG folders are redirected before the
// controller member is built, because members are initialised in the order they are declared. What
// the controller signals is collected in a list, so a test can check both that a step signalled
// and that it did not.
class TlsControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("openssl");
    mChain = std::make_unique<zqtest::TestTlsChain>(mFolder.Path() / "tls");
    // An empty optional is recorded like a full one, which lets a test tell a reset from no
    // signal.
    mConnection = ZqScopedConnection(ZqConnection(mController.GetUpdatedSettingsSignal().connect(
        [this](std::optional<TlsController::CertificateAndKey> material) { mSignalled.push_back(material); })));
  }
  // Each temporary stream closes at the end of its statement, so both files are complete on disk
  // before the controller looks for them.
  void WriteDefaultPair() {
    std::filesystem::create_directories(mHome.Path() / ".certs");
    std::ofstream(mHome.Path() / ".certs" / "haltvane_api.crt") << mChain->Chain();
    std::ofstream(mHome.Path() / ".certs" / "haltvane_api.key") << mChain->Key();
  }
  // The certificate the test authority signs for the request.
  std::string Sign(const std::string& request) {
    std::ofstream(mChain->Folder() / "request.csr") << request;
    // The file names are relative to the chain's folder, where the request was just written.
    // openssl x509 does not take extensions over from a request by default, so they come from
    // server.ext.
    mChain->Run(
        "openssl x509 -req -in request.csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial "
        "-days 2 -extfile server.ext -out signed.pem");
    return mChain->Read("signed.pem");
  }
  // stat prints the octal mode and a line break, so a file for its owner only gives "600\n". The
  // path goes into the command unquoted and must hold no spaces.
  std::string Mode(const std::filesystem::path& path) { return zqtest::Run("stat -c %a " + path.string()).output; }

  ZqScopedXdgFolders mXdg;
  ZqTestTempFolder mHome;
  ZqScopedEnvironment mHomeVariable{"HOME", mHome.Path().string()};
  ZqTestTempFolder mFolder;
  std::unique_ptr<zqtest::TestTlsChain> mChain;
  TlsController mController;
  std::vector<std::optional<TlsController::CertificateAndKey>> mSignalled;
  // Declared last and so destroyed first: the slot is disconnected while the list it writes to
  // still exists.
  ZqScopedConnection mConnection;
};

TEST_F(TlsControllerTest, UsesTheDefaultPairWhenNoUserPairIsComplete) {
  EXPECT_FALSE(mController.HasSslCertificateAndKey());
  EXPECT_EQ(ZqThrownText([&] { mController.GetSslCertificateAndKey(); }),
            "runtime_error: SSL certificate and key was not found.");
  WriteDefaultPair();
  // A user certificate without its key does not count.
  std::filesystem::create_directories(TlsController::UserCertificatePath().parent_path());
  // The user certificate is from another chain than the default one, so the comparison with the
  // default pair below would fail if the controller picked it up.
  std::ofstream(TlsController::UserCertificatePath()) << mChain->OtherChain();
  EXPECT_TRUE(mController.HasSslCertificateAndKey());
  EXPECT_FALSE(mController.HasUserProvidedCertificateAndKey());
  EXPECT_EQ(mController.GetSslCertificateAndKey(), (TlsController::CertificateAndKey{mChain->Chain(), mChain->Key()}));
  const auto certificates = mController.GetCertificates();
  // The incomplete user pair is not listed either. The assertion stops the test before an empty
  // list is indexed.
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_TRUE(certificates[0].inUse);
  EXPECT_EQ(certificates[0].status.subject, "CN = localhost");
  EXPECT_EQ(certificates[0].status.issuer, "CN = Zq Test Intermediate");
}

TEST_F(TlsControllerTest, MakesSigningRequestsForANewOrThePendingKey) {
  const std::string request = mController.GetSslCertificateSigningRequest(true);
  std::ofstream(mFolder.Path() / "request.csr") << request;
  const auto checked = zqtest::Run("openssl req -noout -verify -text -in " + (mFolder.Path() / "request.csr").string());
  EXPECT_NE(checked.output.find("verify OK"), std::string::npos) << checked.output;
  // The common name is the name of the machine the test runs on, so the expected text is put
  // together at run time.
  EXPECT_NE(checked.output.find("Subject: C = NO, CN = " + ZqPlatform::GetInstance()->GetHostname()), std::string::npos)
      << checked.output;
  EXPECT_NE(checked.output.find("Public-Key: (2048 bit)"), std::string::npos) << checked.output;
  EXPECT_NE(checked.output.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_EQ(Mode(TlsController::PendingKeyPath()), "600\n");
  const std::string pending = TlsController::ReadFile(TlsController::PendingKeyPath());
  // Without a new key the pending one serves again; with one, it is replaced.
  mController.GetSslCertificateSigningRequest(false);
  EXPECT_EQ(TlsController::ReadFile(TlsController::PendingKeyPath()), pending);
  mController.GetSslCertificateSigningRequest(true);
  EXPECT_NE(TlsController::ReadFile(TlsController::PendingKeyPath()), pending);
  // Three requests were made and none signalled: a pending key does not change the pair in use.
  EXPECT_TRUE(mSignalled.empty());
}

TEST_F(TlsControllerTest, InstallsOnlyACertificateForThePendingKey) {
  WriteDefaultPair();
  // Asking with true makes the pending key that the signed certificate must match in the update
  // below.
  const std::string signedCertificate = Sign(mController.GetSslCertificateSigningRequest(true));
  // A certificate of another key: refused, nothing written, no signal.
  EXPECT_EQ(ZqThrownText([&] { mController.UpdateSslCertificate(mChain->OtherChain()); }),
            "runtime_error: TlsControllerState TlsController::UpdateSslCertificate(const std::string &) certificate "
            "does not match with private key");
  EXPECT_FALSE(std::filesystem::exists(TlsController::UserKeyPath()));
  EXPECT_TRUE(mSignalled.empty());
  const TlsControllerState state = mController.UpdateSslCertificate(signedCertificate);
  EXPECT_TRUE(state.hasDefaultCertificateAndKey);
  // The default pair and the newly installed user pair make 2; after the reset only the default is
  // left, and the count is 1.
  EXPECT_EQ(state.count, 2);
  ASSERT_EQ(mSignalled.size(), 1u);
  ASSERT_TRUE(mSignalled[0]);
  EXPECT_EQ(mSignalled[0]->first, signedCertificate);
  // The pending key file is still there after the installation, which is why the test removes it
  // by hand further down.
  EXPECT_EQ(mSignalled[0]->second, TlsController::ReadFile(TlsController::PendingKeyPath()));
  EXPECT_EQ(Mode(TlsController::UserKeyPath()), "600\n");
  EXPECT_EQ(mController.GetSslCertificateAndKey().first, signedCertificate);
  const auto certificates = mController.GetCertificates();
  ASSERT_EQ(certificates.size(), 2u);
  // The user pair comes first and is the one in use, with the default pair listed behind it.
  EXPECT_TRUE(certificates[0].inUse);
  EXPECT_FALSE(certificates[1].inUse);
  // The current key is what a request without a new key is made for once no other is pending.
  std::filesystem::remove(TlsController::PendingKeyPath());
  mController.GetSslCertificateSigningRequest(false);
  // With nothing pending, the installed user key is written as the pending key instead of a new
  // one being made.
  EXPECT_EQ(TlsController::ReadFile(TlsController::PendingKeyPath()),
            TlsController::ReadFile(TlsController::UserKeyPath()));

  const TlsControllerState reset = mController.ResetSslCertificateAndKey();
  EXPECT_TRUE(reset.hasDefaultCertificateAndKey);
  EXPECT_EQ(reset.count, 1);
  ASSERT_EQ(mSignalled.size(), 2u);
  // The empty optional tells the listener that no user pair is left, although the default pair is
  // served again.
  EXPECT_FALSE(mSignalled[1]);
  EXPECT_EQ(mController.GetSslCertificateAndKey().first, mChain->Chain());
  // A reset without a user pair still signals.
  mController.ResetSslCertificateAndKey();
  EXPECT_EQ(mSignalled.size(), 3u);
}

}  // namespace
