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
// list.
//
// Records come from the network, where any host may announce any name: a server reached over
// TLS once stays on TLS whatever a later record says, and an announced record is connected only
// at the host its DNS-SD resolution named when that host is a ".local" name or a link-local
// address; the record's name decides nothing. A server entered by address (a record of type
// "manual") is connected at that address as the user gave it.
//
// Any thread: every operation is atomic against SetService.
class ZqServiceState {
 public:
  static constexpr const char* kLocalDiskName = "Local disk";
  // The type of the records of servers entered by address.
  static constexpr const char* kManualType = "manual";

  // Fails as SetService fails.
  explicit ZqServiceState(ZqNetService service);

  // Replaces the record, then rebuilds the description: for "Local disk" from the running
  // product (the engine's main module, empty texts without an engine) and the platform's
  // hardware name, else from the TXT entry "devdesc". Without that entry, or when it is no
  // key-value list, throws std::runtime_error "ZqKeyValueList ZqNetService::GetZqTxtRecord()
  // const TXT-record is empty and cannot be parsed as a ZqTxtRecord"; a description list
  // lacking one of its texts fails as ZqServerDeviceDescription::FromList does. After a failure
  // the record is the new one and the description the previous one. TLS, once chosen, stays.
  void SetService(ZqNetService service);

  ZqNetService GetService() const;
  std::string GetName() const;
  std::string GetServiceType() const;
  int GetServicePort() const;
  // "https:" when the type of this record or of an earlier one contains "_https" or "secure",
  // else "http:".
  std::string GetProtocol() const;
  // The name to connect to. For an announced record (this machine's host among them) its
  // resolved host (`hostName` without a final dot) when that is a ".local" name (letters, digits
  // and hyphens in labels) or a link-local address (169.254.0.0/16, fe80::/10), else empty: such
  // a record is not connected. For a manual record and "Local disk" the service name unchanged
  // when it is an IP address, "localhost" or contains ".local"; else the name followed by ".local".
  std::string GetHostName() const;
  // Whether the record came from a user (type "manual") rather than from the network.
  bool IsManual() const;
  // Whether the record is one the network announced: neither manual nor "Local disk". A record
  // that names this machine's host is announced too: the network may name any host.
  static bool IsAnnounced(const ZqNetService& service);
  // The host an announced record may be connected at (see GetHostName), empty when none.
  static std::string AnnouncedHost(const ZqNetService& service);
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
  bool mSecure = false;
  std::shared_ptr<ZqServerDeviceDescription> mDescription;
  mutable std::mutex mMutex;
};
