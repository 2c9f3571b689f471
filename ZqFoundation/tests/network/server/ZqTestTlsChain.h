#pragma once

#include <support/ZqTestHttpsServers.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// A TLS chain for the servers, made with the openssl tool in a folder of the test: a root
// authority ("Zq Test Root", root.pem), an intermediate authority it signs ("Zq Test
// Intermediate") and a server certificate the intermediate signs for "localhost" and 127.0.0.1.
// chain.pem holds the server's certificate and then the intermediate's; server.key its
// unencrypted key. other.pem/other.key: a second server certificate and key of the same chain.
namespace zqtest {

class TestTlsChain {
 public:
  explicit TestTlsChain(const std::filesystem::path& folder) : mFolder(folder) {
    std::filesystem::create_directories(folder);
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout root.key -out "
        "root.pem -subj '/CN=Zq Test Root' -addext basicConstraints=critical,CA:TRUE -addext "
        "keyUsage=critical,keyCertSign,cRLSign");
    Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout intermediate.key -out "
        "intermediate.csr -subj '/CN=Zq Test Intermediate'");
    std::ofstream(folder / "intermediate.ext")
        << "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n";
    Run("openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -extfile "
        "intermediate.ext -out intermediate.pem");
    std::ofstream(folder / "server.ext") << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    for (const char* name : {"server", "other"}) {
      const std::string n = name;
      Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + n + ".key -out " + n +
          ".csr -subj '/CN=localhost'");
      Run("openssl x509 -req -in " + n +
          ".csr -CA intermediate.pem -CAkey intermediate.key -CAcreateserial -days 2 "
          "-extfile server.ext -out " +
          n + ".pem");
    }
    std::ofstream(folder / "chain.pem") << Read("server.pem") << Read("intermediate.pem");
    std::ofstream(folder / "other-chain.pem") << Read("other.pem") << Read("intermediate.pem");
  }

  std::filesystem::path Root() const { return mFolder / "root.pem"; }
  std::string Chain() const { return Read("chain.pem"); }
  std::string Key() const { return Read("server.key"); }
  std::string OtherChain() const { return Read("other-chain.pem"); }
  std::string OtherKey() const { return Read("other.key"); }
  std::string Read(const std::string& name) const {
    std::ifstream file(mFolder / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  // Runs an openssl command (or any shell command) in the folder; throws when it fails.
  void Run(const std::string& command) const {
    if (Shell("cd '" + mFolder.string() + "' && " + command + " >>openssl.log 2>&1") != 0) {
      throw std::runtime_error("openssl failed: " + command);
    }
  }
  const std::filesystem::path& Folder() const { return mFolder; }

 private:
  std::filesystem::path mFolder;
};

}  // namespace zqtest
