#include <zqf/platform/ZqPlatform.h>

#include <zqf/log/ZqLog.h>

#include "zqf/platform/linux/ZqLinuxPlatform.h"

ZqPlatform* ZqPlatform::GetInstance() {
  static ZqLinuxPlatform* platform = [] {
    ZqPrintMessage("Hardware platform: %s (%s)", "linux", "ZqLinuxPlatform");
    return new ZqLinuxPlatform();
  }();
  return platform;
}
