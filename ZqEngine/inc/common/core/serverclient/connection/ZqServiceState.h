#pragma once

#include <core/serverclient/connection/ZqServerDeviceDescription.h>

#include <zqf/network/dnssd/ZqNetService.h>

#include <memory>
#include <mutex>
#include <string>

// The service record of one recording server and what follows from it: the name to connect to,
// the protocol, the addresses of its picture and its recording files, and its device
// description. The record named "Local disk" stands for this machine's own storage and needs no
// TXT record; every other record must carry the TXT entry "devdesc", a device description
// list. Any thread: every operation is atomic against SetService.
class ZqServiceState {
 public:
  static constexpr const char* kLocalDiskName = "Local disk";

  // Fails as SetService fails.
  explicit ZqServiceState(ZqNetService service);

  // Replaces the record, then rebuilds the description: for "Local disk" from the running
  // product (the engine's main module, empty texts without an engine) and the platform's
  // hardware name, else from the TXT entry "devdesc". Without that entry, or when it is no
  // key-value list, throws std::runtime_error "ZqKeyValueList ZqNetService::GetZqTxtRecord()
  // const TXT-record is empty and cannot be parsed as a ZqTxtRecord"; a description list
  // lacking one of its texts fails as ZqServerDeviceDescription::FromList does. After a failure
  // the record is the new one and the description the previous one.
  void SetService(ZqNetService service);

  ZqNetService GetService() const;
  std::string GetName() const;
  std::string GetServiceType() const;
  int GetServicePort() const;
  // "https:" when the service type contains "_https" or "secure", else "http:".
  std::string GetProtocol() const;
  // The service name unchanged when it is an IP address, "localhost" or contains ".local";
  // else the name followed by ".local".
  std::string GetHostName() const;
  // The record names the same service (same name).
  bool IsEqualTo(const ZqNetService& service) const;
  // "Local disk", or a record whose host is this machine's host name.
  bool IsLocalServer() const;
  // <protocol>//<host name>:<port + 1>/com.brellix.ServerAvatar.png
  std::string GetServerImageURL() const;
  // <protocol>//<host name>:<port>/recording-files<path>, the path unchanged.
  std::string GetDownloadURL(const std::string& path) const;
  // A copy of the description.
  std::shared_ptr<ZqServerDeviceDescription> GetDescription() const;

 private:
  std::string HostNameUnlocked() const;
  std::string ProtocolUnlocked() const;

  ZqNetService mService;
  std::shared_ptr<ZqServerDeviceDescription> mDescription;
  mutable std::mutex mMutex;
};
