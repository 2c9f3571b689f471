#include <zqf/platform/ZqHardwareCheck.h>

// Linux has no system value that names Apple's processors (a 64-bit Arm processor may be any
// vendor's), so the answer is the one for a host that cannot tell.
bool ZqHardwareCheck::IsAppleSilicon() { return false; }
