#include <zqf/platform/ZqHardwareCheck.h>

#include <zqf/platform/ZqPlatform.h>

#include <exception>
#include <string>

bool ZqHardwareCheck::IsAppleSilicon() {
  try {
    const std::string machine = ZqPlatform::GetInstance()->GetHardwareName();
    return machine == "aarch64" || machine == "arm64";
  } catch (const std::exception&) {
    return false;
  }
}
