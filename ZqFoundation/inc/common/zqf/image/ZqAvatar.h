#pragma once

#include <zqf/geometry/ZqSize2.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZqDataBlock;

// A picture that represents a device: its format, the side it shows, its pixel size and its
// bytes, held in memory or read from its file on first use.
class ZqAvatar {
 public:
  enum ImageFormat : int32_t { Png = 0, Svg = 1 };
  enum Orientation : int32_t { Front = 0, Back = 1, Icon = 2 };

  // Backed by a file, read on first GetImageData.
  ZqAvatar(ImageFormat format, Orientation orientation, std::string path, ZqSize2<int> size);
  // Held in memory; no path.
  ZqAvatar(ImageFormat format, Orientation orientation, std::shared_ptr<const ZqDataBlock> data, ZqSize2<int> size);

  ImageFormat GetImageFormat() const { return mFormat; }
  Orientation GetOrientation() const { return mOrientation; }
  const std::string& GetPath() const { return mPath; }
  // -1 x -1 when unknown. Throws std::runtime_error for an SVG drawing.
  ZqSize2<int> GetImageSize() const;
  // The bytes; a file-backed avatar reads its whole file once. Stream errors pass on.
  std::shared_ptr<const ZqDataBlock> GetImageData();

  // The avatars of the device type with `prefix` in `folder`, named
  // <prefix>-[front-|back-|icon-]<W>x<H>.png|svg; the size is read only when W and H are written
  // identically. Names without a part after the prefix are skipped, and so are the pictures of
  // another device whose name begins with the prefix (more parts after it, or a prefix that ends
  // within a part: "cam-net-axis-front-64x64.png" and "ARR-640-64x64.png" are neither "cam-net"'s
  // nor "ARR-64"'s). An unknown extension or orientation throws std::runtime_error, a size part
  // that is no number boost's bad_lexical_cast; a folder that does not exist gives an empty list.
  static std::vector<std::shared_ptr<ZqAvatar>> ParseAvatarListFromDirectory(std::filesystem::path folder,
                                                                             std::string prefix);

 private:
  ImageFormat mFormat;
  Orientation mOrientation;
  std::string mPath;
  ZqSize2<int> mSize;
  std::mutex mDataLock;
  std::shared_ptr<const ZqDataBlock> mData;
};
