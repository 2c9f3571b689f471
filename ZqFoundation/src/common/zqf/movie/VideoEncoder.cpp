#include <zqf/movie/VideoEncoder.h>

#include <zqf/movie/MovieQueueThrottle.h>

#include <zqf/codec/H264Encoder.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include "zqf/movie/FfmpegLibraries.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr const char* kClassName = "LinuxH264Encoder";
constexpr int kVideoBitRate = 5000000;
constexpr int kSoundBitRate = 256000;
// The first picture and then one every two seconds (at 25 frames per second) is an IDR
// picture, so players can seek in the movie.
constexpr int kIdrInterval = 50;
constexpr AVRational kNanoseconds{1, 1000000000};
constexpr AVRational kVideoTimeBase{1, 90000};

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  FfmpegLibraries::Get().av_strerror(code, text, sizeof(text));
  return text;
}

void Check(int code, const std::string& what) {
  if (code < 0) {
    throw std::runtime_error(std::string(kClassName) + " " + what + ": " + AvErrorText(code));
  }
}

int NalType(const ZqDataBlock& nal) {
  // After the start code 00 00 01 or 00 00 00 01.
  const auto* bytes = static_cast<const uint8_t*>(nal.Data());
  const uint64_t size = nal.Size();
  uint64_t offset = 0;
  while (offset + 1 < size && bytes[offset] == 0) ++offset;
  if (offset + 1 >= size || bytes[offset] != 1) return -1;
  return bytes[offset + 1] & 0x1f;
}

// Into 4:2:0 planes of the movie's size: full-range BT.601 (as the track says), each chroma
// sample the mean of its 2 x 2 pixels, in one pass.
void ConvertToMovieColours(const RawRgbImage& image, bool bottomRowFirst, uint8_t* luma, uint8_t* blue, uint8_t* red) {
  const int width = image.size.width;
  // A negative height reads the rows from the last up.
  const int height = bottomRowFirst ? -image.size.height : image.size.height;
  // libyuv names the byte order from the last byte: its RAW is R, G, B and its ABGR R, G, B, A.
  const int result = image.pixelSize == 3 ? libyuv::RAWToJ420(image.Data(), image.rowStride, luma, width, blue,
                                                              width / 2, red, width / 2, width, height)
                                          : libyuv::ABGRToJ420(image.Data(), image.rowStride, luma, width, blue,
                                                               width / 2, red, width / 2, width, height);
  if (result != 0) throw std::runtime_error(std::string(kClassName) + " cannot convert a frame to YUV");
}

// The movie file with its codecs; used on the encoder's work queue only.
class MovieWriter {
 public:
  MovieWriter(std::string path, int width, int height, int channels, double soundRateHz)
      : mAv(FfmpegLibraries::Get()),
        mPath(std::move(path)),
        mWidth(width),
        mHeight(height),
        mChannels(channels),
        mSoundRateHz(soundRateHz) {
    H264Encoder::Options options{};
    options.size = {width, height};
    options.maxFrameRate = 25.0f;
    options.rateControl = 1;
    options.targetBitrate = kVideoBitRate;
    options.packetization = 0;
    mVideo = std::make_unique<H264Encoder>(options);
    // Every picture handed in is in the movie.
    mVideo->SetFrameSkip(false);
    const auto luma = static_cast<unsigned long>(width) * static_cast<unsigned long>(height);
    mLuma = ZqHeapDataBlock::Create(luma);
    mBlue = ZqHeapDataBlock::Create(luma / 4);
    mRed = ZqHeapDataBlock::Create(luma / 4);
    mPicture = YUVImage::Create(mLuma, mBlue, mRed, width, height, YUVImage::YUV_420);
    Check(mAv.avformat_alloc_output_context2(&mFormat, nullptr, "mp4", mPath.c_str()), "cannot make an MP4 writer");
    mVideoStream = mAv.avformat_new_stream(mFormat, nullptr);
    if (mVideoStream == nullptr) throw std::runtime_error(std::string(kClassName) + " cannot add the video track");
    mVideoStream->time_base = kVideoTimeBase;
    AVCodecParameters* video = mVideoStream->codecpar;
    video->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codec_id = AV_CODEC_ID_H264;
    video->width = width;
    video->height = height;
    video->format = AV_PIX_FMT_YUV420P;
    // The frames are converted with full-range BT.601, as JFIF does.
    video->color_range = AVCOL_RANGE_JPEG;
    video->bit_rate = kVideoBitRate;
    if (channels > 0) OpenSound();
    Check(mAv.avio_open(&mFormat->pb, mPath.c_str(), AVIO_FLAG_WRITE), "cannot open " + mPath);
  }

