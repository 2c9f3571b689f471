#pragma once

#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <optional>

class MultiplexedInputStreams;

// Whether a reader's failure lies in the data it read (a damaged record or slice: a block of an
// unknown stream, a length past its slice, content that does not decode) rather than in the
// reading itself: a failed read of the file or the peer (ZqIoException, ZqException of kind Io,
// Unavailable, NotFound or PermissionDenied), which the reader's owner is told of.
bool IsDamagedData(const std::exception& failure);

// Where a reader that failed on a damaged record (or a part of the file that cannot be read) can
// read on: the earliest time after `from`, to the nanosecond and at most `end`, at which the
// reader can be positioned and read its next block, so that no block after the damage is lost.
// Positions are tried at distances growing from 1 ms and the first that reads is then narrowed
// down, so a damaged stretch of length d costs about log2(d / 1 ms) + log2(d / 1 ns)
// positionings. The reader then stands there. Nothing when no such time is found (nothing after
// the damage can be read); the reader's position is then undefined. Called with the reader to
// itself (its caller's lock held).
std::optional<ZqTimestamp> ReadPositionAfterDamage(MultiplexedInputStreams& reader, ZqTimestamp from, ZqTimestamp end);
