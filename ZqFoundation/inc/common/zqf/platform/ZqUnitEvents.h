#pragma once

#include <cstdint>

// What the hardware layer of a handheld unit reports about itself. The values are the unit's
// own: the platform layer passes them on unchanged and names none of them.
namespace zqf {

// How severe a system event or an error of the unit is.
enum class EventSeverity : int32_t {};

// The kind (title) of an error of the unit.
enum class SystemErrorTitle : int32_t {};

}  // namespace zqf
