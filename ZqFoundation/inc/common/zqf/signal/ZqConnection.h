#pragma once

namespace boost::signals2 {
class connection;
}

// A plain handle on a slot connected to a signal; copies refer to the same slot. It never
// disconnects by itself. Usable from any thread.
class ZqConnection {
 public:
  // Connected() is false, Disconnect() does nothing.
  ZqConnection();
  // Takes over what ZqSignal::connect returns.
  ZqConnection(boost::signals2::connection&& connection);  // NOLINT: converting on purpose
  ZqConnection(const ZqConnection& other);
  ZqConnection(ZqConnection&& other) noexcept;
  ZqConnection& operator=(const ZqConnection& other);
  ZqConnection& operator=(ZqConnection&& other) noexcept;
  ~ZqConnection();

  // True while the signal exists and the slot is connected.
  bool Connected() const;
  // Disconnects the slot; nothing when the signal is gone.
  void Disconnect();

  const boost::signals2::connection& GetConnection() const;

 private:
  // Holds the boost::signals2::connection in place, keeping its header out of this one.
  alignas(void*) unsigned char storage_[4 * sizeof(void*)];
};