  ~MovieWriter() {
    if (mSoundFrame != nullptr) mAv.av_frame_free(&mSoundFrame);
    if (mSoundCodec != nullptr) mAv.avcodec_free_context(&mSoundCodec);
    if (mFormat != nullptr) {
      if (mFormat->pb != nullptr) mAv.avio_closep(&mFormat->pb);
      mAv.avformat_free_context(mFormat);
    }
  }
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool Started() const { return mHeaderWritten; }

  // movieTime in nanoseconds from the first frame.
  // The picture is read where it is (the caller no longer changes it), bottom row first when told.
  void AddFrame(long long movieTime, const RawRgbImage& image, bool bottomRowFirst) {
    ConvertToMovieColours(image, bottomRowFirst, static_cast<uint8_t*>(mLuma->Data()),
                          static_cast<uint8_t*>(mBlue->Data()), static_cast<uint8_t*>(mRed->Data()));
    AddPicture(movieTime, *mPicture);
  }

  // A picture in the movie's colours (ConvertToMovieColours), read before this returns.
  void AddPicture(long long movieTime, const YUVImage& picture) {
    if (mFrameCount % kIdrInterval == 0) mVideo->ForceIdrFrame();
    ++mFrameCount;
    const std::vector<std::shared_ptr<ZqDataBlock>> nals = mVideo->EncodeToNals(picture, ZqTimestamp(movieTime));
    if (nals.empty()) return;  // the rate control skipped the picture
    if (!mHeaderWritten) WriteHeader(nals);
    uint64_t size = 0;
    bool key = false;
    for (const auto& nal : nals) {
      size += nal->Size();
      key = key || NalType(*nal) == 5;
    }
    AVPacket* packet = mAv.av_packet_alloc();
    try {
      Check(mAv.av_new_packet(packet, static_cast<int>(size)), "cannot make a video packet");
      uint8_t* target = packet->data;
      for (const auto& nal : nals) {
        std::memcpy(target, nal->Data(), nal->Size());
        target += nal->Size();
      }
      packet->stream_index = mVideoStream->index;
      packet->pts = packet->dts = mAv.av_rescale_q(movieTime, kNanoseconds, mVideoStream->time_base);
      if (packet->pts <= mLastVideoPts) {
        mAv.av_packet_free(&packet);
        return;
      }
      mLastVideoPts = packet->pts;
      if (key) packet->flags |= AV_PKT_FLAG_KEY;
      Check(mAv.av_interleaved_write_frame(mFormat, packet), "cannot write a video packet");
    } catch (...) {
      mAv.av_packet_free(&packet);
      throw;
    }
    mAv.av_packet_free(&packet);
  }

  // Planar samples of one block (one vector per channel), the block's movie time in
  // nanoseconds. Only after the first frame.
  void AddSound(long long movieTime, const std::vector<std::vector<float>>& channels) {
    if (!mHeaderWritten || mSoundCodec == nullptr) return;
    if (!mSoundClockSet) {
      // The track's first sample sits where the first block falls; from there on the blocks
      // follow each other without gaps (the sound is the clock of the movie).
      mSoundPts = std::max<long long>(0, std::llround(double(movieTime) * 1e-9 * mSoundRateHz));
      mSoundClockSet = true;
    }
    for (size_t channel = 0; channel < mPending.size(); ++channel) {
      mPending[channel].insert(mPending[channel].end(), channels[channel].begin(), channels[channel].end());
    }
    const size_t frameSize = static_cast<size_t>(mSoundCodec->frame_size);
    while (mPending[0].size() >= frameSize) EncodeSound(frameSize);
  }

  // Writes what is left and completes the file.
  void Finish() {
    if (mSoundCodec != nullptr && mHeaderWritten) {
      if (!mPending[0].empty()) EncodeSound(mPending[0].size());
      Check(mAv.avcodec_send_frame(mSoundCodec, nullptr), "cannot finish the sound track");
      DrainSound();
    }
    Check(mAv.av_write_trailer(mFormat), "cannot complete the movie");
    Check(mAv.avio_closep(&mFormat->pb), "cannot close " + mPath);
  }

