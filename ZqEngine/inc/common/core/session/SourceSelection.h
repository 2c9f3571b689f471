#pragma once

#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <string>

class StreamDataSynchronizer;
class ZqServerConnection;

// A session resource that can be the selected source of the signal path (the file playback,
// the live sources): it offers the synchroniser that loads its streams, and it can relay its
// source to a recording server.
class SourceSelection {
 public:
  virtual ~SourceSelection() = default;

  // The name the signal path lists the source under: the resource's key.
  virtual std::string GetSourceName() const = 0;
  // The recording server to relay the source to; relaying starts with StartRelay.
  virtual void SetServerConnection(std::shared_ptr<ZqServerConnection> connection) = 0;
  virtual void ClearServerConnection() = 0;
  // Starts and stops relaying to the server connection; nothing without one.
  virtual void StartRelay() = 0;
  virtual void StopRelay() = 0;
  // The synchroniser of the source's streams; empty while the source has none.
  virtual std::shared_ptr<StreamDataSynchronizer> GetStreamDataSynchronizer() const = 0;

  // Fired by the resource, on its own thread, whenever the stream-group sources of its
  // synchroniser change.
  ZqSignal<void()> sourcesChangedSignal;
};
