#pragma once

// The video of one camera in one format, as a camera opens it. Made unconnected; the owner
// connects it, then starts receiving, and stops receiving before it lets go of it.
class ZqVideoStream {
 public:
  virtual ~ZqVideoStream() = default;

  // Reaches the camera; throws std::runtime_error when it cannot.
  virtual void Connect() = 0;
  // Starts the delivery of frames; throws std::runtime_error when the stream is not connected.
  virtual void StartReceiving() = 0;
  // Ends the delivery of frames; harmless when not receiving. Does not throw.
  virtual void StopReceiving() = 0;
};
