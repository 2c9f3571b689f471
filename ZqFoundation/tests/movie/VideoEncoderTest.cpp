// Movies written by the encoder, read back by FFmpeg's own tools: the tracks ffprobe sees, the
// length of the sound, a decode without error, and the picture's orientation.
#include "support/ZqAacFidelity.h"
#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/movie/VideoEncoder.h>
#include <zqf/time/ZqTimestamp.h>

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 192;

// Bottom row first, as OpenGL reads pixels back: the upper half of the picture red, the lower
// half blue, with a bar that moves with the frame number.
std::shared_ptr<RawRgbImage> Frame(int number, int pixelSize) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{kWidth, kHeight}, pixelSize, kWidth * pixelSize);
  for (int row = 0; row < kHeight; ++row) {
    const bool upper = row >= kHeight / 2;  // rows counted from the bottom
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* pixel = image->Data() + row * image->rowStride + x * pixelSize;
      const bool bar = (x / 8) == number % (kWidth / 8);
      pixel[0] = bar ? 255 : (upper ? 220 : 20);
      pixel[1] = bar ? 255 : 20;
      pixel[2] = bar ? 255 : (upper ? 20 : 220);
      if (pixelSize == 4) pixel[3] = 255;
    }
  }
  return image;
}

// Writes the sound (interleaved stereo at rateHz) with 25 frames per second, in 256-sample blocks,
// with the frames on block boundaries as a live export places them. Returns the number of frames
// handed in.
int WriteMovie(VideoEncoder& encoder, const std::vector<float>& sound, int pixelSize = 3,
               double rateHz = VideoEncoder::kSoundSampleRateHz) {
  ZqTimestamp time = ZqTimestamp::Now();
  std::vector<float> left(VideoEncoder::kAudioFrameSize);
  std::vector<float> right(VideoEncoder::kAudioFrameSize);
  double sinceFrame = 0.0;
  int frames = 0;
  const size_t total = sound.size() / 2;
  for (size_t sample = 0; sample < total;) {
    if (sinceFrame >= 0.0) {
      encoder.AddVideoFrame(time, Frame(frames++, pixelSize));
      sinceFrame -= rateHz / 25.0;
    }
    const size_t count = std::min(left.size(), total - sample);
    for (size_t i = 0; i < count; ++i) {
      left[i] = sound[2 * (sample + i)];
      right[i] = sound[2 * (sample + i) + 1];
    }
    encoder.AddStereoSoundData(time, left.data(), right.data(), count);
    sample += count;
    sinceFrame += double(count);
    time += double(count) / rateHz;
  }
  return frames;
}

// `seconds` of 440 Hz left and 660 Hz right at rateHz, in whole 256-sample blocks.
int WriteMovie(VideoEncoder& encoder, double seconds, int pixelSize = 3,
               double rateHz = VideoEncoder::kSoundSampleRateHz) {
  const long long block = long(VideoEncoder::kAudioFrameSize);
  const long long blocks = (std::llround(seconds * rateHz) + block - 1) / block;
  std::vector<float> sound(size_t(blocks) * VideoEncoder::kAudioFrameSize * 2);
  for (size_t sample = 0; sample < sound.size() / 2; ++sample) {
    const double t = double(sample) / rateHz;
    sound[2 * sample] = float(0.3 * std::sin(2.0 * M_PI * 440.0 * t));
    sound[2 * sample + 1] = float(0.3 * std::sin(2.0 * M_PI * 660.0 * t));
  }
  return WriteMovie(encoder, sound, pixelSize, rateHz);
}

std::string Probe(const std::filesystem::path& movie, const std::string& stream, const std::string& entries) {
  const zqtest::CommandResult result =
      zqtest::RunForOutput("ffprobe -v error -select_streams " + stream + " -show_entries stream=" + entries +
                           " -of csv=p=0 " + zqtest::Quoted(movie.string()));
  std::string text = result.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ',')) text.pop_back();
  return text;
}

