#include <shell/panels/ZQLSupportContact.h>

#include <mutex>
#include <utility>

namespace {

std::mutex gMutex;
std::string gAddress = ZQLSupportContact::kDefaultAddress;

}  // namespace

std::string ZQLSupportContact::emailAddress() {
  const std::lock_guard<std::mutex> lock(gMutex);
  return gAddress;
}

ZQLSupportContact::Scoped::Scoped(std::string address) {
  const std::lock_guard<std::mutex> lock(gMutex);
  mPrevious = std::exchange(gAddress, address.empty() ? std::string(kDefaultAddress) : std::move(address));
}

ZQLSupportContact::Scoped::~Scoped() {
  const std::lock_guard<std::mutex> lock(gMutex);
  gAddress = std::move(mPrevious);
}