 private:
  void OpenSound() {
    const AVCodec* aac = mAv.avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) throw std::runtime_error(std::string(kClassName) + " has no AAC encoder");
    mSoundCodec = mAv.avcodec_alloc_context3(aac);
    mSoundCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    mSoundCodec->sample_rate = static_cast<int>(std::lround(mSoundRateHz));
    mAv.av_channel_layout_default(&mSoundCodec->ch_layout, mChannels);
    mSoundCodec->bit_rate = kSoundBitRate;
    mSoundCodec->time_base = AVRational{1, mSoundCodec->sample_rate};
    if ((mFormat->oformat->flags & AVFMT_GLOBALHEADER) != 0) mSoundCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The two-loop search of the scale factors with mid/side and intensity stereo chosen per
    // band, as the encoder does by default: the fast coder, or either stereo tool left out, loses
    // 4 to 12 dB of signal-to-noise ratio for a beam heard alike in both channels (and 0.5 to 5 dB
    // for others). Noise substitution is left out: it would replace recorded noise by a model of
    // it, and the sound keeps its waveform better without it (no slower).
    AVDictionary* coding = nullptr;
    for (const auto& [key, value] :
         {std::pair{"aac_coder", "twoloop"}, std::pair{"aac_is", "1"}, std::pair{"aac_pns", "0"}}) {
      mAv.av_dict_set(&coding, key, value, 0);
    }
    const int opened = mAv.avcodec_open2(mSoundCodec, aac, &coding);
    // What the encoder took is gone from the dictionary; what is left it does not know.
    const bool allTaken = coding == nullptr;
    mAv.av_dict_free(&coding);
    Check(opened, "cannot open the AAC encoder");
    if (!allTaken) {
      throw std::runtime_error(std::string(kClassName) + " the AAC encoder does not know its coding options");
    }
    mSoundStream = mAv.avformat_new_stream(mFormat, nullptr);
    if (mSoundStream == nullptr) throw std::runtime_error(std::string(kClassName) + " cannot add the sound track");
    mSoundStream->time_base = mSoundCodec->time_base;
    Check(mAv.avcodec_parameters_from_context(mSoundStream->codecpar, mSoundCodec), "cannot describe the sound track");
    mSoundFrame = mAv.av_frame_alloc();
    mPending.assign(static_cast<size_t>(mChannels), {});
  }

  // The parameter sets of the first picture become the track's decoder configuration.
  void WriteHeader(const std::vector<std::shared_ptr<ZqDataBlock>>& nals) {
    std::vector<uint8_t> parameterSets;
    for (const auto& nal : nals) {
      const int type = NalType(*nal);
      if (type == 7 || type == 8) {
        const auto* bytes = static_cast<const uint8_t*>(nal->Data());
        parameterSets.insert(parameterSets.end(), bytes, bytes + nal->Size());
      }
    }
    if (parameterSets.empty()) {
      throw std::runtime_error(std::string(kClassName) + " the first picture has no parameter sets");
    }
    AVCodecParameters* video = mVideoStream->codecpar;
    video->extradata = static_cast<uint8_t*>(mAv.av_mallocz(parameterSets.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (video->extradata == nullptr) throw std::bad_alloc();
    std::memcpy(video->extradata, parameterSets.data(), parameterSets.size());
    video->extradata_size = static_cast<int>(parameterSets.size());
    Check(mAv.avformat_write_header(mFormat, nullptr), "cannot write the movie header");
    mHeaderWritten = true;
  }

  void EncodeSound(size_t count) {
    mAv.av_frame_unref(mSoundFrame);
    mSoundFrame->nb_samples = static_cast<int>(count);
    mSoundFrame->format = mSoundCodec->sample_fmt;
    mSoundFrame->sample_rate = mSoundCodec->sample_rate;
    Check(mAv.av_channel_layout_copy(&mSoundFrame->ch_layout, &mSoundCodec->ch_layout), "cannot set the channels");
    Check(mAv.av_frame_get_buffer(mSoundFrame, 0), "cannot make a sound frame");
    for (size_t channel = 0; channel < mPending.size(); ++channel) {
      std::memcpy(mSoundFrame->data[channel], mPending[channel].data(), count * sizeof(float));
      mPending[channel].erase(mPending[channel].begin(), mPending[channel].begin() + static_cast<long>(count));
    }
    mSoundFrame->pts = mSoundPts;
    mSoundPts += static_cast<long long>(count);
    Check(mAv.avcodec_send_frame(mSoundCodec, mSoundFrame), "cannot encode sound");
    DrainSound();
  }

  void DrainSound() {
    AVPacket* packet = mAv.av_packet_alloc();
    try {
      for (;;) {
        const int result = mAv.avcodec_receive_packet(mSoundCodec, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) break;
        Check(result, "cannot encode sound");
        packet->stream_index = mSoundStream->index;
        mAv.av_packet_rescale_ts(packet, mSoundCodec->time_base, mSoundStream->time_base);
        Check(mAv.av_interleaved_write_frame(mFormat, packet), "cannot write a sound packet");
      }
    } catch (...) {
      mAv.av_packet_free(&packet);
      throw;
    }
    mAv.av_packet_free(&packet);
  }

  // First: the table is there before any FFmpeg object and until the last is freed.
  const FfmpegLibraries& mAv;
  const std::string mPath;
  const int mWidth;
  const int mHeight;
  const int mChannels;
  const double mSoundRateHz;
  std::unique_ptr<H264Encoder> mVideo;
  // The 4:2:0 picture that each frame is converted into.
  std::shared_ptr<ZqHeapDataBlock> mLuma;
  std::shared_ptr<ZqHeapDataBlock> mBlue;
  std::shared_ptr<ZqHeapDataBlock> mRed;
  std::shared_ptr<YUVImage> mPicture;
  AVFormatContext* mFormat = nullptr;
  AVStream* mVideoStream = nullptr;
  AVStream* mSoundStream = nullptr;
  AVCodecContext* mSoundCodec = nullptr;
  AVFrame* mSoundFrame = nullptr;
  bool mHeaderWritten = false;
  long long mFrameCount = 0;
  long long mLastVideoPts = -1;
  bool mSoundClockSet = false;
  long long mSoundPts = 0;
  std::vector<std::vector<float>> mPending;
};

// The serial work of an offline movie on a thread of its own as a batch thread: it never
// preempts the producer's drawing where it wakes, yet keeps its fair share of a busy machine, so
// the export cannot crawl behind other work (the throttle bounds how far it falls behind). Its
// end runs what is queued, then joins.
class BackgroundWorkQueue {
 public:
  explicit BackgroundWorkQueue(const char* name) : mThread([this, name] { Run(name); }) {}
  ~BackgroundWorkQueue() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEnding = true;
    }
    mWake.notify_one();
    mThread.join();
  }
  BackgroundWorkQueue(const BackgroundWorkQueue&) = delete;
  BackgroundWorkQueue& operator=(const BackgroundWorkQueue&) = delete;

  // When a task wakes the worker: at once, as one frame of a batch, or with later work.
  enum class Wake { Now, Frame, Later };

  // The work must not throw. The worker is woken for work that asks for it at once, and once
  // kWakeFrames frames or kWakeBacklog tasks wait; other work waits for the next wake.
  void EmplaceWork(std::function<void()> work, Wake wake) {
    bool notify = false;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mWork.push_back(std::move(work));
      if (wake == Wake::Frame) ++mFramesSinceWake;
      notify = wake == Wake::Now || mFramesSinceWake >= kWakeFrames || mWork.size() >= kWakeBacklog;
      if (notify) mFramesSinceWake = 0;
    }
    if (notify) mWake.notify_one();
  }

 private:
  void Run(const char* name) {
    ZqThisThread::SetName(name);
    ZqThisThread::SetBackgroundPriority();
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [this] { return mEnding || !mWork.empty(); });
      if (mWork.empty()) return;
      std::function<void()> work = std::move(mWork.front());
      mWork.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  // Frames are encoded in runs: a writer woken for each frame encodes it between the producer's
  // drawing, which has pushed the previous picture, its reference, out of the caches by then.
  static constexpr size_t kWakeFrames = 8;
  static constexpr size_t kWakeBacklog = 64;
  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mWork;
  size_t mFramesSinceWake = 0;
  bool mEnding = false;
  // Last: it starts when the rest is there.
  std::thread mThread;
};