// The pitch of the movie's left channel as a player hears it: the sign changes of the decoded
// samples, at the track's own rate, between 0.5 s and 2.5 s.
double LeftPitchHz(const std::filesystem::path& movie, double rateHz) {
  const std::string bytes = zqtest::RunForOutput("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) +
                                                 " -map 0:a:0 -af 'pan=mono|c0=c0' -f f32le -")
                                .output;
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const auto from = static_cast<size_t>(0.5 * rateHz);
  const auto to = static_cast<size_t>(2.5 * rateHz);
  if (samples.size() < to) return 0.0;
  int changes = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f)) ++changes;
  }
  return double(changes) / 2.0 / 2.0;
}

TEST(VideoEncoderTest, WritesAnH264AndAacMovieThatFfmpegReads) {
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("ffmpeg");
  // The sound's rate is the track's: a 48 kHz source is as long and as high in the movie. An
  // offline movie's writer takes its frames in batches: the movie still ends with every one.
  struct Case {
    double rateHz;
    bool realTime;
  };
  for (const auto& [rateHz, realTime] : {Case{44100.0, true}, Case{48000.0, true}, Case{44100.0, false}}) {
    const std::string rate = std::to_string(std::lround(rateHz));
    SCOPED_TRACE(rate + (realTime ? " real-time" : " offline"));
    ZqTestTempFolder folder;
    const std::filesystem::path movie = folder / "movie.mp4";
    auto encoder = VideoEncoder::CreateVideoEncoder(movie.string(), VideoEncoder::Stereo, rateHz);
    encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, realTime);
    const int written = WriteMovie(*encoder, 3.0, 3, rateHz);
    encoder->Close();

    ASSERT_TRUE(std::filesystem::exists(movie)) << rate;
    EXPECT_FALSE(std::filesystem::exists(movie.string() + ".tmp"));
    EXPECT_EQ(Probe(movie, "v:0", "codec_name,width,height"), "h264,320,192");
    EXPECT_EQ(Probe(movie, "a:0", "codec_name,sample_rate,channels"), "aac," + rate + ",2");
    const double soundSeconds = std::stod(Probe(movie, "a:0", "duration"));
    EXPECT_NEAR(soundSeconds, 3.0, 0.1) << rate;
    const double videoSeconds = std::stod(Probe(movie, "v:0", "duration"));
    EXPECT_NEAR(videoSeconds, 3.0, 0.1) << rate;
    const int frames = std::stoi(Probe(movie, "v:0", "nb_frames"));
    EXPECT_NEAR(frames, 75, 2) << rate;
    if (!realTime) EXPECT_EQ(frames, written);
    EXPECT_NEAR(LeftPitchHz(movie, rateHz), 440.0, 3.0) << rate;

    const zqtest::CommandResult decode =
        zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) + " -f null -");
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_EQ(decode.output, "") << rate;
  }
}

// Four seconds of stereo sound as a beam over machinery hears it: tones that swell slowly over a
// low rumble of noise. Equal channels (a beam in the middle), correlated ones (the same sound with
// noise of each channel's own) or independent ones (other tones and noise on each side).
enum class Channels { Equal, Correlated, Independent };
std::vector<float> MachinerySound(Channels channels) {
  constexpr size_t kFrames = 4 * 44100;
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  const auto tones = [](const std::vector<double>& frequencies, size_t frame) {
    const double t = double(frame) / 44100.0;
    double value = 0.0;
    for (size_t i = 0; i < frequencies.size(); ++i) {
      value += 0.12 / (1.0 + 0.5 * double(i)) * std::sin(2.0 * M_PI * frequencies[i] * t + double(i)) *
               (1.0 + 0.3 * std::sin(2.0 * M_PI * (0.7 + 0.3 * double(i)) * t));
    }
    return value;
  };
  // Noise low-passed at about 350 Hz, with a little of it left white.
  struct Rumble {
    double low = 0.0;
    double Next(std::mt19937& random, std::normal_distribution<double>& normal, double level) {
      const double white = normal(random);
      low = 0.95 * low + 0.05 * white;
      return level * (4.0 * low + 0.15 * white);
    }
  } shared, left, right;
  const std::vector<double> common = {440.0, 1250.0, 3100.0, 5000.0, 7100.0};
  std::vector<float> sound(2 * kFrames);
  for (size_t frame = 0; frame < kFrames; ++frame) {
    const double base = tones(common, frame) + shared.Next(random, normal, 0.03);
    double l = base;
    double r = base;
    if (channels == Channels::Correlated) {
      l += left.Next(random, normal, 0.04);
      r += right.Next(random, normal, 0.04);
    } else if (channels == Channels::Independent) {
      l = tones({330.0, 990.0, 2600.0, 4400.0}, frame) + left.Next(random, normal, 0.03);
      r = tones({520.0, 1700.0, 3900.0, 6300.0}, frame) + right.Next(random, normal, 0.03);
    }
    sound[2 * frame] = float(l);
    sound[2 * frame + 1] = float(r);
  }
  return sound;
}

