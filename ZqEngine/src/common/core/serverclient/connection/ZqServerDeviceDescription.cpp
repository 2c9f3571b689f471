/*
 * Builds the short description of a server, either from a list the server sent or from the product
 * and hardware this program runs on.
 */
#include <core/serverclient/connection/ZqServerDeviceDescription.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/platform/ZqPlatform.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

// All three keys are read without a fallback value, so the list is expected to hold each of them
// as text.
ZqServerDeviceDescription ZqServerDeviceDescription::FromList(const ZqKeyValueList& list) {
  ZqServerDeviceDescription description;
  description.deviceName = list.Get("Devicename").GetString();
  description.serverVersion = list.Get("ServerVersion").GetString();
  description.serverHardware = list.Get("ServerHardware").GetString();
  return description;
}

ZqServerDeviceDescription ZqServerDeviceDescription::OfThisMachine() {
  ZqServerDeviceDescription description;
  if (ProductMainModule* main = ZqEngine::FindMainModule()) {
    description.deviceName = main->GetProductName();
    description.serverVersion = main->GetProductVersion().ToString(ZqVersion::Full);
  }
  // Comes from the platform, so it is filled even when there is no main module to supply name and
  // version.
  description.serverHardware = ZqPlatform::GetInstance()->GetHardwareName();
  return description;
}
