#pragma once

#include <core/stream/codec/ZqArrayAudioLayout.h>

class ArrayConfiguration;

// The block layout of a configured array: every microphone element (disabled ones included),
// the samples per channel of one block, the array rate and the description's sample size.
// Throws std::invalid_argument for a null configuration and the configuration's own error when
// no description is loaded.
ZqArrayAudioLayout ZqArrayAudioLayoutOf(const ArrayConfiguration* configuration);