// The movie's sound is as faithful as the AAC encoder's default settings make it (within 0.5 dB
// of their signal-to-noise ratio) for equal, correlated and independent channels.
TEST(VideoEncoderTest, TheSoundIsAsFaithfulAsTheAacEncodersDefaultsKeepIt) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    Channels channels;
  };
  for (const Case& c : {Case{"equal channels", Channels::Equal}, Case{"correlated channels", Channels::Correlated},
                        Case{"independent channels", Channels::Independent}}) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    const std::vector<float> sound = MachinerySound(c.channels);
    const std::filesystem::path movie = folder / "movie.mp4";
    auto encoder = VideoEncoder::CreateVideoEncoder(movie.string(), VideoEncoder::Stereo);
    encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, false);
    WriteMovie(*encoder, sound);
    encoder->Close();
    const double movieDb = zqtest::SignalToNoiseDb(sound, zqtest::DecodedStereoSound(movie));
    const double defaultDb = zqtest::DefaultAacSignalToNoiseDb(sound, folder.Path());
    std::cout << c.name << ": the movie's sound " << movieDb << " dB, the encoder's defaults " << defaultDb << " dB\n";
    EXPECT_GT(defaultDb, 20.0) << "the comparison itself";
    EXPECT_GE(movieDb, defaultDb - 0.5);
  }
}

// The scheduling policies of the process's threads named "MovieWriter" (the kernel's name).
std::vector<int> MovieWriterPolicies() {
  std::vector<int> policies;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "MovieWriter") continue;
    policies.push_back(sched_getscheduler(static_cast<pid_t>(std::stol(task.path().filename().string()))));
  }
  return policies;
}

// An offline movie encodes on a batch thread of its own; a real-time one has none while it is
// idle (its queue borrows a pool thread).
TEST(VideoEncoderTest, AnOfflineMovieEncodesOnABatchThreadOfItsOwn) {
  ZqTestTempFolder folder;
  ASSERT_EQ(MovieWriterPolicies(), std::vector<int>{});
  {
    auto encoder = VideoEncoder::CreateVideoEncoder((folder / "offline.mp4").string(), VideoEncoder::NoSound);
    encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, false);
    encoder->AddVideoFrame(ZqTimestamp::Now(), Frame(0, 3));
    EXPECT_TRUE(ZqWaitUntil([] { return MovieWriterPolicies() == std::vector<int>{SCHED_BATCH}; }));
    encoder->Close();
  }
  EXPECT_EQ(MovieWriterPolicies(), std::vector<int>{}) << "the thread ends with the movie";
  EXPECT_TRUE(std::filesystem::exists(folder / "offline.mp4"));
  auto live = VideoEncoder::CreateVideoEncoder((folder / "live.mp4").string(), VideoEncoder::NoSound);
  live->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, true);
  EXPECT_EQ(MovieWriterPolicies(), std::vector<int>{});
  live->Close();
}

// The kernel's thread ids of the process's threads of that name.
std::vector<pid_t> ThreadsNamed(const std::string& wanted) {
  std::vector<pid_t> threads;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
  }
  return threads;
}

// The processor time the thread has had so far, in nanoseconds (the scheduler's statistics).
long long ProcessorNanoseconds(pid_t thread) {
  std::ifstream statistics("/proc/self/task/" + std::to_string(thread) + "/schedstat");
  long long nanoseconds = -1;
  statistics >> nanoseconds;
  return nanoseconds;
}

bool PinTo(pid_t thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(thread, sizeof(one), &one) == 0;
}

