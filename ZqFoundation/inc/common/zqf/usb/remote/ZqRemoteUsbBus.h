#pragma once

#include <zqf/usb/access/ZqUsbBus.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

// The USB bus of another process, served on a Unix stream socket (ZqRemoteUsbProtocol.h): for
// running a program against simulated devices that its test keeps. Under a
// ZqScopedUsbBusOverride of it every ZqUsbDiscovery follows the devices the server attaches and
// detaches. A device's calls go to the server and wait for its reply; its errors come back as the
// same ZqLibUsbDeviceException (message and libusb code) or ZqException (message and kind).
// Isochronous transfers are not carried: setting one up throws ZqException (kind Unsupported)
// "Isochronous transfers do not reach a remote USB device". A device that the server detaches,
// or every device when the connection ends, is disconnected: its calls raise "Device removed"
// (code -4) and its departure is reported.
//
// Threads: any thread may call the devices; arrivals and departures are delivered on a work
// queue of the Internal pool, at most a source's concurrency at a time, in the order of the
// server's messages. The connection is read by the thread "RemoteUsbBus".
class ZqRemoteUsbBus : public ZqUsbBus {
 public:
  // Connects to the socket. Throws ZqException "Cannot connect to the USB bus at <path>: <reason>"
  // when nothing serves there, and (kind PermissionDenied) "The USB bus at <path> is served by
  // another user" when the server runs under another user id.
  explicit ZqRemoteUsbBus(const std::filesystem::path& socket);
  // Ends the connection; every device is disconnected. Sources still running are stopped first
  // by their owners (the discoveries made on the bus).
  ~ZqRemoteUsbBus() override;
  ZqRemoteUsbBus(const ZqRemoteUsbBus&) = delete;
  ZqRemoteUsbBus& operator=(const ZqRemoteUsbBus&) = delete;

  std::unique_ptr<ZqUsbHotPlugSource> StartHotPlug(Handler added, Handler removed, size_t maxConcurrency) override;
  std::vector<std::shared_ptr<ZqUsbDevice>> AttachedDevices() override;

 private:
  struct Connection;
  std::shared_ptr<Connection> mConnection;
};
