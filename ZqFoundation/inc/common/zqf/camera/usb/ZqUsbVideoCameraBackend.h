#pragma once

#include <memory>

class ZqVideoCameraBackend;

// The USB cameras' back end of the process-wide camera discovery: its discoverer runs the
// platform's ZqUsbVideoCameraDiscovery. Registered as a built-in back end when the library is
// loaded.
std::shared_ptr<const ZqVideoCameraBackend> ZqUsbVideoCameraBackend();
