#include <shell/files/ZQLFileHandover.h>

#include <zqf/log/ZqLog.h>

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kMagic = "VRCF";
constexpr char kAnswer = '1';
// Larger messages are refused before they are buffered.
constexpr size_t kMaxMessageBytes =
    kMagic.size() + 4 + ZQLFileHandover::kMaxPaths * (4 + ZQLFileHandover::kMaxPathBytes);

void PutUint32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

bool GetUint32(std::string_view bytes, size_t& offset, uint32_t& value) {
  if (bytes.size() - offset < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  offset += 4;
  return true;
}

// The user id of the program at the other end of a connected local socket.
std::optional<uid_t> PeerUserId(qintptr descriptor) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (descriptor < 0 || ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

// Makes the socket's folder when it is missing (mode 0700; its parent must exist); empty when
// the folder is the user's own and nobody else may write to it, else why it cannot serve.
std::string FolderProblem(const std::filesystem::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return "the socket needs an absolute path";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot make its folder " + folder.string() + ": " + std::strerror(errno);
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    return "cannot see its folder " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is no folder";
  if (info.st_uid != ::geteuid()) return "its folder " + folder.string() + " belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to its folder " + folder.string();
  return "";
}

}  // namespace

std::vector<std::string> ZQLFileHandover::FilesOfCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--simulate") {
      ++i;
      continue;
    }
    if (argument.empty() || argument[0] == '-') {
      continue;
    }
    // Relay and download links pass as they are.
    if (argument.rfind("zqrelay:", 0) == 0 || argument.rfind("zqdownload:", 0) == 0) {
      files.push_back(argument);
      continue;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(argument, error);
    files.push_back(error ? argument : absolute.lexically_normal().string());
  }
  return files;
}

std::string ZQLFileHandover::DefaultServerName() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/') {
    return std::string(runtime) + "/Velmark-Ruvodezu-Camera.files";
  }
  // A fixed name in the shared temporary folder could be taken by another user first: the
  // socket goes into a folder of this user alone.
  return (QDir::tempPath() + "/Velmark-Ruvodezu-Camera-" + QString::number(::geteuid()) + "/files").toStdString();
}

std::string ZQLFileHandover::Encode(const std::vector<std::string>& paths) {
  std::string out(kMagic);
  PutUint32(out, static_cast<uint32_t>(paths.size()));
  for (const std::string& path : paths) {
    PutUint32(out, static_cast<uint32_t>(path.size()));
    out += path;
  }
  return out;
}

ZQLFileHandover::Parsed ZQLFileHandover::Parse(std::string_view bytes, std::vector<std::string>& paths) {
  paths.clear();
  const size_t magic = std::min(bytes.size(), kMagic.size());
  if (bytes.substr(0, magic) != kMagic.substr(0, magic)) return Parsed::Invalid;
  size_t offset = magic;
  uint32_t count = 0;
  if (magic < kMagic.size() || !GetUint32(bytes, offset, count)) return Parsed::Incomplete;
  if (count > kMaxPaths) return Parsed::Invalid;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!GetUint32(bytes, offset, length)) return Parsed::Incomplete;
    if (length > kMaxPathBytes) return Parsed::Invalid;
    if (bytes.size() - offset < length) return Parsed::Incomplete;
    paths.emplace_back(bytes.substr(offset, length));
    offset += length;
  }
  if (offset != bytes.size()) return Parsed::Invalid;
  return Parsed::Complete;
}

bool ZQLFileHandover::HandOver(const std::vector<std::string>& paths, const std::string& serverName, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(serverName));
  if (!socket.waitForConnected(timeoutMs)) {
    return false;
  }
  // The paths go only to a program of this user.
  const std::optional<uid_t> peer = PeerUserId(socket.socketDescriptor());
  if (!peer || *peer != ::geteuid()) {
    ZqPrintWarning("Did not hand the files to the program listening on %s: it runs under user id %s, not %u",
                   serverName.c_str(), peer ? std::to_string(*peer).c_str() : "(unknown)",
                   static_cast<unsigned>(::geteuid()));
    socket.abort();
    return false;
  }
  const std::string message = Encode(paths);
  socket.write(message.data(), static_cast<qint64>(message.size()));
  if (!socket.waitForBytesWritten(timeoutMs)) {
    return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(timeoutMs)) {
      return false;
    }
  }
  char answer = 0;
  return socket.read(&answer, 1) == 1 && answer == kAnswer;
}

struct ZQLFileHandover::Server::State {
  std::function<void(std::vector<std::string>)> received;
  QLocalServer server;
};

ZQLFileHandover::Server::Server(std::function<void(std::vector<std::string>)> received)
    : mState(std::make_unique<State>()) {
  mState->received = std::move(received);
  mState->server.setSocketOptions(QLocalServer::UserAccessOption);
  State* state = mState.get();
  QObject::connect(&state->server, &QLocalServer::newConnection, &state->server, [state] {
    while (QLocalSocket* socket = state->server.nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      auto buffer = std::make_shared<std::string>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [state, socket, buffer] {
        const QByteArray bytes = socket->readAll();
        if (buffer->size() + static_cast<size_t>(bytes.size()) > kMaxMessageBytes) {
          ZqPrintWarning("Refused a file hand-over of more than %zu bytes", kMaxMessageBytes);
          socket->abort();
          return;
        }
        buffer->append(bytes.constData(), static_cast<size_t>(bytes.size()));
        std::vector<std::string> paths;
        switch (Parse(*buffer, paths)) {
          case Parsed::Incomplete:
            return;
          case Parsed::Invalid:
            ZqPrintWarning("Refused a malformed file hand-over");
            socket->abort();
            return;
          case Parsed::Complete:
            buffer->clear();
            socket->write(&kAnswer, 1);
            socket->flush();
            socket->disconnectFromServer();
            state->received(std::move(paths));
            return;
        }
      });
    }
  });
}

ZQLFileHandover::Server::~Server() = default;

bool ZQLFileHandover::Server::Listen(const std::string& serverName) {
  const QString name = QString::fromStdString(serverName);
  if (const std::string problem = FolderProblem(std::filesystem::path(serverName).parent_path()); !problem.empty()) {
    ZqPrintWarning("Cannot listen for files on %s: %s", serverName.c_str(), problem.c_str());
    return false;
  }
  // Listening would replace the socket of a program that runs: ask first.
  QLocalSocket probe;
  probe.connectToServer(name);
  if (probe.waitForConnected(500)) {
    ZqPrintWarning("Another program listens for files on %s", serverName.c_str());
    return false;
  }
  if (mState->server.listen(name)) {
    return true;
  }
  if (mState->server.serverError() == QAbstractSocket::AddressInUseError) {
    // Left behind by a program that ended without closing it.
    QLocalServer::removeServer(name);
    if (mState->server.listen(name)) {
      return true;
    }
  }
  ZqPrintWarning("Cannot listen for files on %s: %s", serverName.c_str(),
                 mState->server.errorString().toStdString().c_str());
  return false;
}
