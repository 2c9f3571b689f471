#pragma once

#include <memory>

class ZqVideoCameraBackend;

// The network cameras' back end of the process-wide camera discovery: its discoverer runs an
// AxisVideoCameraDiscovery and a MobotixVideoCameraDiscovery side by side. Registered as a
// built-in back end when the library is loaded.
std::shared_ptr<const ZqVideoCameraBackend> ZqNetworkVideoCameraBackend();
