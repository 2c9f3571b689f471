#pragma once

#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/usb/access/ZqUsbTypes.h>

#include <functional>
#include <memory>
#include <string>

class SensorDescription;
class ZqUsbDevice;
struct ZqUsbSensorStreamGen1_Impl;

// The sensor stream of a generation-1 USB array: reads the sensor endpoint (bulk reads of 2048
// bytes on the thread "SensorPollThread", or isochronous transfers driven by the USB layer) into
// a ring buffer of 98304 bytes, and decodes the packets into timestamped sensor blocks of one
// double per sensor index of the description (see ZqUsbSensorPacketDecoder), published from
// ReadNextSensorBlock on the calling thread.
//
// Errors of the USB side never reach the owner: the poll thread logs them and goes on until the
// tear-down (a stalled endpoint is cleared, a missing device retried every 2 s). When the ring
// stays empty for 2 s at the fourth time in a row, each within 5 s of the one before, and at
// every further time, the error callback is told "Too many SENSOR read ring buffer errors, "
// followed by the device's USB label, on the thread that reads.
//
// Threads: one owner thread sets up and tears down, one thread reads (a tear-down may end a read
// that waits). The owner tears the stream down before it lets it go: the poll thread keeps the
// shared state alive while it runs.
class ZqUsbSensorStreamGen1 : public ZqArraySensorStream {
 public:
  using ErrorCallback = std::function<void(std::string)>;

  // Starts nothing and sends nothing. `endpoint`'s address is the one read (its low four bits
  // name it in logs). Throws std::runtime_error "AValue: Live use only api" when a sensor index of
  // the description carries no live decoding data.
  ZqUsbSensorStreamGen1(std::shared_ptr<ZqUsbDevice> device, ZqUsbEndpoint endpoint,
                        std::shared_ptr<SensorDescription> description, ZqUsbIsoEndpointConfig isoConfig,
                        bool isochronous, ErrorCallback errorCallback);
  // Releases the shared state only; it neither tears down nor waits.
  ~ZqUsbSensorStreamGen1() override;

  // The description given at construction.
  std::shared_ptr<SensorDescription> GetSensorDescription() const override;
  // Starts reading into a new ring; the reader and writer start together at its beginning and the
  // decoder starts afresh on it, keeping the sensors' last values. Isochronous: clears the
  // endpoint's halt and submits the configured number of transfers; their failures pass on, and the
  // stream then counts as running until torn down.
  // Throws ZqException "Stream already setup" while running.
  void SetupStream() override;
  // Stops the transfers (joining the poll thread); a waiting read ends. Throws ZqException
  // "Stream not configured" when not running.
  void TeardownStream() override;
  // Decodes packets until one has passed its checks, publishing every block due meanwhile.
  // Throws ZqException "virtual bool ZqUsbSensorStreamGen1::ReadNextSensorBlock() Streams are not
  // configured, aborting" when not set up, "Stream taken down" when torn down meanwhile, and the
  // ring's read-size refusal for a packet that claims a payload above 2042 bytes.
  void ReadNextSensorBlock() override;

 private:
  std::shared_ptr<ZqUsbSensorStreamGen1_Impl> mImpl;
};
