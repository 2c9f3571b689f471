#pragma once

// FFmpeg's declarations give the types; its libraries are opened on first use, not linked, so
// that a program that never writes or reads a movie does not load them (and the more than a
// hundred libraries they bring) at its start.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <string>

// Every FFmpeg function the movie writer and the movie probe call, with the library that holds it.
#define ZQ_FFMPEG_FUNCTIONS(X)                \
  X(avutil, av_channel_layout_copy)           \
  X(avutil, av_channel_layout_default)        \
  X(avutil, av_dict_free)                     \
  X(avutil, av_dict_set)                      \
  X(avutil, av_display_rotation_get)          \
  X(avutil, av_frame_alloc)                   \
  X(avutil, av_frame_free)                    \
  X(avutil, av_frame_get_buffer)              \
  X(avutil, av_frame_unref)                   \
  X(avutil, av_mallocz)                       \
  X(avutil, av_rescale_q)                     \
  X(avutil, av_strerror)                      \
  X(swscale, sws_freeContext)                 \
  X(swscale, sws_getContext)                  \
  X(swscale, sws_scale)                       \
  X(avcodec, av_new_packet)                   \
  X(avcodec, av_packet_alloc)                 \
  X(avcodec, av_packet_free)                  \
  X(avcodec, av_packet_rescale_ts)            \
  X(avcodec, av_packet_unref)                 \
  X(avcodec, avcodec_alloc_context3)          \
  X(avcodec, avcodec_find_encoder)            \
  X(avcodec, avcodec_free_context)            \
  X(avcodec, avcodec_open2)                   \
  X(avcodec, avcodec_parameters_from_context) \
  X(avcodec, avcodec_parameters_to_context)   \
  X(avcodec, avcodec_receive_frame)           \
  X(avcodec, avcodec_receive_packet)          \
  X(avcodec, avcodec_send_frame)              \
  X(avcodec, avcodec_send_packet)             \
  X(avformat, av_find_best_stream)            \
  X(avformat, av_interleaved_write_frame)     \
  X(avformat, av_read_frame)                  \
  X(avformat, av_stream_get_side_data)        \
  X(avformat, av_write_trailer)               \
  X(avformat, avformat_alloc_output_context2) \
  X(avformat, avformat_close_input)           \
  X(avformat, avformat_find_stream_info)      \
  X(avformat, avformat_free_context)          \
  X(avformat, avformat_new_stream)            \
  X(avformat, avformat_open_input)            \
  X(avformat, avformat_write_header)          \
  X(avformat, avio_closep)                    \
  X(avformat, avio_open)

// The FFmpeg functions as one table, called as `FfmpegLibraries::Get().avformat_open_input(...)`.
struct FfmpegLibraries {
  // The file names of the four libraries, one per member.
  struct Sonames {
    const char* avutil;
    const char* swscale;
    const char* avcodec;
    const char* avformat;
  };
  // The versions the headers above describe: "libavutil.so.57", "libswscale.so.6",
  // "libavcodec.so.59", "libavformat.so.59" on Debian 12.
  static const Sonames kSonames;

#define ZQ_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  ZQ_FFMPEG_FUNCTIONS(ZQ_FFMPEG_POINTER)
#undef ZQ_FFMPEG_POINTER

  // The process's table: the libraries of kSonames are opened on the first call (any thread; the
  // others wait for it) and stay loaded. Throws std::runtime_error "FFmpeg's libraries could not
  // be loaded: <reason>" (the dynamic loader's text) when a library or a function is missing; the
  // first failure is logged once and every later call throws it again.
  static const FfmpegLibraries& Get();

  // Opens the given libraries and fills the table; false with `error` set as above when a
  // library or a function is missing (what was opened is closed again).
  bool Load(const Sonames& sonames, std::string& error);
};