class LinuxH264Encoder final : public VideoEncoder {
 public:
  LinuxH264Encoder(std::string path, AudioMode mode, double soundRateHz)
      : mTargetPath(std::move(path)), mTemporaryPath(mTargetPath + ".tmp"), mMode(mode), mSoundRateHz(soundRateHz) {
    if (static_cast<int32_t>(mode) < 0 || static_cast<int32_t>(mode) > 2) {
      throw ZqException(ZqErrorKind::InvalidInput, "LinuxH264Encoder: unknown audio mode enumeration");
    }
  }

  ~LinuxH264Encoder() override {
    if ((mQueue || mBackground) && !mClosed) {
      ZqPrintError("LinuxH264Encoder::~LinuxH264Encoder deleted without calling Close()");
      mCancelled = true;
      mQueue.reset();
      mBackground.reset();
      mWriter.reset();
      std::error_code ignored;
      std::filesystem::remove(mTemporaryPath, ignored);
    }
  }

  void Initialize(int width, int height, YAxisDirection direction, bool realTime) override {
    // A real-time producer is never held up; an offline one waits while both queues are long.
    mThrottle = std::make_unique<MovieQueueThrottle>(realTime);
    std::filesystem::remove(mTargetPath);
    std::filesystem::remove(mTemporaryPath);
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "LinuxH264Encoder::Initialize() frames must have an even width and "
                        "height, got " +
                            std::to_string(width) + "x" + std::to_string(height));
    }
    mFlip = direction == BottomRowFirst;
    mWidth = width;
    mHeight = height;
    mWriter = std::make_unique<MovieWriter>(mTemporaryPath, width, height, static_cast<int>(mMode), mSoundRateHz);
    if (realTime) {
      mQueue =
          ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal).CreateQueue("MovieWriter", 1);
    } else {
      mBackground = std::make_unique<BackgroundWorkQueue>("MovieWriter");
    }
    mInitialised = true;
  }

  void AddVideoFrame(ZqTimestamp timestamp, std::shared_ptr<RawRgbImage> image) override {
    if (!Accepting("AddVideoFrame")) return;
    if (!image || image->size.width != mWidth || image->size.height != mHeight ||
        (image->pixelSize != 3 && image->pixelSize != 4) || image->rowStride < image->pixelSize * image->size.width) {
      throw ZqException(ZqErrorKind::InvalidInput, "LinuxH264Encoder::AddVideoFrame() frame is not " +
                                                       std::to_string(mWidth) + "x" + std::to_string(mHeight) +
                                                       " RGB or RGBA");
    }
    const std::optional<long long> movieTime = NextFrameTime(timestamp);
    if (!movieTime) return;
    Post(MovieQueueThrottle::Frame,
         [this, movieTime = *movieTime, image, flip = mFlip] { mWriter->AddFrame(movieTime, *image, flip); });
    mThrottle->WaitWhileFull();
  }

  void AddVideoPicture(ZqTimestamp timestamp, std::shared_ptr<const YUVImage> picture) override {
    if (!Accepting("AddVideoPicture")) return;
    if (!picture || picture->GetWidth() != static_cast<size_t>(mWidth) ||
        picture->GetHeight() != static_cast<size_t>(mHeight) || picture->GetSubsampling() != YUVImage::YUV_420) {
      throw ZqException(ZqErrorKind::InvalidInput, "LinuxH264Encoder::AddVideoPicture() picture is not " +
                                                       std::to_string(mWidth) + "x" + std::to_string(mHeight) +
                                                       " 4:2:0");
    }
    const std::optional<long long> movieTime = NextFrameTime(timestamp);
    if (!movieTime) return;
    Post(MovieQueueThrottle::Frame,
         [this, movieTime = *movieTime, picture] { mWriter->AddPicture(movieTime, *picture); });
    mThrottle->WaitWhileFull();
  }

  void AddSoundData(ZqTimestamp timestamp, const float* samples, unsigned long count) override {
    if (!mInitialised) {
      throw ZqException(ZqErrorKind::Internal,
                        "LinuxH264Encoder::AddSoundData() ERROR: Inititalize(...) has not been called");
    }
    RethrowPending();
    if (mMode != Mono) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "LinuxH264Encoder::AddSoundData() ERROR: Cannot add mono data to stream with " +
                            std::to_string(static_cast<int>(mMode)) + " channels.");
    }
    if (mCancelled || !mSessionStarted) return;
    CheckCount(count, "LinuxH264Encoder::AddSoundData");
    QueueSound(timestamp, {std::vector<float>(samples, samples + count)}, count, false);
  }

  void AddStereoSoundData(ZqTimestamp timestamp, const float* left, const float* right, unsigned long count) override {
    if (!mInitialised) {
      throw ZqException(ZqErrorKind::Internal,
                        "LinuxH264Encoder::AddStereoSoundData() ERROR: Inititalize(...) has not been called");
    }
    RethrowPending();
    if (mCancelled) return;
    if (mMode != Stereo) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "LinuxH264Encoder::AddStereoSoundData() ERROR: Cannot add stereo data to stream with " +
                            std::to_string(static_cast<int>(mMode)) + " channels.");
    }
    if (!mSessionStarted) return;
    CheckCount(count, "LinuxH264Encoder::AddSoundData");
    QueueSound(timestamp, {std::vector<float>(left, left + count), std::vector<float>(right, right + count)}, count,
               true);
  }

  void Cancel() override {
    mCancelled = true;
    if (mThrottle) mThrottle->Release();
  }

  void Close() override {
    if (mClosed) return;
    mClosed = true;
    if (mThrottle) mThrottle->Release();
    if (mQueue || mBackground) {
      if (mSessionStarted) Post(std::nullopt, [this] { mWriter->Finish(); });
      // The queue's end waits for every posted task.
      mQueue.reset();
      mBackground.reset();
    }
    const bool wrote = mWriter && mWriter->Started() && !HasPending();
    mWriter.reset();
    if (wrote) {
      std::filesystem::rename(mTemporaryPath, mTargetPath);
    } else {
      std::error_code ignored;
      std::filesystem::remove(mTemporaryPath, ignored);
    }
    RethrowPending();
  }

 private:
  static void CheckCount(unsigned long count, const char* where) {
    if (count > kAudioFrameSize) {
      throw ZqException(
          ZqErrorKind::InvalidInput,
          std::string(where) + " buffer size is longer than the hardcoded kAudioFrameSize. This is not supported.");
    }
  }

  // Pads the block to kAudioFrameSize frames: the very first one at its start (its time moves
  // back so that it still ends where its samples end), the others at their end.
  void QueueSound(ZqTimestamp timestamp, std::vector<std::vector<float>> channels, unsigned long count,
                  bool checkOrder) {
    if (count < kAudioFrameSize) {
      const size_t padding = kAudioFrameSize - count;
      for (std::vector<float>& samples : channels) {
        if (mFirstSoundBlock) {
          samples.insert(samples.begin(), padding, 0.0f);
        } else {
          samples.insert(samples.end(), padding, 0.0f);
        }
      }
      if (mFirstSoundBlock) timestamp -= double(padding) / mSoundRateHz;
    }
    const long long movieTime = (timestamp - mStartTime).GetNanoSeconds();
    if (checkOrder && mSoundQueued && movieTime <= mLastSoundTime) {
      ZqPrintError(
          "%s Audio Timestamp is equal to last timestamp! AvFoundation does not allow this and the block must be "
          "discarded",
          timestamp.GetFormattedString(9, false, false).c_str());
      return;
    }
    mLastSoundTime = movieTime;
    mSoundQueued = true;
    mFirstSoundBlock = false;
    Post(MovieQueueThrottle::Sound,
         [this, movieTime, channels = std::move(channels)] { mWriter->AddSound(movieTime, channels); });
    mThrottle->WaitWhileFull();
  }

  // Whether a frame is taken now: throws before Initialize and a kept failure.
  bool Accepting(const char* operation) const {
    if (!mInitialised) {
      throw ZqException(ZqErrorKind::Internal, std::string("LinuxH264Encoder::") + operation +
                                                   "() ERROR: Inititalize(...) has not been called");
    }
    RethrowPending();
    return !mCancelled;
  }

  // The movie time of a frame at timestamp in nanoseconds, none for a frame not later than the
  // previous one; the first frame starts the movie.
  std::optional<long long> NextFrameTime(ZqTimestamp timestamp) {
    const bool started = mSessionStarted;
    if (!started) {
      mStartTime = timestamp;
      mSessionStarted = true;
    }
    const long long movieTime = (timestamp - mStartTime).GetNanoSeconds();
    if (started && movieTime <= mLastVideoTime) {
      ZqPrintMessage(
          "LinuxH264Encoder::AddVideoFrame Video Timestamp is not greater that last timestamp, adjustment added.");
      mLastVideoTime += 1;
      return std::nullopt;
    }
    mLastVideoTime = movieTime;
    return movieTime;
  }

  // Queues the work; an entry of the movie counts in the throttle until the writer takes it.
  void Post(std::optional<MovieQueueThrottle::Entry> entry, std::function<void()> work) {
    if (entry) mThrottle->Queued(*entry);
    std::function<void()> task = [this, entry, work = std::move(work)] {
      if (entry) mThrottle->Taken(*entry);
      if (HasPending()) return;
      try {
        work();
      } catch (const std::exception& error) {
        ZqPrintError("LinuxH264Encoder Caught exception when writing the movie: %s", error.what());
        std::lock_guard<std::mutex> lock(mPendingMutex);
        mPending = std::current_exception();
      }
    };
    if (mBackground) {
      // A block of sound is small and comes every 5.8 ms: woken for each, the writer would be
      // switched in some 170 times a second on the processors the producer renders with. It is
      // woken for a batch of frames and for the end, which take the sound queued before them along.
      using Wake = BackgroundWorkQueue::Wake;
      mBackground->EmplaceWork(std::move(task), !entry                               ? Wake::Now
                                                : entry == MovieQueueThrottle::Frame ? Wake::Frame
                                                                                     : Wake::Later);
    } else {
      mQueue->EmplaceWork(std::move(task));
    }
  }

  bool HasPending() const {
    std::lock_guard<std::mutex> lock(mPendingMutex);
    return static_cast<bool>(mPending);
  }

  void RethrowPending() const {
    std::exception_ptr pending;
    {
      std::lock_guard<std::mutex> lock(mPendingMutex);
      pending = mPending;
    }
    if (pending) std::rethrow_exception(pending);
  }

  const std::string mTargetPath;
  const std::string mTemporaryPath;
  const AudioMode mMode;
  const double mSoundRateHz;
  bool mInitialised = false;
  bool mClosed = false;
  bool mFlip = false;
  int mWidth = 0;
  int mHeight = 0;
  std::atomic<bool> mCancelled{false};
  bool mSessionStarted = false;
  ZqTimestamp mStartTime;
  long long mLastVideoTime = 0;
  bool mSoundQueued = false;
  long long mLastSoundTime = 0;
  bool mFirstSoundBlock = true;
  mutable std::mutex mPendingMutex;
  std::exception_ptr mPending;
  std::unique_ptr<MovieWriter> mWriter;
  std::unique_ptr<MovieQueueThrottle> mThrottle;
  // Declared last: they go first, after their tasks (which use the writer) have run. The
  // real-time movie's queue is on the shared pool, the offline one's on its own thread.
  std::unique_ptr<BackgroundWorkQueue> mBackground;
  std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> mQueue;
};

}  // namespace

