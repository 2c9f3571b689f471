#pragma once

#include <core/store/keyvalue/ZqKeyValueStore.h>

#include <functional>

// The binary key-value form. Loads read one body from the stream's read position and leave the
// stream just behind it; stores write at the write position (the stream must allow moving the
// write position back). Loads and stores may run on several threads at once on different
// streams; SetLoadProgressFunction must not run during a load.
class ZqKeyValueBinaryStore : public ZqKeyValueStore {
 public:
  ZqKeyValueBinaryStore() = default;

  // Later loads report start + span × (read position ÷ stream length), at most every 100 ms,
  // on the loading thread.
  void SetLoadProgressFunction(std::function<void(double)> function, double start, double span);

  ZqKeyValueList Load(std::shared_ptr<ZqInputStream> stream) override;
  void Store(const ZqKeyValueList& list, std::shared_ptr<ZqOutputStream> stream) override;

 private:
  std::function<void(double)> mProgressFunction;
  double mProgressStart = 0.0;
  double mProgressSpan = 1.0;
};
