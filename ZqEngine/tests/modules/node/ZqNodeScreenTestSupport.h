#pragma once

// The unit's screen test support (test display, navigation rig, sprites and goldens) with the
// foundation's test data: the unit's pictures and the screens' goldens live there.
#undef ZQ_TEST_DATA_DIR
#define ZQ_TEST_DATA_DIR ZQ_SOURCE_DIR "/ZqFoundation/tests/data"

#include "handheld/ZqScreenTestSupport.h"
