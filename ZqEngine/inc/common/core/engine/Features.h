#pragma once

// Product settings that the engine holds for the running product. The sample rates a platform
// supports are listed by ZqPlatform::ListSupportedSamplerates, so their enumeration lives with it.
#include <zqf/platform/ZqPreferredSamplerate.h>