// A busy loop at normal priority on the writer's processor does not starve an offline movie's
// writer: while the producer keeps it busy, the writer has at least a third of the loop's
// processor time (as two threads of equal weight each have half). The producer runs on another
// processor where there is one.
TEST(VideoEncoderTest, AnOfflineMoviesWriterKeepsItsShareBesideABusyLoop) {
  cpu_set_t usable;
  CPU_ZERO(&usable);
  ASSERT_EQ(sched_getaffinity(0, sizeof(usable), &usable), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &usable)) cpus.push_back(cpu);
  }
  ZqTestTempFolder folder;
  auto encoder = VideoEncoder::CreateVideoEncoder((folder / "beside.mp4").string(), VideoEncoder::Stereo);
  encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, false);
  std::vector<std::shared_ptr<RawRgbImage>> frames;
  for (int number = 0; number < 8; ++number) frames.push_back(Frame(number, 3));
  const std::vector<float> sound(VideoEncoder::kAudioFrameSize, 0.1f);
  ZqTimestamp time = ZqTimestamp::Now();
  int frame = 0;
  // One frame and its sound, as an export hands them in.
  const auto produce = [&] {
    encoder->AddVideoFrame(time, frames[static_cast<size_t>(frame++) % frames.size()]);
    for (int block = 0; block < 7; ++block) {
      encoder->AddStereoSoundData(time, sound.data(), sound.data(), sound.size());
      time += double(sound.size()) / VideoEncoder::kSoundSampleRateHz;
    }
  };
  produce();
  std::vector<pid_t> writers;
  ASSERT_TRUE(ZqWaitUntil([&] { return (writers = ThreadsNamed("MovieWriter")).size() == 1; }));
  const pid_t writer = writers.front();

  std::atomic<pid_t> loop{0};
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    loop = static_cast<pid_t>(gettid());
    unsigned long long spins = 0;
    while (!stop.load(std::memory_order_relaxed)) ++spins;
    EXPECT_NE(spins, 0u);
  });
  ASSERT_TRUE(ZqWaitUntil([&] { return loop.load() != 0; }));
  ASSERT_TRUE(PinTo(writer, cpus.front()));
  ASSERT_TRUE(PinTo(loop, cpus.front()));
  if (cpus.size() > 1) ASSERT_TRUE(PinTo(static_cast<pid_t>(gettid()), cpus.back()));
  // Until the loop has had a quarter of a second, the producer as far ahead as the throttle lets
  // it (a writer that starves holds it back, but the loop's time still comes).
  const long long writerBefore = ProcessorNanoseconds(writer);
  const long long loopBefore = ProcessorNanoseconds(loop);
  while (ProcessorNanoseconds(loop) - loopBefore < 250'000'000) produce();
  const long long writerTime = ProcessorNanoseconds(writer) - writerBefore;
  const long long loopTime = ProcessorNanoseconds(loop) - loopBefore;
  stop = true;
  busy.join();
  encoder->Close();
  std::cout << "the writer had " << writerTime / 1000000 << " ms beside the loop's " << loopTime / 1000000 << " ms\n";
  EXPECT_GT(double(writerTime), double(loopTime) / 3.0)
      << "the writer had " << writerTime / 1000000 << " ms beside the loop's " << loopTime / 1000000 << " ms";
}

// The read-back's bottom row first becomes the movie's bottom row: red stays on top.
// The movie's picture of a frame, made as a producer that converts its frames makes it.
std::shared_ptr<const YUVImage> Picture(const RawRgbImage& frame) {
  const auto luma = static_cast<unsigned long>(frame.size.width) * static_cast<unsigned long>(frame.size.height);
  auto y = ZqHeapDataBlock::Create(luma);
  auto u = ZqHeapDataBlock::Create(luma / 4);
  auto v = ZqHeapDataBlock::Create(luma / 4);
  VideoEncoder::ConvertFrame(frame, VideoEncoder::BottomRowFirst, *y, *u, *v);
  return YUVImage::Create(y, u, v, frame.size.width, frame.size.height, YUVImage::YUV_420);
}

