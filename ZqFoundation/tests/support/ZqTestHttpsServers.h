#pragma once

#include <zqf/network/http/ZqTlsClientSettings.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// HTTPS servers on the loopback interface for tests and benchmarks: certificates made with the
// openssl tool, nginx, and the Python test server of tests/data/network. Each server is a child
// process that is stopped when its object goes.
namespace zqtest {

inline int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test authority, a certificate it signs for "localhost" and 127.0.0.1, one it signs for
// another name, and a second authority (never trusted) with its own certificate for
// "localhost". Files: ca.pem, server.pem/.key, other-name.pem/.key, untrusted-ca.pem,
// untrusted.pem/.key.
class TestCertificates {
 public:
  explicit TestCertificates(const std::filesystem::path& folder) : mFolder(folder) {
    std::filesystem::create_directories(folder);
    MakeAuthority("ca", "Zq Test Authority");
    MakeAuthority("untrusted-ca", "Zq Untrusted Authority");
    MakeCertificate("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1");
    MakeCertificate("other-name", "ca", "other.invalid", "DNS:other.invalid");
    MakeCertificate("untrusted", "untrusted-ca", "localhost", "DNS:localhost,IP:127.0.0.1");
  }

  // One more certificate, <name>.pem/.key, of the test authority ("ca") or the untrusted one
  // ("untrusted-ca"), for the subject alternative names given in openssl's form
  // ("DNS:recorder.local,IP:169.254.77.1").
  void MakeServerCertificate(const std::string& name, const std::string& altNames,
                             const std::string& authority = "ca") const {
    MakeCertificate(name, authority, name, altNames);
  }

  std::filesystem::path Authority() const { return mFolder / "ca.pem"; }
  std::filesystem::path Certificate(const std::string& name) const { return mFolder / (name + ".pem"); }
  std::filesystem::path Key(const std::string& name) const { return mFolder / (name + ".key"); }

 private:
  void Run(const std::string& command) const {
    if (Shell("cd '" + mFolder.string() + "' && " + command + " >>openssl.log 2>&1") != 0) {
      throw std::runtime_error("openssl failed: " + command);
    }
  }
  void MakeAuthority(const std::string& name, const std::string& commonName) const {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
        ".key -out " + name + ".pem -subj '/CN=" + commonName +
        "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  void MakeCertificate(const std::string& name, const std::string& authority, const std::string& commonName,
                       const std::string& altNames) const {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " + name +
        ".key -out " + name + ".pem -subj '/CN=" + commonName + "' -CA " + authority + ".pem -CAkey " + authority +
        ".key -addext subjectAltName=" + altNames +
        " -addext basicConstraints=CA:FALSE -addext extendedKeyUsage=serverAuth");
  }

  std::filesystem::path mFolder;
};

// A child process; stopped with SIGTERM (then SIGKILL) when the object goes.
class TestProcess {
 public:
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";

