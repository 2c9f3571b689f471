#pragma once

// The simulated array's 8 MiB flash: contiguous bytes that read 0xFF until written.
//
// Every megabyte of every flash of a process maps the same erased megabyte privately, so making a
// flash fills nothing and a page is copied only when first written; erasing whole pages gives them
// back to the image. Without memfd the flash is an anonymous mapping filled with 0xFF.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

class ZqSimulatedFlash {
 public:
  static constexpr std::size_t kBytes = 0x800000;

  ZqSimulatedFlash() {
    void* bytes = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) throw std::bad_alloc();
    bytes_ = static_cast<uint8_t*>(bytes);
    if (!MapErasedImage()) std::memset(bytes_, 0xFF, kBytes);
  }
  ZqSimulatedFlash(const ZqSimulatedFlash& other) : ZqSimulatedFlash() { *this = other; }
  ZqSimulatedFlash& operator=(const ZqSimulatedFlash& other) {
    // Page by page, so that a page the two flashes hold alike is not written.
    for (std::size_t at = 0; at < kBytes; at += kPageBytes) {
      if (std::memcmp(bytes_ + at, other.bytes_ + at, kPageBytes) != 0) {
        std::memcpy(bytes_ + at, other.bytes_ + at, kPageBytes);
      }
    }
    return *this;
  }
  ~ZqSimulatedFlash() { munmap(bytes_, kBytes); }

  // Sets `count` bytes from `at` to 0xFF; the caller keeps the range inside the flash.
  void Erase(std::size_t at, std::size_t count) {
    const std::size_t end = at + count;
    const std::size_t firstPage = std::min((at + kPageBytes - 1) / kPageBytes * kPageBytes, end);
    const std::size_t lastPage = std::max(end / kPageBytes * kPageBytes, firstPage);
    std::memset(bytes_ + at, 0xFF, firstPage - at);
    std::memset(bytes_ + lastPage, 0xFF, end - lastPage);
    if (lastPage == firstPage) return;
    // Dropping a private page makes it read the erased image again.
    if (!mapped_ || madvise(bytes_ + firstPage, lastPage - firstPage, MADV_DONTNEED) != 0) {
      std::memset(bytes_ + firstPage, 0xFF, lastPage - firstPage);
    }
  }
  void Erase() { Erase(0, kBytes); }

  std::size_t size() const { return kBytes; }
  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  uint8_t* begin() { return bytes_; }
  uint8_t* end() { return bytes_ + kBytes; }
  const uint8_t* begin() const { return bytes_; }
  const uint8_t* end() const { return bytes_ + kBytes; }
  uint8_t& operator[](std::size_t at) { return bytes_[at]; }
  const uint8_t& operator[](std::size_t at) const { return bytes_[at]; }

 private:
  static constexpr std::size_t kPageBytes = 4096;
  static constexpr std::size_t kImageBytes = 0x100000;

  // Maps the erased image over every megabyte of the flash; false when it cannot.
  bool MapErasedImage() {
    const int image = ErasedImage();
    if (image < 0) return false;
    for (std::size_t at = 0; at < kBytes; at += kImageBytes) {
      if (mmap(bytes_ + at, kImageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, image, 0) == MAP_FAILED) {
        return false;
      }
    }
    mapped_ = true;
    return true;
  }

  // The process's erased image (a memfd of one megabyte of 0xFF), or -1 when it cannot be made.
  static int ErasedImage() {
    static const int image = [] {
      const int fd = memfd_create("zq-erased-flash", MFD_CLOEXEC);
      if (fd < 0) return -1;
      void* bytes = MAP_FAILED;
      if (ftruncate(fd, kImageBytes) == 0) {
        bytes = mmap(nullptr, kImageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      }
      if (bytes == MAP_FAILED) {
        close(fd);
        return -1;
      }
      std::memset(bytes, 0xFF, kImageBytes);
      munmap(bytes, kImageBytes);
      return fd;
    }();
    return image;
  }

  uint8_t* bytes_ = nullptr;
  // Whether the flash maps the erased image (else it holds all its bytes).
  bool mapped_ = false;
};