// RGB and RGBA frames handed in, and the pictures ConvertFrame makes of RGBA frames.
TEST(VideoEncoderTest, FramesReadBottomRowFirstAreUprightInTheMovie) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  struct Case {
    const char* name;
    int pixelSize;
    bool pictures;
  };
  std::vector<std::string> decoded;
  for (const auto& [name, pixelSize, pictures] :
       {Case{"RGB frames", 3, false}, Case{"RGBA frames", 4, false}, Case{"pictures of RGBA frames", 4, true}}) {
    ZqTestTempFolder folder;
    const std::filesystem::path movie = folder / "upright.mp4";
    auto encoder = VideoEncoder::CreateVideoEncoder(movie.string(), VideoEncoder::NoSound);
    encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, false);
    ZqTimestamp time = ZqTimestamp::Now();
    std::vector<std::pair<std::shared_ptr<RawRgbImage>, std::string>> given;
    for (int frame = 0; frame < 5; ++frame) {
      auto image = Frame(frame, pixelSize);
      given.emplace_back(image, std::string(reinterpret_cast<const char*>(image->Data()), image->SizeInBytes()));
      if (pictures) {
        encoder->AddVideoPicture(time, Picture(*image));
      } else {
        encoder->AddVideoFrame(time, image);
      }
      time += 0.04;
    }
    encoder->Close();
    // The encoder reads the frames where they are and leaves them as they were.
    for (const auto& [image, bytes] : given) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->Data()), image->SizeInBytes()), bytes) << name;
    }
    EXPECT_EQ(std::stoi(Probe(movie, "v:0", "nb_frames")), 5) << name;
    const std::filesystem::path raw = folder / "first.rgb";
    const zqtest::CommandResult decode =
        zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) +
                    " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + zqtest::Quoted(raw.string()));
    ASSERT_EQ(decode.exitCode, 0) << decode.output;
    const std::string pixels = ZqTestTempFolder::ReadFile(raw);
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight * 3));
    const auto at = [&](int x, int y, int channel) {
      return int(static_cast<uint8_t>(pixels[size_t((y * kWidth + x) * 3 + channel)]));
    };
    // Top rows red, bottom rows blue (away from the bar at the left edge).
    EXPECT_GT(at(200, 20, 0), 150) << name;
    EXPECT_LT(at(200, 20, 2), 100) << name;
    EXPECT_LT(at(200, kHeight - 20, 0), 100) << name;
    EXPECT_GT(at(200, kHeight - 20, 2), 150) << name;
    decoded.push_back(pixels);
  }
  // A picture of a frame is what the encoder makes of that frame itself.
  EXPECT_TRUE(decoded[2] == decoded[1]) << "pictures of RGBA frames decode as the RGBA frames do";
}

TEST(VideoEncoderTest, WithoutAFrameNothingIsLeftOnDisk) {
  ZqTestTempFolder folder;
  const std::filesystem::path movie = folder / "empty.mp4";
  ZqTestTempFolder::WriteFile(movie, "an older file");
  auto encoder = VideoEncoder::CreateVideoEncoder(movie.string(), VideoEncoder::Stereo);
  encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, true);
  // Sound before the first frame is dropped.
  std::vector<float> samples(256, 0.1f);
  encoder->AddStereoSoundData(ZqTimestamp::Now(), samples.data(), samples.data(), samples.size());
  encoder->Close();
  EXPECT_FALSE(std::filesystem::exists(movie));
  EXPECT_FALSE(std::filesystem::exists(movie.string() + ".tmp"));
}

