#pragma once

// Private: the type tags of the binary key-value form.
#include <cstdint>

constexpr uint8_t kTagTrue = 1;
constexpr uint8_t kTagFalse = 2;
constexpr uint8_t kTagNumber = 3;
constexpr uint8_t kTagTimestamp = 4;
constexpr uint8_t kTagString = 5;
constexpr uint8_t kTagData = 6;
constexpr uint8_t kTagKeyValueList = 7;
constexpr uint8_t kTagValueList = 8;
constexpr uint8_t kTagNull = 9;
