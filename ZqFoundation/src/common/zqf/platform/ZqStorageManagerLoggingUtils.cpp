#include <zqf/platform/ZqStorageManagerLoggingUtils.h>

bool ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(const std::filesystem::path&) { return false; }
