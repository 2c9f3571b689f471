#pragma once

// A server's archive for the source browser's tests: each listing goes to the test's function,
// which answers it at once or keeps it for later; thumbnails, attributes and ranges never answer.
#include <core/recording/archive/ZqRemoteSourceArchive.h>

#include <zqf/signal/ZqSignal.h>

#include <functional>
#include <utility>

class FakeRemoteArchive : public ZqRemoteSourceArchive {
 public:
  using Reply = std::function<void(ZqListResult<ZqSourceFile>)>;
  explicit FakeRemoteArchive(std::function<void(Reply)> listing) : mListing(std::move(listing)) {}

  void GetThumbnail(const ZqSourceFile&, std::function<void(ZqValueResult<JpegImage>)>) const override {}
  void GetSourceAttributes(const ZqSourceFile&, std::function<void(ZqValueResult<ZqSourceAttributes>)>) const override {
  }
  void ListSourceFiles(Reply callback) const override {
    ListSourceFiles(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture(), std::move(callback));
  }
  void ListSourceFiles(ZqTimestamp, ZqTimestamp, Reply callback) const override { mListing(std::move(callback)); }
  void ListSourceRanges(ZqTimestamp, ZqTimestamp, std::function<void(ZqListResult<ZqSourceRange>)>) const override {}
  ZqConnection ConnectToUpdateSignal(const ZqSlot<void()>& slot) override { return mUpdated.connect(slot); }

 private:
  std::function<void(Reply)> mListing;
  ZqSignal<void()> mUpdated;
};
