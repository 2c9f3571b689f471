#pragma once

#include <core/recording/archive/ZqSourceRange.h>
#include <core/recording/format/ZqSourceAttributes.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimestamp.h>

#include <functional>

struct JpegImage;

// The callback interface of a recording archive, local or on a recording server. Each query
// calls its callback at most once (the local archive exactly once, before it returns) with a
// result that carries success and an error text instead of throwing.
class ZqRemoteSourceArchive {
 public:
  virtual ~ZqRemoteSourceArchive() = default;

  virtual void GetThumbnail(const ZqSourceFile& file, std::function<void(ZqValueResult<JpegImage>)> callback) const = 0;
  virtual void GetSourceAttributes(const ZqSourceFile& file,
                                   std::function<void(ZqValueResult<ZqSourceAttributes>)> callback) const = 0;
  virtual void ListSourceFiles(std::function<void(ZqListResult<ZqSourceFile>)> callback) const = 0;
  virtual void ListSourceFiles(ZqTimestamp start, ZqTimestamp end,
                               std::function<void(ZqListResult<ZqSourceFile>)> callback) const = 0;
  virtual void ListSourceRanges(ZqTimestamp start, ZqTimestamp end,
                                std::function<void(ZqListResult<ZqSourceRange>)> callback) const = 0;
  // The slot runs after the archive changed and should be listed again.
  virtual ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) = 0;
};
