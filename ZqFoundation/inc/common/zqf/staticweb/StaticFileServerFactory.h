#pragma once

#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/ConnectionHandlerStateManager.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

// The static web server: GET and HEAD of the files below a root folder, and below the folders
// of URL path prefixes (aliases: prefix to folder, the first matching key in byte order wins),
// with "index.html" for folders, a 301 to the slash-terminated form of names without
// extension, entity tags ("ETag", 304 on "If-None-Match"), one byte range per request,
// deflate-compressed answers of files under 10,000,000 bytes from ZqHttpCompressedCache,
// keep-alive of 10 s and fixed 400, 404, 416 and 500 answers. Nothing is percent-decoded; a
// target with ".." gets 400, and only regular files that lie inside their folder (symbolic links
// resolved) are served.

// Plain TCP connections.
class RegularStaticFileServerFactory : public AsioHttpConnectionFactory {
 public:
  RegularStaticFileServerFactory(std::filesystem::path root, std::map<std::string, std::string> aliases)
      : mRoot(std::move(root)), mAliases(std::move(aliases)) {}
  void Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
              AsioHttpConnectionOptions options) override;
  void Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
            AsioHttpConnectionOptions options) override;

 private:
  std::filesystem::path mRoot;
  std::map<std::string, std::string> mAliases;
};

// TLS connections, as SecureAsioHttpConnectionFactory makes them for the servlets.
class SecureStaticFileServerFactory : public AsioHttpConnectionFactory {
 public:
  // Throws as SecureAsioHttpConnectionFactory does for material it cannot load.
  SecureStaticFileServerFactory(std::filesystem::path root, std::map<std::string, std::string> aliases,
                                const std::string& certificate, const std::string& privateKey);
  ~SecureStaticFileServerFactory() override;
  void Create(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
              AsioHttpConnectionOptions options) override;
  void Busy(AsioAcceptedSocket&& socket, BlockingConnectionsManager* manager,
            AsioHttpConnectionOptions options) override;

 private:
  std::filesystem::path mRoot;
  std::map<std::string, std::string> mAliases;
  std::shared_ptr<AsioServerTlsContext> mContext;
};

// Makes the handler of a static web server for a state, as ConnectionHandlerFactory does for
// the servlet server; each connection factory gets its own copy of the root and the aliases.
class StaticFileServerConnectionHandlerFactory {
 public:
  StaticFileServerConnectionHandlerFactory(std::filesystem::path root, std::map<std::string, std::string> aliases)
      : mRoot(std::move(root)), mAliases(std::move(aliases)) {}
  // Throws std::runtime_error "Cannot create connection handler for secure connections without
  // TLS certificate and key", and the TLS library's error for material it cannot load.
  std::unique_ptr<AsioHttpConnectionHandler> operator()(const ConnectionHandlerState& state) const;

 private:
  std::filesystem::path mRoot;
  std::map<std::string, std::string> mAliases;
};