TEST(VideoEncoderTest, RefusesWhatTheMovieCannotTake) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "refused.mp4").string();
  std::vector<float> samples(257, 0.0f);
  // The call on an initialised encoder with a first frame, which it closes when the call throws.
  const auto initialised = [&](VideoEncoder::AudioMode mode, const std::function<void(VideoEncoder&)>& call) {
    auto encoder = VideoEncoder::CreateVideoEncoder(path, mode);
    encoder->Initialize(kWidth, kHeight, VideoEncoder::BottomRowFirst, true);
    encoder->AddVideoFrame(ZqTimestamp::Now(), Frame(0, 3));
    try {
      call(*encoder);
    } catch (...) {
      encoder->Close();
      throw;
    }
  };
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string thrown;
  };
  const std::vector<Case> cases = {
      {"audio mode 3", [&] { VideoEncoder::CreateVideoEncoder(path, static_cast<VideoEncoder::AudioMode>(3)); },
       "runtime_error: LinuxH264Encoder: unknown audio mode enumeration"},
      {"frame before Initialize",
       [&] {
         VideoEncoder::CreateVideoEncoder(path, VideoEncoder::Stereo)->AddVideoFrame(ZqTimestamp::Now(), Frame(0, 3));
       },
       "runtime_error: LinuxH264Encoder::AddVideoFrame() ERROR: Inititalize(...) has not been called"},
      {"stereo sound into a mono movie",
       [&] {
         initialised(VideoEncoder::Mono, [&](VideoEncoder& encoder) {
           encoder.AddStereoSoundData(ZqTimestamp::Now(), samples.data(), samples.data(), 10);
         });
       },
       "runtime_error: LinuxH264Encoder::AddStereoSoundData() ERROR: Cannot add stereo data to stream with 1 "
       "channels."},
      {"mono sound into a stereo movie",
       [&] {
         initialised(VideoEncoder::Stereo,
                     [&](VideoEncoder& encoder) { encoder.AddSoundData(ZqTimestamp::Now(), samples.data(), 10); });
       },
       "runtime_error: LinuxH264Encoder::AddSoundData() ERROR: Cannot add mono data to stream with 2 channels."},
      {"257 samples",
       [&] {
         initialised(VideoEncoder::Stereo, [&](VideoEncoder& encoder) {
           encoder.AddStereoSoundData(ZqTimestamp::Now(), samples.data(), samples.data(), 257);
         });
       },
       "runtime_error: LinuxH264Encoder::AddSoundData buffer size is longer than the hardcoded kAudioFrameSize. This "
       "is not supported."},
      {"a frame of another size",
       [&] {
         auto small = std::make_shared<RawRgbImage>(RawRgbImage::Size{64, 64}, 3, 64 * 3);
         initialised(VideoEncoder::NoSound,
                     [&](VideoEncoder& encoder) { encoder.AddVideoFrame(ZqTimestamp::Now(), small); });
       },
       "runtime_error: LinuxH264Encoder::AddVideoFrame() frame is not 320x192 RGB or RGBA"},
      {"a picture before Initialize",
       [&] {
         VideoEncoder::CreateVideoEncoder(path, VideoEncoder::Stereo)
             ->AddVideoPicture(ZqTimestamp::Now(), Picture(*Frame(0, 4)));
       },
       "runtime_error: LinuxH264Encoder::AddVideoPicture() ERROR: Inititalize(...) has not been called"},
      {"a picture of another size",
       [&] {
         initialised(VideoEncoder::NoSound, [&](VideoEncoder& encoder) {
           encoder.AddVideoPicture(ZqTimestamp::Now(), Picture(RawRgbImage(RawRgbImage::Size{64, 64}, 4, 64 * 4)));
         });
       },
       "runtime_error: LinuxH264Encoder::AddVideoPicture() picture is not 320x192 4:2:0"},
      {"a 4:2:2 picture",
       [&] {
         const auto luma = static_cast<unsigned long>(kWidth * kHeight);
         initialised(VideoEncoder::NoSound, [&](VideoEncoder& encoder) {
           encoder.AddVideoPicture(
               ZqTimestamp::Now(),
               YUVImage::Create(ZqHeapDataBlock::Create(luma), ZqHeapDataBlock::Create(luma / 2),
                                ZqHeapDataBlock::Create(luma / 2), kWidth, kHeight, YUVImage::YUV_422));
         });
       },
       "runtime_error: LinuxH264Encoder::AddVideoPicture() picture is not 320x192 4:2:0"},
      {"planes too small for the frame",
       [&] {
         auto plane = ZqHeapDataBlock::Create(16);
         VideoEncoder::ConvertFrame(*Frame(0, 4), VideoEncoder::BottomRowFirst, *plane, *plane, *plane);
       },
       "runtime_error: VideoEncoder::ConvertFrame() needs an RGB or RGBA frame of even size and planes of its size"},
      {"a frame of odd width",
       [&] {
         auto plane = ZqHeapDataBlock::Create(4096);
         VideoEncoder::ConvertFrame(RawRgbImage(RawRgbImage::Size{15, 8}, 3, 48), VideoEncoder::TopRowFirst, *plane,
                                    *plane, *plane);
       },
       "runtime_error: VideoEncoder::ConvertFrame() needs an RGB or RGBA frame of even size and planes of its size"},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(ZqThrownText(testCase.call), testCase.thrown) << testCase.name;
  }
}

}  // namespace