void VideoEncoder::ConvertFrame(const RawRgbImage& frame, YAxisDirection direction, ZqDataBlock& y, ZqDataBlock& u,
                                ZqDataBlock& v) {
  const auto luma = static_cast<uint64_t>(frame.size.width) * static_cast<uint64_t>(std::max(frame.size.height, 0));
  if (frame.size.width <= 0 || frame.size.height <= 0 || frame.size.width % 2 != 0 || frame.size.height % 2 != 0 ||
      (frame.pixelSize != 3 && frame.pixelSize != 4) || frame.rowStride < frame.pixelSize * frame.size.width ||
      y.Size() < luma || u.Size() < luma / 4 || v.Size() < luma / 4) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "VideoEncoder::ConvertFrame() needs an RGB or RGBA frame of even size and planes of its size");
  }
  ConvertToMovieColours(frame, direction == BottomRowFirst, static_cast<uint8_t*>(y.Data()),
                        static_cast<uint8_t*>(u.Data()), static_cast<uint8_t*>(v.Data()));
}

std::unique_ptr<VideoEncoder> VideoEncoder::CreateVideoEncoder(const std::string& path, AudioMode mode,
                                                               double soundSampleRateHz) {
  return std::make_unique<LinuxH264Encoder>(path, mode, soundSampleRateHz);
}
