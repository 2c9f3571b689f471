#include <zqf/update/SoftwareUpdater.h>

SoftwareUpdater::SoftwareUpdater(const std::string& productName, const std::string& productVersion,
                                 std::function<bool()> mayUpdate)
    : mProductName(productName), mProductVersion(productVersion), mMayUpdate(std::move(mayUpdate)) {}

bool SoftwareUpdater::MayUpdate() const { return !mMayUpdate || mMayUpdate(); }
