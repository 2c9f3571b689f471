#include <zqf/gpsd/ZqGpsdLineFramer.h>

#include <algorithm>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

void ZqGpsdLineFramer::Append(const char* data, std::size_t size) {
  if (mOverflowed || size == 0) return;
  // Lines given out are dropped before the buffer grows.
  if (mBegin == mBytes.size()) {
    mBytes.clear();
    mBegin = mSearched = 0;
  } else if (mBegin > 0) {
    mBytes.erase(0, mBegin);
    mSearched -= mBegin;
    mBegin = 0;
  }
  mBytes.append(data, size);
  // The line that comes next must end within the limit; what follows it is checked in its turn.
  CheckNextLine(FindDelimiter());
}

std::optional<std::string_view> ZqGpsdLineFramer::NextLine() {
  if (mOverflowed) return std::nullopt;
  const std::size_t end = FindDelimiter();
  if (!CheckNextLine(end) || end == std::string::npos) return std::nullopt;
  const std::string_view line(mBytes.data() + mBegin, end - mBegin);
  mBegin = mSearched = end + kLineEnd.size();
  return line;
}

bool ZqGpsdLineFramer::CheckNextLine(std::size_t end) {
  std::size_t open = end == std::string::npos ? Held() : end - mBegin;
  // A last "\r" may begin the delimiter.
  if (end == std::string::npos && open > 0 && mBytes.back() == '\r') --open;
  if (open <= kMaxLineBytes) return true;
  Overflow();
  return false;
}

void ZqGpsdLineFramer::Clear() {
  mBytes.clear();
  mBegin = mSearched = 0;
  mOverflowed = false;
}

std::size_t ZqGpsdLineFramer::FindDelimiter() {
  const std::size_t found = mBytes.find(kLineEnd, mSearched);
  // The last byte may be the "\r" of a delimiter whose "\n" is still to come.
  if (found == std::string::npos) mSearched = std::max(mBegin, mBytes.empty() ? 0 : mBytes.size() - 1);
  return found;
}

void ZqGpsdLineFramer::Overflow() {
  mOverflowed = true;
  mBytes.clear();
  mBytes.shrink_to_fit();
  mBegin = mSearched = 0;
}
