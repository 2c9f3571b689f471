#pragma once

#include <string_view>

// Writes the fixed configuration of a u-blox F9P moving-base pair into the RAM layer of a
// receiver on a serial port (115200 baud, 8N1) with UBX-CFG-VALSET, and reads it back with
// UBX-CFG-VALGET to verify it: up to three attempts, each on a freshly opened port, each reply
// awaited at most 3 seconds. The outcome is logged ("UbxSetup :: u-blox primary receiver setup
// done (rover)", or after three failed attempts "UbxSetup :: Gave up u-blox primary receiver
// setup (rover)"); errors of the port itself (open, options, read, write) propagate as
// boost::system::system_error at once. Blocks the calling thread; two set-ups may run at the
// same time on different ports.
namespace UbxSetup {

// The primary receiver (rover): 1 Hz, UBX only on USB, RTCM 3 corrections taken on UART2 at
// 460800 baud, the UBX navigation messages (relative position included) on USB.
void SetPrimaryReceiverConfig(const std::string_view& port);
// The secondary receiver (base): 1 Hz, UBX only on USB, the moving base's RTCM 3 messages on
// UART2 and not on USB.
void SetSecondaryReceiverConfig(const std::string_view& port);

}  // namespace UbxSetup
