#include <core/serverclient/connection/ZqServiceState.h>

#include <zqf/camera/network/ZqNetServiceRecord.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <arpa/inet.h>

#include <stdexcept>

namespace {

// An IPv4 or IPv6 address whose text form is the text itself.
bool IsIpAddressText(const std::string& text) {
  unsigned char address[sizeof(in6_addr)] = {};
  char printed[INET6_ADDRSTRLEN] = {};
  for (const int family : {AF_INET, AF_INET6}) {
    if (::inet_pton(family, text.c_str(), address) == 1 &&
        ::inet_ntop(family, address, printed, sizeof(printed)) != nullptr && text == printed) {
      return true;
    }
  }
  return false;
}

ZqServerDeviceDescription RecordDescription(const ZqNetService& service) {
  const ZqKeyValueList txt = ParseTxtRecord(service);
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
  SetService(std::move(service));
}

void ZqServiceState::SetService(ZqNetService service) {
  std::lock_guard<std::mutex> lock(mMutex);
  mService = std::move(service);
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

std::string ZqServiceState::ProtocolUnlocked() const {
  const bool secure =
      mService.type.find("_https") != std::string::npos || mService.type.find("secure") != std::string::npos;
  return secure ? "https:" : "http:";
}

std::string ZqServiceState::GetProtocol() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return ProtocolUnlocked();
}

std::string ZqServiceState::HostNameUnlocked() const {
  const std::string& name = mService.name;
  if (IsIpAddressText(name) || name == "localhost" || name.find(".local") != std::string::npos) return name;
  return name + ".local";
}

std::string ZqServiceState::GetHostName() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return HostNameUnlocked();
}

bool ZqServiceState::IsEqualTo(const ZqNetService& service) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return service.name == mService.name;
}

bool ZqServiceState::IsLocalServer() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mService.name == kLocalDiskName) return true;
  return mService.hostName == ZqPlatform::GetInstance()->GetHostname();
}

std::string ZqServiceState::GetServerImageURL() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return ProtocolUnlocked() + "//" + HostNameUnlocked() + ":" + std::to_string(mService.port + 1) +
         "/com.brellix.ServerAvatar.png";
}

std::string ZqServiceState::GetDownloadURL(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return ProtocolUnlocked() + "//" + HostNameUnlocked() + ":" + std::to_string(mService.port) + "/recording-files" +
         path;
}

std::shared_ptr<ZqServerDeviceDescription> ZqServiceState::GetDescription() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return std::make_shared<ZqServerDeviceDescription>(*mDescription);
}
