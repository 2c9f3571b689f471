#include <core/recording/format/DamagedRecordData.h>

#include <core/recording/format/MultiplexedInputStreams.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoException.h>

#include <algorithm>
#include <exception>

namespace {

// The first step of the search after a damage; the search then narrows down to the nanosecond,
// so that the first block that reads after the damage is read (a reader positioned after a
// block's time skips it).
constexpr long long kFirstStepNanoseconds = 1'000'000;

// Whether reading can go on at the time: the reader is positioned there and reads its next block
// (and is positioned there again, before it). The end of the data there counts as no place to
// read on.
bool ReadsAt(MultiplexedInputStreams& reader, long long at) {
  try {
    reader.SetReadPosition(ZqTimestamp(at));
    (void)reader.ReadNextBlock();
    reader.SetReadPosition(ZqTimestamp(at));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool IsDamagedData(const std::exception& failure) {
  if (dynamic_cast<const ZqIoException*>(&failure) != nullptr) return false;
  if (const auto* typed = dynamic_cast<const ZqException*>(&failure)) {
    switch (typed->GetKind()) {
      case ZqErrorKind::Io:
      case ZqErrorKind::Unavailable:
      case ZqErrorKind::NotFound:
      case ZqErrorKind::PermissionDenied:
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<ZqTimestamp> ReadPositionAfterDamage(MultiplexedInputStreams& reader, ZqTimestamp from, ZqTimestamp end) {
  const long long first = from.GetNanoSeconds();
  const long long last = end.GetNanoSeconds();
  long long unreadable = first;
  std::optional<long long> readable;
  for (long long step = kFirstStepNanoseconds; unreadable < last; step *= 2) {
    const long long at = first + std::min(step, last - first);
    if (ReadsAt(reader, at)) {
      readable = at;
      break;
    }
    unreadable = at;
  }
  if (!readable) return std::nullopt;
  // Positions after the damage read; those inside it do not.
  while (*readable - unreadable > 1) {
    const long long middle = unreadable + (*readable - unreadable) / 2;
    if (ReadsAt(reader, middle)) {
      readable = middle;
    } else {
      unreadable = middle;
    }
  }
  if (!ReadsAt(reader, *readable)) return std::nullopt;
  return ZqTimestamp(*readable);
}
