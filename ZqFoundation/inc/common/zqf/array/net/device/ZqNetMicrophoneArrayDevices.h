#pragma once

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>

// The devices of both network array generations, their factories and listers, as start-up
// installs them (ZqScopedNetMicrophoneArrayGenerations).
ZqNetMicrophoneArrayGenerations ZqNetMicrophoneArrayDevices();
