#pragma once

#include <zqf/array/description/ZqArraySensorStream.h>

#include <memory>
#include <string>

class SensorDescription;
struct ZqNetSensorStreamGen2_1_Impl;

// The sensor stream of a generation-2 network array whose firmware speaks the record protocol
// (protocol 1, see ZqNetSensorDatagram): every datagram on the multicast group's port becomes
// one block of the record count and the records, unchanged, timed by the array's clock. The
// consumers decode the records with the stream's SensorDescription.
//
// Threads: the owner sets up and tears down; one thread reads and the blocks are published on
// it. A tear-down from the owner ends a read that waits, with ZqUdpSocketCanceledException.
class ZqNetSensorStreamGen2_1 : public ZqArraySensorStream {
 public:
  // Stores the arguments; opens nothing.
  ZqNetSensorStreamGen2_1(std::string address, int port, std::shared_ptr<SensorDescription> description);
  ~ZqNetSensorStreamGen2_1() override;

  // The description given at construction.
  std::shared_ptr<SensorDescription> GetSensorDescription() const override;
  // Joins the group on the host's side of the array network (10.0.0.0/255.255.0.0). Throws
  // ZqException "Stream already configured" when set up; socket failures pass on.
  void SetupStream() override;
  // Throws ZqException "Stream not configured" when not set up.
  void TeardownStream() override;
  // Waits up to 5000 ms for one datagram and publishes its block; a datagram of 16 bytes or
  // fewer publishes nothing. Throws the socket's exceptions (ZqUdpSocketTimeoutException,
  // ZqUdpSocketCanceledException after a tear-down, ...) and the refusals of
  // ZqNetSensorDatagram::ReadRecords. Before the first set-up: ZqException "Stream not
  // configured".
  void ReadNextSensorBlock() override;

 private:
  std::shared_ptr<ZqNetSensorStreamGen2_1_Impl> mImpl;
};
