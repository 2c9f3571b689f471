/*
 * Reads a movie file's duration and its first decodable picture, upright and in RGB, using FFmpeg.
 * Probe opens the file, takes the duration, then lets FirstPicture feed packets to a decoder until
 * a frame comes out, which ToRgb converts and Turned rotates. A helper that fails yields null or a
 * zero turn, so Probe can return a partly filled summary. The FFmpeg contexts, packet and frame
 * sit in unique_ptrs, whose deleters free them on the early returns too.
 */
#include <zqf/movie/MovieFileProbe.h>

#include <zqf/image/RawRgbImage.h>

#include "zqf/movie/FfmpegLibraries.h"

#include <cmath>
#include <cstring>
#include <exception>

namespace {

// This and the next three deleters pass the address of their own copy of the pointer, because
// these FFmpeg calls null the pointer they are given. Get() does not throw here, as these objects
// exist only after it has succeeded.
struct InputCloser {
  void operator()(AVFormatContext* context) const { FfmpegLibraries::Get().avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { FfmpegLibraries::Get().avcodec_free_context(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { FfmpegLibraries::Get().av_packet_free(&packet); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { FfmpegLibraries::Get().av_frame_free(&frame); }
};
struct ScalerFreer {
  void operator()(SwsContext* context) const { FfmpegLibraries::Get().sws_freeContext(context); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// The local file only: "file:" keeps a name with a colon from choosing a protocol, and the
// whitelist refuses any other protocol the demuxer might open.
InputPtr OpenInput(const FfmpegLibraries& av, const std::string& path) {
  AVDictionary* options = nullptr;
  av.av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* context = nullptr;
  const int result = av.avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed on
  // success and failure alike.
  av.av_dict_free(&options);
  // On failure FFmpeg has already freed the context, so nothing is left to close.
  if (result < 0) {
    return nullptr;
  }
  return InputPtr(context);
}

// The clockwise quarter turns that make the picture upright: 0 to 3.
int QuarterTurnsOf(const FfmpegLibraries& av, const AVStream& stream) {
  size_t size = 0;
  const uint8_t* side = av.av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (side == nullptr || size < 9 * sizeof(int32_t)) {
    return 0;
  }
  int32_t matrix[9];
  std::memcpy(matrix, side, sizeof(matrix));
  // av_display_rotation_get gives the counter-clockwise turn the matrix applies.
  const double clockwise = -av.av_display_rotation_get(matrix);
  // A matrix that cannot be read as a rotation gives NaN, which must not reach lround.
  if (std::isnan(clockwise)) {
    return 0;
  }
  // A clockwise value of -90 rounds to -1 and ends as (-1 + 4) % 4 = 3. One of 45 rounds to 1, is
  // 45 degrees off, and counts as no turn; the tolerance is one degree.
  const long quarters = std::lround(clockwise / 90.0);
  if (std::fabs(clockwise - 90.0 * static_cast<double>(quarters)) > 1.0) {
    return 0;
  }
  return static_cast<int>(((quarters % 4) + 4) % 4);
}

// Copies each pixel to its turned place; quarterTurns must be 0 to 3, and 0 returns the same
// image, not a copy. For a 4 x 2 picture and one turn the result is 2 x 4, and pixel (0, 0) lands
// at (1, 0), the top right corner.
std::shared_ptr<RawRgbImage> Turned(const std::shared_ptr<RawRgbImage>& picture, int quarterTurns) {
  if (quarterTurns == 0) {
    return picture;
  }
  const int width = picture->size.width;
  const int height = picture->size.height;
  const bool sideways = quarterTurns % 2 == 1;
  const int turnedWidth = sideways ? height : width;
  const int turnedHeight = sideways ? width : height;
  auto turned = std::make_shared<RawRgbImage>(RawRgbImage::Size{turnedWidth, turnedHeight}, 3, turnedWidth * 3);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = picture->Data() + static_cast<size_t>(y) * static_cast<size_t>(picture->rowStride);
    for (int x = 0; x < width; ++x) {
      int tx = x;
      int ty = y;
      if (quarterTurns == 1) {
        tx = height - 1 - y;
        ty = x;
      } else if (quarterTurns == 2) {
        tx = width - 1 - x;
        ty = height - 1 - y;
      } else {
        tx = y;
        ty = width - 1 - x;
      }
      std::memcpy(turned->Data() + static_cast<size_t>(ty) * static_cast<size_t>(turned->rowStride) + 3 * tx,
                  row + 3 * x, 3);
    }
  }
  return turned;
}

std::shared_ptr<RawRgbImage> ToRgb(const FfmpegLibraries& av, const AVFrame& frame) {
  if (frame.width <= 0 || frame.height <= 0) {
    return nullptr;
  }
  ScalerPtr scaler(av.sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format), frame.width,
                                     frame.height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) {
    return nullptr;
  }
  // Rows padded to 32 bytes, as the converter's vector code likes them.
  const int stride = (frame.width * 3 + 31) & ~31;
  // For a width of 100 the row is 300 bytes and the stride (300 + 31) & ~31 = 320, so readers must
  // step by rowStride, not by width * 3.
  auto picture = std::make_shared<RawRgbImage>(RawRgbImage::Size{frame.width, frame.height}, 3, stride);
  uint8_t* planes[4] = {picture->Data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  if (av.sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != frame.height) {
    return nullptr;
  }
  return picture;
}

std::shared_ptr<RawRgbImage> FirstPicture(const FfmpegLibraries& av, AVFormatContext& input) {
  const AVCodec* codec = nullptr;
  const int index = av.av_find_best_stream(&input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0 || codec == nullptr) {
    return nullptr;
  }
  const AVStream& stream = *input.streams[index];
  CodecContextPtr decoder(av.avcodec_alloc_context3(codec));
  if (!decoder || av.avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
    return nullptr;
  }
  // One thread: the first picture comes out after the first packets, not after a frame per
  // thread.
  decoder->thread_count = 1;
  if (av.avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return nullptr;
  }
  PacketPtr packet(av.av_packet_alloc());
  FramePtr frame(av.av_frame_alloc());
  if (!packet || !frame) {
    return nullptr;
  }
  // Sixteenths of a video packet, so that other streams' packets end the search too.
  int budget = MovieFileProbe::kMaxVideoPackets * 16;
  bool decoded = false;
  while (!decoded && budget > 0 && av.av_read_frame(&input, packet.get()) >= 0) {
    if (packet->stream_index == index) {
      budget -= 16;
      // A packet the decoder refuses (damaged data) only uses up the budget.
      av.avcodec_send_packet(decoder.get(), packet.get());
      // A decoder that needs more input also answers with a negative code, so the loop simply goes
      // on to the next packet.
      decoded = av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
    } else {
      budget -= 1;
    }
    av.av_packet_unref(packet.get());
  }
  // A null packet tells the decoder that the input has ended, which makes it give out a frame it
  // was still holding back.
  if (!decoded && av.avcodec_send_packet(decoder.get(), nullptr) >= 0) {
    decoded = av.avcodec_receive_frame(decoder.get(), frame.get()) >= 0;
  }
  if (!decoded) {
    return nullptr;
  }
  const std::shared_ptr<RawRgbImage> picture = ToRgb(av, *frame);
  return picture ? Turned(picture, QuarterTurnsOf(av, stream)) : nullptr;
}

}  // namespace

MovieFileProbe::Summary MovieFileProbe::Probe(const std::string& path) {
  Summary summary;
  try {
    // Also when FFmpeg's libraries cannot be loaded (logged once by the loader).
    const FfmpegLibraries& av = FfmpegLibraries::Get();
    InputPtr input = OpenInput(av, path);
    if (!input) {
      return summary;
    }
    const bool streamsKnown = av.avformat_find_stream_info(input.get(), nullptr) >= 0;
    // The duration counts in units of AV_TIME_BASE, a million per second: 2500000 becomes 2.5. It
    // is taken even when the stream search failed.
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
      summary.durationSeconds = static_cast<double>(input->duration) / AV_TIME_BASE;
    }
    if (streamsKnown) {
      summary.firstPicture = FirstPicture(av, *input);
    }
  } catch (const std::exception&) {
    // Allocation failures and missing libraries: what was read so far stands.
  }
  return summary;
}
