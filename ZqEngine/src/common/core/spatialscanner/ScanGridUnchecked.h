#pragma once

// Marks a hot loop of the grid beamforming and its averages over float data that only the calling
// thread touches while the loop runs. Under the thread sanitizer every one of its loads and stores
// would be checked on its own, which makes a scan far slower than the audio it covers; such a
// function is left unchecked, while the code that fills and reads its data around it still is.
#define ZQ_SCAN_GRID_UNCHECKED __attribute__((no_sanitize("thread")))
