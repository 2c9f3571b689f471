#include <zqf/platform/ZqNetworkController.h>

#include <zqf/signal/ZqSignal.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

ZqIpv4Address ZqIpv4Address::Parse(const std::string& text) {
  in_addr address{};
  char printed[INET_ADDRSTRLEN] = {};
  // inet_pton alone would take forms that the published "ipv4" format refuses; only a text that
  // prints back unchanged is canonical.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1 ||
      inet_ntop(AF_INET, &address, printed, sizeof printed) == nullptr || text != printed) {
    throw std::invalid_argument("Invalid IPv4 address: " + text);
  }
  return ZqIpv4Address{ntohl(address.s_addr)};
}

std::string ZqIpv4Address::ToString() const {
  in_addr address{};
  address.s_addr = htonl(value);
  char printed[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, printed, sizeof printed);
  return printed;
}

int ZqIpv4Network::PrefixLengthOfMask(const std::string& mask) {
  const uint32_t bits = ZqIpv4Address::Parse(mask).value;
  const uint32_t inverted = ~bits;
  // The zero bits below the ones form 2^n - 1 exactly when the ones are contiguous from the top.
  if ((inverted & (inverted + 1)) != 0) throw std::invalid_argument("non-contiguous netmask");
  int length = 0;
  for (uint32_t rest = bits; rest != 0; rest <<= 1) ++length;
  return length;
}

ZqIpv4Address ZqIpv4Network::MaskOfPrefixLength(int prefixLength) {
  if (prefixLength < 0 || prefixLength > 32) throw std::invalid_argument("Invalid prefix length");
  if (prefixLength == 0) return ZqIpv4Address{0};
  return ZqIpv4Address{~uint32_t{0} << (32 - prefixLength)};
}

struct ZqNetworkInterface::Signals {
  ZqSignal<void()> settingsChanged;
};

ZqNetworkInterface::ZqNetworkInterface() : signals_(std::make_unique<Signals>()) {}

ZqNetworkInterface::~ZqNetworkInterface() = default;

bool ZqNetworkInterface::IsReady() const { return true; }

void ZqNetworkInterface::ApplySettings(const Settings& settings) {
  ApplyInterfaceSettings(settings);
  signals_->settingsChanged();
}

ZqConnection ZqNetworkInterface::ConnectToSettingsChanged(SettingsChangedSlot slot) {
  return signals_->settingsChanged.connect(std::move(slot));
}
