#include <core/serverclient/connection/ZqServerDeviceDescription.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

ZqServerDeviceDescription ZqServerDeviceDescription::FromList(const ZqKeyValueList& list) {
  ZqServerDeviceDescription description;
  description.deviceName = list.Get("Devicename").GetString();
  description.serverVersion = list.Get("ServerVersion").GetString();
  description.serverHardware = list.Get("ServerHardware").GetString();
  return description;
}
