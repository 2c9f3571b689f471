/*
 * Builds the texts of the stream errors: each constructor ends in ZqIoException, which joins the
 * stream's id, a colon and the reason into text_ at once, so the message does not depend on the
 * stream afterwards.
 */
#include <zqf/io/ZqIoException.h>

#include <zqf/io/ZqStream.h>

ZqIoException::ZqIoException(const ZqStream& stream, const std::string& message)
    : text_(stream.GetId() + ": " + message) {}

ZqIoException::ZqIoException(const std::string& streamId, const std::string& message)
    : text_(streamId + ": " + message) {}

// bytesRead is the part the failing call still delivered; GetFileContentForSpecialFiles sizes its
// result by it.
ZqEndOfStreamException::ZqEndOfStreamException(const ZqStream& stream, int64_t bytesRead)
    : ZqIoException(stream, "End of stream reached"), bytesRead_(bytesRead) {}

ZqStreamClosedException::ZqStreamClosedException(const ZqStream& stream) : ZqIoException(stream, "Stream is closed") {}

ZqPositionBeforeStreamStartException::ZqPositionBeforeStreamStartException(const ZqStream& stream, int64_t position)
    : ZqIoException(stream, "Position " + std::to_string(position) + " is before stream start") {}

ZqFileNotFoundException::ZqFileNotFoundException(const ZqStream& stream) : ZqIoException(stream, "File not found") {}
