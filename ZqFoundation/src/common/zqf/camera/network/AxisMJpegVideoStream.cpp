/*
 * Delivers JPEG frames from an Axis network camera by delegating connection and reading to a
 * shared ZqMJpegVideoStreamCore. Set-up may be explicit or left to the first read, and the core's
 * setUp flag records the state.
 */
#include <zqf/camera/network/AxisMJpegVideoStream.h>

#include "ZqMJpegVideoStreamCore.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <exception>
#include <utility>

AxisMJpegVideoStream::AxisMJpegVideoStream(std::string host, int port)
    : mCore(std::make_shared<ZqMJpegVideoStreamCore>(std::move(host), port, kRequest,
                                                     "Content-Length: ", "AxisMJpegVideoStream")) {}

AxisMJpegVideoStream::~AxisMJpegVideoStream() = default;

BlockSourceFormat::FormatType AxisMJpegVideoStream::GetVideoFormat() const { return BlockSourceFormat::Video::JPEG; }

void AxisMJpegVideoStream::SetupStream() {
  // A second set-up is a caller error and throws, whereas a failure to connect is caught below and
  // logged.
  if (mCore->setUp.load()) throw std::runtime_error("Stream already initiated");
  try {
    mCore->Setup();
  } catch (const std::exception& error) {
    ZqPrintWarning("Cannot connect axis ip camera %s", error.what());
  }
}

void AxisMJpegVideoStream::TeardownStream() {
  const bool wasSetUp = mCore->Teardown();
  // The connection is cancelled even when the stream was not set up; that case ends in a warning,
  // not an exception.
  mCore->CancelConnection();
  if (!wasSetUp) {
    ZqPrintWarning("%s Stream not initiated", "virtual void AxisMJpegVideoStream::TeardownStream()");
  }
}

bool AxisMJpegVideoStream::ReadNextVideoFrame() {
  // Connection errors do not escape SetupStream, so Read is called even after a failed attempt.
  if (!mCore->setUp.load()) SetupStream();
  return mCore->Read(
      [this](ZqTimestamp time, std::shared_ptr<ZqDataBlock> image) { PublishVideoFrame(time, std::move(image)); });
}

bool AxisMJpegVideoStream::IsSetUp() const { return mCore->setUp.load(); }
