/*
 * Streams JPEG pictures from one Mobotix camera by handing set-up, reading and tear-down to a
 * shared ZqMJpegVideoStreamCore and passing each picture it reads to PublishVideoFrame.
 */
#include <zqf/camera/network/MobotixMJpegVideoStream.h>

#include "ZqMJpegVideoStreamCore.h"

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <stdexcept>
#include <utility>

MobotixMJpegVideoStream::MobotixMJpegVideoStream(std::string host, int port)
    : mCore(std::make_shared<ZqMJpegVideoStreamCore>(std::move(host), port, kRequest,
                                                     "Content-length: ", "MobotixMJpegVideoStream")) {}

MobotixMJpegVideoStream::~MobotixMJpegVideoStream() = default;

BlockSourceFormat::FormatType MobotixMJpegVideoStream::GetVideoFormat() const { return BlockSourceFormat::Video::JPEG; }

void MobotixMJpegVideoStream::SetupStream() { mCore->Setup(); }

void MobotixMJpegVideoStream::TeardownStream() {
  const bool wasSetUp = mCore->Teardown();
  // Runs even when Teardown found nothing set up: a SetupStream that is still connecting has not
  // raised the flag yet, and this cancel is what reaches its socket. The exception comes last for
  // that reason.
  mCore->CancelConnection();
  if (!wasSetUp) throw std::runtime_error("Stream not initiated");
}

bool MobotixMJpegVideoStream::ReadNextVideoFrame() {
  return mCore->Read(
      [this](ZqTimestamp time, std::shared_ptr<ZqDataBlock> image) { PublishVideoFrame(time, std::move(image)); });
}

bool MobotixMJpegVideoStream::IsSetUp() const { return mCore->setUp.load(); }
