#pragma once

#include <zqf/value/ZqKeyValueList.h>

#include <functional>
#include <string>
#include <utility>

class RawRgbImage;

// The base of the host-side control loops of an OV9724 image sensor (auto exposure and white
// balance). A loop reaches the sensor only through its sink, with register commands: a
// ZqKeyValueList whose one key "registers" holds a ZqValueList of {"address" (16-bit register
// address), "value" (0-255)} lists, written in list order, one byte each; a 16-bit quantity is
// two entries, the high byte to the lower address first. No lock: one thread at a time.
class OV9724Control {
 public:
  // Receives each command by value; true when every register was written.
  using Sink = std::function<bool(ZqKeyValueList)>;

  // An empty sink is accepted; executing a command then throws std::bad_function_call.
  explicit OV9724Control(Sink sink);
  virtual ~OV9724Control();
  OV9724Control(const OV9724Control&) = delete;
  OV9724Control& operator=(const OV9724Control&) = delete;

  // One step of the loop on an 8-bit RGB image; true when a command was sent.
  virtual bool Update(const RawRgbImage& image) = 0;
  // Writes the loop's start settings to the sensor and returns its state to them.
  virtual void Reset() = 0;
  // New settings from the image into the state, sending nothing; true when they changed.
  virtual bool Estimate(const RawRgbImage& image) = 0;

  // Hands a copy of the command to the sink and returns its answer.
  bool ExecuteCommand(ZqKeyValueList& command);
  // (value >> 8, value & 0xFF) as lower-case hexadecimal of at least two digits: 700 gives
  // ("02", "bc"); the high text is not cut to two digits.
  static std::pair<std::string, std::string> intTo2Bytes(int value);

  // A command of (address, value) pairs, in order.
  static ZqKeyValueList RegisterCommand(std::initializer_list<std::pair<int, int>> registers);

 protected:
  Sink sink;
};
