/*
 * Keeps the latest service record of one server and derives its protocol, host name, URLs and
 * description from it. SetService replaces the record, and the readers lock the same mutex, so
 * each sees one complete record. The helpers ending in Unlocked expect that mutex to be held
 * already. Names and addresses announced on the network are checked for their form before they are
 * used as a host.
 */
#include <core/serverclient/connection/ZqServiceState.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <arpa/inet.h>

#include <cctype>
#include <stdexcept>

namespace {

// Matches anywhere in the type, so "_https._tcp" counts as secure.
bool IsSecureType(const std::string& type) {
  return type.find("_https") != std::string::npos || type.find("secure") != std::string::npos;
}

// A host name of DNS labels (1 to 63 letters, digits and hyphens, no hyphen at either end) whose
// last label is "local", in any case.
bool IsLocalHostName(const std::string& name) {
  if (name.size() > 253) return false;
  size_t start = 0;
  std::string last;
  for (;;) {
    const size_t dot = name.find('.', start);
    const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    // Covers empty input, doubled dots and a trailing dot, each of which produces an empty label.
    // "Cam-1.LOCAL" passes: its labels are "Cam-1" and "LOCAL", and the last is lowered before the
    // comparison.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label) {
      // The cast is required because std::isalnum is undefined for negative values, which a plain
      // char may hold for bytes above 127.
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    }
    last = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (start == 0) return false;  // a single label: no ".local" at all
  for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return last == "local";
}

// An IPv4 address in 169.254.0.0/16 or an IPv6 address in fe80::/10, in its text form.
bool IsLinkLocalAddress(const std::string& text) {
  in_addr v4{};
  char printed[INET6_ADDRSTRLEN] = {};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    const uint32_t address = ntohl(v4.s_addr);
    return ::inet_ntop(AF_INET, &v4, printed, sizeof(printed)) != nullptr && text == printed &&
           (address >> 16) == 0xA9FE;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // A /10 prefix covers the first byte and the top two bits of the second, so fe80 through febf
    // match and fec0 doesn't.
    return v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80;
  }
  return false;
}

// An IPv4 or IPv6 address whose text form is the text itself.
bool IsIpAddressText(const std::string& text) {
  // Sized for the larger IPv6 address, so one buffer serves both families.
  unsigned char address[sizeof(in6_addr)] = {};
  char printed[INET6_ADDRSTRLEN] = {};
  for (const int family : {AF_INET, AF_INET6}) {
    // Parsing alone isn't enough; the address is printed again and must equal the input.
    // "2001:DB8::1" prints as "2001:db8::1" and is therefore refused.
    if (::inet_pton(family, text.c_str(), address) == 1 &&
        ::inet_ntop(family, address, printed, sizeof(printed)) != nullptr && text == printed) {
      return true;
    }
  }
  return false;
}

ZqServerDeviceDescription RecordDescription(const ZqNetService& service) {
  const ZqKeyValueList txt = ParseTxtRecord(service);
  // The type is checked along with the key, so a "devdesc" that isn't a list ends in the exception
  // below instead of being read as one.
  if (!txt.HasKey("devdesc") || txt.Get("devdesc").GetValueType() != ZqValue::ZqValueType::KeyValueList) {
    throw std::runtime_error(
        "ZqKeyValueList ZqNetService::GetZqTxtRecord() const TXT-record is empty and cannot be parsed as a "
        "ZqTxtRecord");
  }
  return ZqServerDeviceDescription::FromList(txt.Get("devdesc").GetKeyValueList());
}

}  // namespace

ZqServiceState::ZqServiceState(ZqNetService service) {
  mService.port = -1;
  // An exception from SetService leaves the constructor, so no object exists without a
  // description.
  SetService(std::move(service));
}

void ZqServiceState::SetService(ZqNetService service) {
  std::lock_guard<std::mutex> lock(mMutex);
  mService = std::move(service);
  // A record never takes a server off TLS: any host may announce a plain one under its name.
  mSecure = mSecure || IsSecureType(mService.type);
  // The local disk entry is described from this machine and needs no TXT record; any other service
  // must carry one with a description, or this throws.
  auto description = std::make_shared<ZqServerDeviceDescription>(
      mService.name == kLocalDiskName ? ZqServerDeviceDescription::OfThisMachine() : RecordDescription(mService));
  mDescription = std::move(description);
}

ZqNetService ZqServiceState::GetService() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mService;
}

std::string ZqServiceState::GetName() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mService.name;
}

std::string ZqServiceState::GetServiceType() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mService.type;
}

int ZqServiceState::GetServicePort() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mService.port;
}

std::string ZqServiceState::ProtocolUnlocked() const { return mSecure ? "https:" : "http:"; }

std::string ZqServiceState::GetProtocol() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return ProtocolUnlocked();
}

std::string ZqServiceState::HostNameUnlocked() const {
  const std::string& name = mService.name;
  if (IsAnnounced(mService)) return AnnouncedHost(mService);
  if (IsIpAddressText(name) || name == "localhost" || name.find(".local") != std::string::npos) return name;
  return name + ".local";
}

bool ZqServiceState::IsAnnounced(const ZqNetService& service) {
  return service.type != kManualType && service.name != kLocalDiskName;
}

std::string ZqServiceState::AnnouncedHost(const ZqNetService& service) {
  std::string host = service.hostName;
  // Announced names may be written in absolute form; "cam.local." becomes "cam.local", since the
  // trailing dot would otherwise fail the label check.
  if (!host.empty() && host.back() == '.') host.pop_back();
  // A host that is neither a ".local" name nor a link-local address, such as "example.com", isn't
  // passed on.
  if (IsLocalHostName(host) || IsLinkLocalAddress(host)) return host;
  return "";
}

bool ZqServiceState::IsManual() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mService.type == kManualType;
}

std::string ZqServiceState::GetHostName() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return HostNameUnlocked();
}

bool ZqServiceState::IsEqualTo(const ZqNetService& service) const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The name alone identifies a server, so a record with a new port or host still counts as the
  // same one.
  return service.name == mService.name;
}

bool ZqServiceState::IsLocalServer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mService.name == kLocalDiskName) return true;
  // An exact, case-sensitive comparison with the host name the platform reports.
  return mService.hostName == ZqPlatform::GetInstance()->GetHostname();
}

std::string ZqServiceState::GetServerImageURL() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // The image is fetched from the port after the service port: 7000 in the record gives 7001 here.
  return ProtocolUnlocked() + "//" + HostNameUnlocked() + ":" + std::to_string(mService.port + 1) +
         "/com.brellix.ServerAvatar.png";
}

std::string ZqServiceState::GetDownloadURL(const std::string& path) const {
  // The path is appended unchanged, so it must bring its own leading slash: "/a.mov" ends up as
  // "/recording-files/a.mov".
  std::lock_guard<std::mutex> lock(mMutex);
  return ProtocolUnlocked() + "//" + HostNameUnlocked() + ":" + std::to_string(mService.port) + "/recording-files" +
         path;
}

std::shared_ptr<ZqServerDeviceDescription> ZqServiceState::GetDescription() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // Hands out a copy, so a caller can change it without affecting this state. The pointer is never
  // null here because construction succeeds only after a description was stored.
  return std::make_shared<ZqServerDeviceDescription>(*mDescription);
}
