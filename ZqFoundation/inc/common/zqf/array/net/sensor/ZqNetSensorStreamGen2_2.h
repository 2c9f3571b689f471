#pragma once

#include <zqf/array/description/ZqArraySensorStream.h>

#include <memory>
#include <string>

struct ZqNetSensorStreamGen2_2_Impl;

// The sensor stream of a generation-2 network array whose firmware speaks the reading protocol
// (protocol 5, see ZqNetSensorDatagram): every datagram on the multicast group's port becomes
// one block of its included readings as a key-value list in the binary key-value form, timed by
// the array's clock. It has no SensorDescription: GetSensorDescription keeps the base's
// refusal.
//
// Threads: as ZqNetSensorStreamGen2_1.
class ZqNetSensorStreamGen2_2 : public ZqArraySensorStream {
 public:
  // Stores the arguments; opens nothing.
  ZqNetSensorStreamGen2_2(std::string address, int port);
  ~ZqNetSensorStreamGen2_2() override;

  // As ZqNetSensorStreamGen2_1.
  void SetupStream() override;
  void TeardownStream() override;
  // As ZqNetSensorStreamGen2_1, with the refusals of ZqNetSensorDatagram::ReadReadings.
  void ReadNextSensorBlock() override;

 private:
  std::shared_ptr<ZqNetSensorStreamGen2_2_Impl> mImpl;
};
