/*
 * Holds one device picture, either as a file path read on demand or as a data block given at
 * construction, and builds lists of such pictures from file names. The directory parse stores
 * paths without opening the files, taking format, orientation and size from each name alone. The
 * first request for the data maps the file, and later requests share that block.
 */
#include <zqf/image/ZqAvatar.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFileSystemUtils.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/text/ZqStringUtils.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <stdexcept>

ZqAvatar::ZqAvatar(ImageFormat format, Orientation orientation, std::string path, ZqSize2<int> size)
    : mFormat(format), mOrientation(orientation), mPath(std::move(path)), mSize(size) {}

ZqAvatar::ZqAvatar(ImageFormat format, Orientation orientation, std::shared_ptr<const ZqDataBlock> data,
                   ZqSize2<int> size)
    : mFormat(format), mOrientation(orientation), mSize(size), mData(std::move(data)) {}

ZqSize2<int> ZqAvatar::GetImageSize() const {
  // Throws for SVG even if a size was given to the constructor.
  if (mFormat == Svg) {
    throw ZqException(ZqErrorKind::Unsupported, "image size is not valid for svg image");
  }
  return mSize;
}

std::shared_ptr<const ZqDataBlock> ZqAvatar::GetImageData() {
  // Held through the mapping too, so concurrent first callers share one block; if opening throws,
  // mData stays null and the next call tries again.
  std::lock_guard<std::mutex> lock(mDataLock);
  if (!mData) {
    const auto stream = ZqFileIoStream::Open(mPath, ZqStream::Read);
    mData.reset(stream->MapAsDataBlock(0, stream->Length(), true));
  }
  return mData;
}

std::vector<std::shared_ptr<ZqAvatar>> ZqAvatar::ParseAvatarListFromDirectory(std::filesystem::path folder,
                                                                              std::string prefix) {
  std::vector<std::shared_ptr<ZqAvatar>> avatars;
  // Dashes inside the prefix shift the parts after it. For "cam-net" (one dash),
  // "cam-net-back-64x64.png" splits into four parts, with the orientation at index 2 and the size
  // last; "cam-net-64x64.png" has three and counts as front.
  const auto prefixDashes = static_cast<size_t>(std::count(prefix.begin(), prefix.end(), '-'));
  if (!ZqFileSystemUtils::IsFolder(folder)) {
    return avatars;
  }
  for (const std::string& name : ZqFileSystemUtils::ListFolderContents(folder, false)) {
    // Another device's pictures whose name begins with the same text ("ARR-640" beside "ARR-64",
    // "cam-net-axis" beside "cam-net") are not this device's: the prefix ends at a "-" or the
    // extension's dot, and at most the orientation and the size follow it.
    if (name.compare(0, prefix.size(), prefix) != 0 ||
        (!prefix.empty() && name.size() > prefix.size() && name[prefix.size()] != '-' && name[prefix.size()] != '.')) {
      continue;
    }
    const std::string extension = ZqFileSystemUtils::GetEndingForString(name, false);
    ImageFormat format;
    if (extension == "svg") {
      format = Svg;
    } else if (extension == "png") {
      format = Png;
    } else {
      // Ends the whole parse, not just this entry; names that fail the prefix test were skipped
      // before this check.
      throw ZqException(ZqErrorKind::InvalidInput, "Unknown extension: " + extension);
    }
    const std::vector<std::string> parts = ZqStringUtils::Split(ZqFileSystemUtils::StripFileEnding(name), '-');
    if (parts.size() < prefixDashes + 2 || parts.size() > prefixDashes + 3) {
      continue;  // nothing after the prefix, or the pictures of a device of a longer name
    }
    const std::string orientationWord = parts.size() > prefixDashes + 2 ? parts[prefixDashes + 1] : "front";
    Orientation orientation;
    if (orientationWord == "front") {
      orientation = Front;
    } else if (orientationWord == "back") {
      orientation = Back;
    } else if (orientationWord == "icon") {
      orientation = Icon;
    } else {
      throw ZqException(ZqErrorKind::InvalidInput, "unknown orientation: " + orientationWord);
    }
    // Stays (-1, -1) unless the last part is two equal pieces: "64x64" gives 64 by 64, "64x48"
    // leaves the size unset. Equal pieces that are not integers make lexical_cast throw.
    ZqSize2<int> size(-1, -1);
    const std::vector<std::string> pieces = ZqStringUtils::Split(parts.back(), 'x');
    if (pieces.size() == 2 && pieces[0] == pieces[1]) {
      size = ZqSize2<int>(boost::lexical_cast<int>(pieces[0]), boost::lexical_cast<int>(pieces[1]));
    }
    avatars.push_back(std::make_shared<ZqAvatar>(format, orientation, (folder / name).string(), size));
  }
  return avatars;
}
