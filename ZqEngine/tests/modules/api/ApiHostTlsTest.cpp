// The API host's TLS settings commands: a signing request that openssl req verifies, a
// certificate that a test authority signs for it with openssl x509 installed and then served by
// the secure host to openssl s_client in a private network, a certificate of another key refused,
// and the reset back to the default pair or to none.
#include <zqf/platform/ZqPlatform.h>

#include "network/server/ZqTestTlsChain.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace api_host_tls_test {

const std::string kHost = ZQ_API_HOST_PATH;

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

class ApiHostTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("openssl");
    chain = std::make_unique<zqtest::TestTlsChain>(folder / "tls");
  }
  // The host's settings command with its arguments: standard output, standard error dropped.
  zqtest::CommandResult Host(const std::string& arguments) { return zqtest::RunForOutput(kHost + " " + arguments); }
  // Both streams, for the errors.
  zqtest::CommandResult HostWithErrors(const std::string& arguments) { return zqtest::Run(kHost + " " + arguments); }
  std::string Openssl(const std::string& arguments) { return zqtest::Run("openssl " + arguments).output; }
  std::string Write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << text;
    return path.string();
  }
  std::string Fingerprint(const std::string& file) {
    return Openssl("x509 -noout -fingerprint -sha256 -in " + zqtest::Quoted(file));
  }
  // The host's settings folder, where the TLS setup keeps the installed and the pending key.
  static std::filesystem::path Settings(const std::string& name) {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Brellix" / "zq-api-host" / name;
  }
  static std::string Mode(const std::string& name) {
    return zqtest::Run("stat -c %a " + zqtest::Quoted(Settings(name).string())).output;
  }
  // Every file of the settings folder with its content.
  static std::string SettingsFiles() {
    std::string listing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Settings(""))) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      listing += entry.path().string() + "\n" + std::string(std::istreambuf_iterator<char>(file), {});
    }
    return listing;
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder home;
  ZqScopedEnvironment homeVariable{"HOME", home.Path().string()};
  ZqTestTempFolder folder;
  std::unique_ptr<zqtest::TestTlsChain> chain;
};

