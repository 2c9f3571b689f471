#pragma once

#include <turbojpeg.h>

// A libjpeg-turbo handle, destroyed on every way out.
class ZqTurboJpegHandle {
 public:
  explicit ZqTurboJpegHandle(tjhandle handle) : mHandle(handle) {}
  ~ZqTurboJpegHandle() {
    if (mHandle != nullptr) tjDestroy(mHandle);
  }
  ZqTurboJpegHandle(const ZqTurboJpegHandle&) = delete;
  ZqTurboJpegHandle& operator=(const ZqTurboJpegHandle&) = delete;

  tjhandle Get() const { return mHandle; }

 private:
  tjhandle mHandle;
};