  // Standard output goes to a pipe (readable with ReadLine) or, without `pipeOutput`, with
  // standard error to `logFile`.
  TestProcess(const std::vector<std::string>& arguments, const std::filesystem::path& logFile, bool pipeOutput) {
    int pipeEnds[2] = {-1, -1};
    if (pipeOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (pipeOutput) {
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    // The child dies with the thread that started it, should the test end without stopping it.
    std::vector<std::string> command;
    if (::access(kSetpriv, X_OK) == 0) command = {kSetpriv, "--pdeathsig", "KILL", "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&mPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeOutput) {
      ::close(pipeEnds[1]);
      mOutput = pipeEnds[0];
    }
    if (error != 0) {
      mPid = -1;
      throw std::runtime_error("cannot start " + arguments.front());
    }
  }
  ~TestProcess() { Stop(); }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  // One line of the child's standard output; empty when none came within the time.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      pollfd poller{mOutput, POLLIN, 0};
      if (::poll(&poller, 1, 50) <= 0) continue;
      char c;
      if (::read(mOutput, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // The child's process id; -1 once it has ended.
  pid_t Pid() const { return mPid; }

  bool Running() {
    int status = 0;
    return mPid > 0 && ::waitpid(mPid, &status, WNOHANG) == 0;
  }

  // Ends the child at once with SIGKILL, as a crash or a pulled plug would, and reaps it.
  void Kill() {
    if (mPid > 0) {
      ::kill(mPid, SIGKILL);
      int status = 0;
      ::waitpid(mPid, &status, 0);
      mPid = -1;
    }
  }

  void Stop() {
    if (mPid > 0) {
      ::kill(mPid, SIGTERM);
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(mPid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (::waitpid(mPid, &status, WNOHANG) == 0) {
        ::kill(mPid, SIGKILL);
        ::waitpid(mPid, &status, 0);
      }
      mPid = -1;
    }
    if (mOutput >= 0) {
      ::close(mOutput);
      mOutput = -1;
    }
  }

 private:
  pid_t mPid = -1;
  int mOutput = -1;
};

inline bool CanConnect(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(socket);
  return connected;
}

// A TCP (or, with `udp`, UDP) port free on 127.0.0.1 a moment ago. Safe only inside a private
// network (ZqPrivateNetwork.h), where no other program can take it before the test binds it: on
// the machine's loopback another test may. Outside one, let the server bind port 0 and ask it
// for its port, or hold a RefusedLoopbackPort for a port nobody answers on; a server that must be
// given its port (TestNginx) is believed only once ListensOn shows it holds the port itself.
inline int FreeLoopbackPort(bool udp = false) {
  const int socket = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(socket);
  return ntohs(address.sin_port);
}

// Whether process `pid` holds a socket listening on TCP `port` of the loopback (127.0.0.1, ::1,
// or an any-address), from its own /proc/<pid>/net tables and its descriptors: a connection that
// succeeds may reach another program's server on a port the process failed to bind.
inline bool ListensOn(pid_t pid, int port) {
  const std::string process = "/proc/" + std::to_string(pid);
  char suffix[8];
  std::snprintf(suffix, sizeof(suffix), ":%04X", port);
  const std::vector<std::string> addresses = {"0100007F", "00000000", "00000000000000000000000001000000",
                                              "00000000000000000000000000000000"};
  std::vector<std::string> sockets;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(process + table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A") continue;
      for (const std::string& address : addresses) {
        if (local == address + suffix) sockets.push_back("socket:[" + inode + "]");
      }
    }
  }
  if (sockets.empty()) return false;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/fd", error)) {
    std::error_code unreadable;
    const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
    for (const std::string& socket : sockets) {
      if (target == socket) return true;
    }
  }
  return false;
}

// A TCP port on which connections to 127.0.0.1 (and to ::1, where the machine has it) are
// refused for as long as the object lives: it holds the port bound without listening, so that no
// other program can listen on it meanwhile, and no outgoing connection takes it as its own.
class RefusedLoopbackPort {
 public:
  RefusedLoopbackPort() {
    for (int attempt = 0; attempt < 20 && mPort == 0; ++attempt) {
      Close();
      mIpv4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof(address);
      if (mIpv4 < 0 || ::bind(mIpv4, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
          ::getsockname(mIpv4, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("cannot hold a loopback port");
      }
      const int port = ntohs(address.sin_port);
      mIpv6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 address6{};
      address6.sin6_family = AF_INET6;
      address6.sin6_addr = in6addr_loopback;
      address6.sin6_port = htons(static_cast<uint16_t>(port));
      if (mIpv6 >= 0 && ::bind(mIpv6, reinterpret_cast<sockaddr*>(&address6), sizeof(address6)) != 0) {
        const int error = errno;
        ::close(mIpv6);
        mIpv6 = -1;
        // Taken on ::1 by another program: another port. Without IPv6 loopback, IPv4 alone.
        if (error == EADDRINUSE) continue;
      }
      mPort = port;
    }
    if (mPort == 0) throw std::runtime_error("cannot hold a loopback port on 127.0.0.1 and ::1");
  }
  ~RefusedLoopbackPort() { Close(); }
  RefusedLoopbackPort(const RefusedLoopbackPort&) = delete;
  RefusedLoopbackPort& operator=(const RefusedLoopbackPort&) = delete;

  int Port() const { return mPort; }

 private:
  void Close() {
    if (mIpv4 >= 0) ::close(mIpv4);
    if (mIpv6 >= 0) ::close(mIpv6);
    mIpv4 = -1;
    mIpv6 = -1;
  }

  int mIpv4 = -1;
  int mIpv6 = -1;
  int mPort = 0;
};

// nginx serving `root` over HTTPS (with byte ranges) on 127.0.0.1, and over plain HTTP on a
// second port; `extraHttp` goes into the configuration's http block (a benchmark's settings);
// with more than one of `workers`, a master process runs that many worker processes.
class TestNginx {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";
  static bool Available() { return ::access(kProgram, X_OK) == 0; }

  TestNginx(const std::filesystem::path& folder, const std::filesystem::path& root,
            const std::filesystem::path& certificate, const std::filesystem::path& key,
            const std::string& extraHttp = "", int workers = 1) {
    std::filesystem::create_directories(folder / "temp");
    for (int attempt = 0; attempt < 5 && !mProcess; ++attempt) {
      mPort = FreeLoopbackPort();
      mPlainPort = FreeLoopbackPort();
      const std::filesystem::path configuration = folder / "nginx.conf";
      std::ofstream(configuration) << "daemon off;\n"
                                   << (workers > 1 ? "master_process on;\nworker_processes " + std::to_string(workers)
                                                   : std::string("master_process off;\nworker_processes 1"))
                                   << ";\npid " << (folder / "nginx.pid").string() << ";\nerror_log "
                                   << (folder / "error.log").string() << " warn;\nevents { worker_connections 64; }\n"
                                   << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
                                   << "  client_body_temp_path " << (folder / "temp").string() << ";\n"
                                   << "  proxy_temp_path " << (folder / "temp").string() << ";\n"
                                   << "  fastcgi_temp_path " << (folder / "temp").string() << ";\n"
                                   << "  uwsgi_temp_path " << (folder / "temp").string() << ";\n"
                                   << "  scgi_temp_path " << (folder / "temp").string() << ";\n"
                                   << "  keepalive_requests 100000;\n"
                                   << extraHttp << "  server {\n    listen 127.0.0.1:" << mPort
                                   << " ssl;\n    listen 127.0.0.1:" << mPlainPort << ";\n    server_name localhost;\n"
                                   << "    ssl_certificate " << certificate.string() << ";\n    ssl_certificate_key "
                                   << key.string() << ";\n    root " << root.string() << ";\n  }\n}\n";
      auto process = std::make_unique<TestProcess>(
          std::vector<std::string>{kProgram, "-p", folder.string(), "-e", (folder / "error.log").string(), "-c",
                                   configuration.string()},
          folder / "nginx.out", false);
      // Ports found free a moment ago: another program may have taken one since (nginx then
      // fails and ends, and the next attempt takes new ports), and answer on it meanwhile.
      for (int i = 0; i < 250 && process->Running(); ++i) {
        if (ListensOn(process->Pid(), mPort) && ListensOn(process->Pid(), mPlainPort)) {
          mProcess = std::move(process);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    if (!mProcess) {
      throw std::runtime_error("nginx did not start; see " + (folder / "error.log").string());
    }
  }

  int Port() const { return mPort; }
  int PlainPort() const { return mPlainPort; }

 private:
  std::unique_ptr<TestProcess> mProcess;
  int mPort = 0;
  int mPlainPort = 0;
};

// The Python test server (tests/data/network/https_test_server.py) with its fault modes.
class TestPythonHttpsServer {
 public:
  static constexpr const char* kPython = "/usr/bin/python3";
  static bool Available() { return ::access(kPython, X_OK) == 0; }

  TestPythonHttpsServer(const std::filesystem::path& script, const std::filesystem::path& root,
                        const std::filesystem::path& certificate, const std::filesystem::path& key,
                        const std::filesystem::path& logFile)
      : mProcess({kPython, script.string(), certificate.string(), key.string(), root.string()}, logFile, true) {
    const std::string line = mProcess.ReadLine(std::chrono::seconds(10));
    if (line.rfind("PORT ", 0) != 0) {
      throw std::runtime_error("the Python test server did not start; see " + logFile.string());
    }
    mPort = std::stoi(line.substr(5));
  }

  int Port() const { return mPort; }

 private:
  TestProcess mProcess;
  int mPort = 0;
};

// The servers of one program: a test authority that the TLS client sessions trust, a folder
// "www" holding data.bin (1 MiB of random bytes), and servers started when first asked for,
// stopped at exit. Available() is false when python3 or openssl is missing.
class LoopbackHttpsServers {
 public:
  static LoopbackHttpsServers& Get() {
    static LoopbackHttpsServers servers;
    return servers;
  }

  static constexpr const char* kOpenssl = "/usr/bin/openssl";

  bool Available() const { return mAvailable; }
  const std::string& Data() const { return mData; }
  std::filesystem::path Root() const { return mFolder / "www"; }

  // The Python server presenting the certificate of that name ("server", "untrusted",
  // "other-name").
  int PythonPort(const std::string& certificate) {
    auto& server = mPython[certificate];
    if (!server) {
      server = std::make_unique<TestPythonHttpsServer>(
          std::filesystem::path(ZQ_TEST_DATA_DIR) / "network" / "https_test_server.py", Root(),
          mCertificates->Certificate(certificate), mCertificates->Key(certificate), mFolder / (certificate + ".log"));
    }
    return server->Port();
  }

  int NginxPort() {
    if (!mNginx) {
      mNginx = std::make_unique<TestNginx>(mFolder / "nginx", Root(), mCertificates->Certificate("server"),
                                           mCertificates->Key("server"));
    }
    return mNginx->Port();
  }
  int NginxPlainPort() {
    NginxPort();
    return mNginx->PlainPort();
  }

  ~LoopbackHttpsServers() {
    mNginx.reset();
    mPython.clear();
    std::error_code ignored;
    std::filesystem::remove_all(mFolder, ignored);
  }

 private:
  LoopbackHttpsServers()
      : mFolder(std::filesystem::temp_directory_path() / ("zq-https-" + std::to_string(::getpid()))) {
    mAvailable = TestPythonHttpsServer::Available() && ::access(kOpenssl, X_OK) == 0;
    if (!mAvailable) return;
    std::filesystem::create_directories(Root());
    mCertificates = std::make_unique<TestCertificates>(mFolder / "certificates");
    std::mt19937 random(11);
    mData.resize(1 << 20);
    for (char& c : mData) c = static_cast<char>(random());
    std::ofstream(Root() / "data.bin", std::ios::binary) << mData;
    ZqTlsClientSettings::AddTrustedAuthorities(mCertificates->Authority());
  }

  std::filesystem::path mFolder;
  bool mAvailable = false;
  std::unique_ptr<TestCertificates> mCertificates;
  std::string mData;
  std::map<std::string, std::unique_ptr<TestPythonHttpsServer>> mPython;
  std::unique_ptr<TestNginx> mNginx;
};

}  // namespace zqtest