TEST_F(ApiHostTls, InstallsACertificateSignedForThePendingKeyAndTheSecureHostServesIt) {
  const std::string host = ZqPlatform::GetInstance()->GetHostname();
  const auto requested = Host("--tls-signing-request");
  ASSERT_EQ(requested.exitCode, 0);
  const std::string request = Write("request.csr", requested.output);
  EXPECT_NE(Openssl("req -verify -noout -in " + request).find("verify OK"), std::string::npos);
  EXPECT_EQ(Openssl("req -noout -subject -in " + request), "subject=C = NO, CN = " + host + "\n");
  EXPECT_NE(Openssl("req -noout -text -in " + request).find("Public-Key: (2048 bit)"), std::string::npos);
  // Asked again without a new key, the request is for the same key; with one, for another.
  const std::string key = Openssl("req -noout -pubkey -in " + request);
  const std::string again = Write("again.csr", Host("--tls-signing-request").output);
  EXPECT_EQ(Openssl("req -noout -pubkey -in " + again), key);
  const std::string renewed = Write("renewed.csr", Host("--tls-signing-request new-key").output);
  const std::string newKey = Openssl("req -noout -pubkey -in " + renewed);
  EXPECT_NE(newKey, key);
  EXPECT_EQ(Mode("haltvane_api_new.key"), "600\n");

  // The test authority signs the request of the pending key.
  chain->Run("openssl x509 -req -in " + zqtest::Quoted(renewed) +
             " -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 -extfile server.ext "
             "-out signed.pem");
  const std::string certificate = (folder / "tls" / "signed.pem").string();

  // A certificate of another key is refused and changes no file.
  const std::string before = SettingsFiles();
  ASSERT_NE(before.find("haltvane_api_new.key"), std::string::npos) << before;
  const auto refused = HostWithErrors("--tls-install-certificate " + Write("other.pem", chain->OtherChain()));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.output.find("zq-api-host: TlsControllerState TlsController::UpdateSslCertificate(const "
                                "std::string &) certificate does not match with private key\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(SettingsFiles(), before);
  EXPECT_EQ(HostWithErrors("--tls-install-certificate " + (folder / "missing.pem").string()).exitCode, 1);
  EXPECT_EQ(Host("--tls-certificates").output, "") << "nothing installed, no default pair";

  const auto installed = Host("--tls-install-certificate " + zqtest::Quoted(certificate));
  EXPECT_EQ(installed.exitCode, 0);
  EXPECT_EQ(installed.output, "Installed: there is no default pair, 1 pair in all\n");
  EXPECT_EQ(Mode("haltvane_api.key"), "600\n");
  EXPECT_EQ(Mode("haltvane_api.crt"), "600\n");
  // The dates as OpenSSL prints them.
  const auto date = [&](const char* which) {
    const std::string line = FirstLine(Openssl(std::string("x509 -noout -") + which + " -in " + certificate));
    return line.substr(line.find('=') + 1);
  };
  EXPECT_EQ(Host("--tls-certificates").output, "in use: subject C = NO, CN = " + host +
                                                   "; issuer CN = Zq Test Intermediate; valid from " +
                                                   date("startdate") + " until " + date("enddate") + "\n");

  // The secure host serves it.
  ZQ_REQUIRE_NAMESPACES("-rn");
  ASSERT_EQ(Host("--require-secure on").exitCode, 0);
  const std::string authorities = Write("authorities.pem", chain->Read("root.pem") + chain->Read("intermediate.pem"));
  const auto served = zqtest::Run("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                  "/api/tls_session.py " + kHost + " " + authorities);
  EXPECT_NE(served.output.find("HOST SERVING 8888 wss\n"), std::string::npos) << served.output;
  EXPECT_NE(served.output.find("S_CLIENT 0\n"), std::string::npos) << served.output;
  EXPECT_NE(served.output.find("Verify return code: 0 (ok)"), std::string::npos) << served.output;
  const size_t begin = served.output.find("-----BEGIN CERTIFICATE-----");
  const size_t end = served.output.find("-----END CERTIFICATE-----");
  ASSERT_NE(begin, std::string::npos) << served.output;
  ASSERT_NE(end, std::string::npos) << served.output;
  const std::string peer = Write("served.pem", served.output.substr(begin, end + 25 - begin) + "\n");
  EXPECT_EQ(Fingerprint(peer), Fingerprint(certificate));
}

// The listing and the reset with and without a default pair beside the installed one.
TEST_F(ApiHostTls, TheResetFallsBackToTheDefaultPairOrToNone) {
  const std::string request = Write("request.csr", Host("--tls-signing-request").output);
  chain->Run("openssl x509 -req -in " + zqtest::Quoted(request) +
             " -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 -extfile server.ext "
             "-out signed.pem");
  std::filesystem::create_directories(home.Path() / ".certs");
  std::ofstream(home.Path() / ".certs" / "haltvane_api.crt") << chain->Chain();
  std::ofstream(home.Path() / ".certs" / "haltvane_api.key") << chain->Key();
  const auto defaultOnly = Host("--tls-certificates").output;
  EXPECT_EQ(defaultOnly.rfind("in use: subject CN = localhost; issuer CN = Zq Test Intermediate; valid from ", 0), 0u)
      << defaultOnly;

  EXPECT_EQ(Host("--tls-install-certificate " + (folder / "tls" / "signed.pem").string()).output,
            "Installed: the default certificate and key are present, 2 pairs in all\n");
  const std::string both = Host("--tls-certificates").output;
  EXPECT_EQ(both.rfind("in use: subject C = NO, ", 0), 0u) << both;
  EXPECT_NE(both.find("\nnot in use: subject CN = localhost; "), std::string::npos) << both;

  EXPECT_EQ(Host("--tls-reset").output, "Reset: the default certificate and key are present, 1 pair in all\n");
  EXPECT_FALSE(std::filesystem::exists(Settings("haltvane_api.crt")));
  EXPECT_FALSE(std::filesystem::exists(Settings("haltvane_api.key")));
  EXPECT_TRUE(std::filesystem::exists(Settings("haltvane_api_new.key"))) << "the pending key stays";
  EXPECT_EQ(Host("--tls-certificates").output, defaultOnly);

  std::filesystem::remove_all(home.Path() / ".certs");
  EXPECT_EQ(Host("--tls-reset").output, "Reset: there is no default pair, 0 pairs in all\n");
  EXPECT_EQ(Host("--tls-certificates").output, "");
  EXPECT_EQ(HostWithErrors("--tls-signing-request old-key").exitCode, 2) << "a usage error";
}

}  // namespace api_host_tls_test
