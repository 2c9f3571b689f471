/*
 * Checks the thumbnails made for recordings, for file types and for movie files by giving the
 * generator inputs with a known answer. Recordings come from a fake reader filled with a
 * two-coloured JPEG, movies from ffmpeg, and fixed pictures from a script that draws them into a
 * temporary folder. The resulting JPEGs are judged in two ways: djpeg turns them into raw pixels
 * for size and colour checks, or their bytes are compared with a JPEG encoded here from the same
 * picture. Tests on the fixture see those pictures through a platform override and a name lookup
 * that live as long as the fixture object. Plain tests run without them, which one test at the end
 * depends on.
 */
#include <core/storage/thumbnail/MediaFileThumbnailGenerator.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/codec/PngCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>

#include "recording/format/FakeRecordingReader.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Nanoseconds in a second. The 64-bit type matters in the products below: 10 s is already
// 10'000'000'000, too large for 32 bits.
constexpr long long kThumbSecond = 1'000'000'000LL;

// A picture whose left half is red and right half blue.
std::shared_ptr<const ZqDataBlock> SplitPictureJpeg(int width, int height) {
  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by the image's own rowStride, so the drawing stays right if a row is
      // longer than width * 3.
      uint8_t* p = image->Data() + y * image->rowStride + x * 3;
      // The split is at width / 2: for a width of 320, columns 0 to 159 are red and 160 to 319
      // blue.
      p[0] = x < width / 2 ? 220 : 20;
      p[1] = 20;
      p[2] = x < width / 2 ? 20 : 220;
    }
  }
  return JpegCodec::EncodeRawToJpeg(image, 0.9f);
}

// Builds one group of two streams, with Motion JPEG video at index videoStream and 16-bit audio at
// the other. Time advances one second per block step, so 10 to 20 gives 10 steps starting at 10 s.
// The streams carry no pictures until the test calls SetStreamData.
std::shared_ptr<FakeRecordingReader> VideoRecording(const std::string& groupType, int videoStream,
                                                    long long startSeconds, long long endSeconds) {
  FakeRecordingReader::Group group{ZqKeyValueList{{"Type", groupType}}, {}};
  for (int s = 0; s < 2; ++s) {
    group.streams.push_back(s == videoStream
                                ? ZqKeyValueList{{"Type", "VideoStream"}, {"VideoFormat", "MotionJpeg"}}
                                : ZqKeyValueList{{"Type", "ArrayAudio"}, {"ArrayAudioFormat", "Int16Interleaved"}});
  }
  const long long blocks = endSeconds - startSeconds;
  return std::make_shared<FakeRecordingReader>(std::vector<FakeRecordingReader::Group>{group},
                                               ZqTimestamp(startSeconds * kThumbSecond), ZqTimeInterval(kThumbSecond),
                                               blocks);
}

// What djpeg makes of the thumbnail: the PNM header's width and height, and the pixel (x, y).
struct Decoded {
  int width = 0;
  int height = 0;
  std::string pixels;
  // Points at the three bytes red, green, blue. At width 640, At(100, 240) is byte (240 * 640 +
  // 100) * 3 = 461100. There is no range check, so x and y must lie inside the picture.
  const unsigned char* At(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(pixels.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

// The pixels of a binary PPM file (P6, 8 bits).
std::optional<Decoded> ReadPpm(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Decoded decoded;
  file >> magic >> decoded.width >> decoded.height >> maxValue;
  // Takes the single whitespace byte that ends the PPM header. Left in place, it would count as
  // pixel data and make the size check below fail.
  file.get();
  // Stream buffer iterators do not skip whitespace, so pixel bytes such as 0x20 or 0x0A are kept.
  decoded.pixels.assign(std::istreambuf_iterator<char>(file), {});
  // An unreadable file leaves magic empty and ends here too. So does a grey picture (P5), and one
  // with 16 bits per sample, which has twice the expected bytes. A returned picture therefore has
  // exactly width * height * 3 bytes, which At and MeanDifference build on.
  if (magic != "P6" || decoded.pixels.size() != static_cast<size_t>(decoded.width) * decoded.height * 3) {
    return std::nullopt;
  }
  return decoded;
}

// Gives nullopt when djpeg exits with an error or writes something other than a colour picture.
// The pixels are read into memory before the temporary folder goes out of scope, so the result
// does not depend on the files.
std::optional<Decoded> DecodeWithDjpeg(const JpegImage& jpeg) {
  ZqTestTempFolder folder;
  const auto in = folder.Path() / "thumb.jpeg";
  const auto out = folder.Path() / "thumb.ppm";
  ZqTestTempFolder::WriteFile(in, std::string(static_cast<const char*>(jpeg.data->Data()), jpeg.data->Size()));
  if (zqtest::Run("djpeg -pnm -outfile " + zqtest::Quoted(out.string()) + " " + zqtest::Quoted(in.string())).exitCode !=
      0) {
    return std::nullopt;
  }
  return ReadPpm(out);
}

TEST(MediaFileThumbnailGenerator, MakesAJpegThatDjpegDecodesAtTheAskedSize) {
  ZQ_REQUIRE_TOOL("djpeg");
  auto recording = VideoRecording("MicrophoneArray", 1, 10, 20);
  recording->SetStreamData({0, 1}, SplitPictureJpeg(320, 240));
  const auto thumbnail = MediaFileThumbnailGenerator::GenerateThumbnail(recording, 640, 480, 0.0);
  ASSERT_TRUE(thumbnail);
  const auto decoded = DecodeWithDjpeg(*thumbnail);
  ASSERT_TRUE(decoded) << "djpeg refused the thumbnail";
  EXPECT_EQ(decoded->width, 640);
  EXPECT_EQ(decoded->height, 480);
  // Zoom 1.5 keeps the centre: both halves still show, split in the middle.
  EXPECT_GT(decoded->At(100, 240)[0], 150);
  // The limits 150 and 90 lie well inside the drawn values 220 and 20, which leaves room for JPEG
  // losses and scaling.
  EXPECT_LT(decoded->At(100, 240)[2], 90);
  EXPECT_GT(decoded->At(540, 240)[2], 150);
  EXPECT_LT(decoded->At(540, 240)[0], 90);
}

// Here the video is stream 0, whereas the MicrophoneArray recordings in the other tests have it at
// stream 1, so the stream must be chosen to suit the group type.
TEST(MediaFileThumbnailGenerator, TakesTheFrameOfStreamZeroOfAnExternalVideoFeed) {
  auto recording = VideoRecording("ExternalVideoFeed", 0, 10, 20);
  recording->SetStreamData({0, 0}, SplitPictureJpeg(64, 48));
  EXPECT_TRUE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 64, 48, 0.0));
}

// The recording starts at 10 s and has 20 steps, so the fraction 0.5 means 10 + 10 = 20 s. Leaving
// out the start time would give a different position, which the final timestamp would reveal.
TEST(MediaFileThumbnailGenerator, StartsReadingAtTheFractionOfTheLength) {
  auto recording = VideoRecording("MicrophoneArray", 1, 10, 30);
  recording->SetStreamData({0, 1}, SplitPictureJpeg(64, 48));
  ASSERT_TRUE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 0.5));
  // The frame read was the one at 20 s; the next block is the audio block at 21 s.
  EXPECT_EQ(recording->GetCurrentTimestamp(), ZqTimestamp(21 * kThumbSecond));
}

TEST(MediaFileThumbnailGenerator, GivesNothingWithoutVideoBlocksOrDecodableFrames) {
  {
    auto recording = VideoRecording("MicrophoneArray", 1, 10, 20);
    recording->SetStreamData({0, 1}, SplitPictureJpeg(64, 48));
    ZqLogCapture log;
    // The fraction 1.0 puts the start at the end of the recording, where no video block is left to
    // read.
    EXPECT_FALSE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 1.0));
    EXPECT_EQ(log.Count("No image blocks, aborting thumbnail creation"), 1u);
  }
  // Forty frames that are no JPEG: the generator gives up after 32 of them.
  auto recording = VideoRecording("MicrophoneArray", 1, 0, 40);
  // SetStreamData is not called for this recording, so its video blocks hold no picture. Attempts
  // 1 to 32 use the frames at 0 to 31 s, which leaves the reader at 32 s.
  EXPECT_FALSE(MediaFileThumbnailGenerator::GenerateThumbnail(recording, 32, 24, 0.0));
  EXPECT_EQ(recording->GetCurrentTimestamp(), ZqTimestamp(32 * kThumbSecond));
}

// The program's fixed pictures, drawn by the image script into a folder of the test's own: the
// named ones in "images" (looked up by name as the program looks them up), the web interface's
// in "webui", which the platform gives as its web interface folder.
class ProgramPictures : public ZqPlatform {
 public:
  ProgramPictures() {
    mDrawn = zqtest::RunSetUpScript("make-view-images.py",
                                    "--output " + zqtest::Quoted(Images().string()) + " --webui " +
                                        zqtest::Quoted(WebUi().string()) + " destroyed-file-overlay merrowRecPreview",
                                    Images());
    // The lookup reads the PNG when a name is asked for, not now. It captures this, so the object
    // must stay where it was built.
    mLookup.emplace([this](const std::string& name) { return Decoded(Images() / (name + ".png")); });
  }
  bool Drawn() const { return mDrawn; }
  std::filesystem::path Images() const { return mFolder / "images"; }
  std::filesystem::path WebUi() const { return mFolder / "webui"; }
  // Deletes the web interface pictures but leaves those found by name.
  void RemoveWebUi() const { std::filesystem::remove_all(WebUi()); }

  std::filesystem::path GetDirectory(const SystemDirectory& kind) const override {
    return kind == SystemDirectory::WebUi ? WebUi() : mFolder.Path() / "resources";
  }
  std::filesystem::path GetProductExecutablePath(std::string) const override { return "/nonexistent"; }

  // Inside this class the name means this function and hides the pixel struct declared above.
  static std::shared_ptr<const RawRgbImage> Decoded(const std::filesystem::path& png) {
    return PngCodec::DecodePngToRaw(ZqHeapDataBlock::CreateFromString(ZqIoUtils::GetFileContentAsString(png.string())));
  }
  // The JPEG the generator makes of one of the pictures.
  std::string ExpectedJpeg(const std::filesystem::path& png) const {
    // The quality 0.9 has to match the generator's, because the results are compared byte for
    // byte.
    const auto jpeg = JpegCodec::EncodeRawToJpeg(Decoded(png), 0.9f);
    return std::string(static_cast<const char*>(jpeg->Data()), jpeg->Size());
  }
  std::string Overlay() const { return ExpectedJpeg(Images() / "destroyed-file-overlay.png"); }

 private:
  ZqTestTempFolder mFolder;
  bool mDrawn = false;
  // Declared after mFolder, so the lookup is taken away before the folder it reads from.
  std::optional<MediaFileThumbnailGenerator::ScopedPictureLookup> mLookup;
};

// A null thumbnail becomes an empty string, so comparing it with an expected JPEG fails as a
// normal check instead of dereferencing null.
std::string Bytes(const std::shared_ptr<JpegImage>& jpeg) {
  return jpeg ? std::string(static_cast<const char*>(jpeg->data->Data()), jpeg->data->Size()) : std::string();
}

// GoogleTest builds a new fixture object for each test, so the pictures are drawn afresh and a
// test may delete some without affecting the next.
class MediaFileThumbnailPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PROVIDED(mPictures.Drawn(), "scripts/make-view-images.py did not draw the program's pictures");
  }
  ProgramPictures mPictures;
  // Must stay below mPictures: it is built from that object and has to be destroyed before it.
  ZqScopedPlatformOverride mOverride{mPictures};
};

TEST_F(MediaFileThumbnailPictures, GenericPicturesAreTheFixedPicturesOfOmniAudioAndEncryptedFiles) {
  ZQ_REQUIRE_TOOL("djpeg");
  struct Case {
    ZqSourceType type;
    std::filesystem::path picture;  // empty: no thumbnail
  };
  const std::vector<Case> cases = {
      {ZqSourceType::ZqlArrayRecording, {}},
      {ZqSourceType::ZqlArrayRecordingAudioOnly, {}},
      {ZqSourceType::ZqlOmniAudioRecording, mPictures.Images() / "merrowRecPreview.png"},
      {ZqSourceType::ZqlCameraRecording, {}},
      {ZqSourceType::OtherVideoFile, {}},
      {ZqSourceType::OtherAudioFile, {}},
      {ZqSourceType::BrokenOrUnknownFile, {}},
      {ZqSourceType::EncryptedFile, mPictures.WebUi() / "img" / "filebrowser" / "encryptedRecPreview.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    const auto thumbnail = MediaFileThumbnailGenerator::GenericThumbnailForSourceType(c.type, 320, 200);
    if (c.picture.empty()) {
      EXPECT_FALSE(thumbnail);
      continue;
    }
    ASSERT_TRUE(thumbnail);
    // Equal bytes show that the picture was encoded without being scaled to the requested 320 x
    // 200.
    EXPECT_EQ(Bytes(thumbnail), mPictures.ExpectedJpeg(c.picture));
    // The picture's own size, not the one asked for.
    const auto decoded = DecodeWithDjpeg(*thumbnail);
    ASSERT_TRUE(decoded) << "djpeg refused the thumbnail";
    EXPECT_EQ(decoded->width, 640);
    EXPECT_EQ(decoded->height, 480);
  }
}

TEST_F(MediaFileThumbnailPictures, EncryptedFilesGetNoPictureWithoutTheWebInterfaceFolder) {
  mPictures.RemoveWebUi();
  EXPECT_FALSE(MediaFileThumbnailGenerator::GenericThumbnailForSourceType(ZqSourceType::EncryptedFile, 640, 480));
}

// Movie files made by ffmpeg from its test picture: H.264 in MPEG-4, 3 s of 640 x 480 at 25
// frames per second, with the header (the "moov" box) first.
class MovieFixtures {
 public:
  std::filesystem::path Normal() { return Made("normal.mp4", "-f lavfi -i testsrc=d=3:s=640x480:r=25 " + kVideo); }
  // Displayed turned by a quarter.
  std::filesystem::path Rotated() {
    return Made("rotated.mp4", "-i " + zqtest::Quoted(Normal().string()) + " -c copy -metadata:s:v rotate=90");
  }
  std::filesystem::path AudioOnly() { return Made("audio.mp4", "-f lavfi -i sine=frequency=440:duration=3 -c:a aac"); }
  // Cut a little after the beginning of the media data: the header tells the length, no
  // picture can be read.
  std::filesystem::path Truncated() {
    std::string bytes = ZqTestTempFolder::ReadFile(Normal());
    const size_t media = bytes.find("mdat");
    // Keeps the tag's four bytes and 64 more: with "mdat" at offset 3000 the file ends at 3068.
    // The header survives because it comes before the media data.
    bytes.resize(std::min(bytes.size(), media + 4 + 64));
    const auto path = mFolder / "truncated.mp4";
    ZqTestTempFolder::WriteFile(path, bytes);
    return path;
  }
  // Every byte of the media data after its first 16 replaced by noise.
  std::filesystem::path Damaged() {
    std::string bytes = ZqTestTempFolder::ReadFile(Normal());
    const size_t media = bytes.find("mdat") + 4;
    // The fixed seed makes the damage the same on every run. The arithmetic wraps at 32 bits; the
    // first value is 3554416254, whose bits 16 to 23 give the byte 0xDC. The file keeps its
    // length, so positions stored in the header still fall inside it.
    uint32_t noise = 12345;
    for (size_t i = media + 16; i < bytes.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(noise >> 16);
    }
    const auto path = mFolder / "damaged.mp4";
    ZqTestTempFolder::WriteFile(path, bytes);
    return path;
  }
  std::filesystem::path NotAMovie() {
    const auto path = mFolder / "text.mp4";
    ZqTestTempFolder::WriteFile(path, "these are words, not a movie\n");
    return path;
  }
  std::filesystem::path Missing() { return mFolder / "missing.mp4"; }

  // The duration ffprobe reads from the container.
  static double ProbedDuration(const std::filesystem::path& movie) {
    const auto result = zqtest::RunForOutput("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                             zqtest::Quoted(movie.string()));
    // stod ignores the line end after the number, and throws if ffprobe printed no number.
    return std::stod(result.output);
  }

  // ffmpeg's own first picture of the movie, turned upright, as a PPM file's pixels.
  std::optional<Decoded> FfmpegFirstPicture(const std::filesystem::path& movie) {
    const auto out = mFolder / "ffmpeg-first.ppm";
    if (zqtest::Run("ffmpeg -v error -y -i " + zqtest::Quoted(movie.string()) + " -frames:v 1 " +
                    zqtest::Quoted(out.string()))
            .exitCode != 0) {
      return std::nullopt;
    }
    return ReadPpm(out);
  }

 private:
  // The faststart flag moves the header ahead of the media data, the order that Truncated and
  // Damaged rely on.
  inline static const std::string kVideo = "-c:v libx264 -pix_fmt yuv420p -movflags +faststart";

  std::filesystem::path Made(const std::string& name, const std::string& arguments) {
    const auto path = mFolder / name;
    // Files are made once and found again by name, without comparing the arguments, so different
    // arguments need a different name. Rotated uses this to share the movie of Normal.
    if (!std::filesystem::exists(path)) {
      const auto result = zqtest::Run("ffmpeg -v error -y " + arguments + " " + zqtest::Quoted(path.string()));
      EXPECT_EQ(result.exitCode, 0) << result.output;
    }
    return path;
  }

  ZqTestTempFolder mFolder;
};

// The mean difference per byte of two pictures of one size.
double MeanDifference(const Decoded& a, const Decoded& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    // The cast to unsigned char comes first because char may be signed: 250 against 5 would then
    // be -6 against 5, a difference of 11 instead of 245.
    sum += std::abs(int(static_cast<unsigned char>(a.pixels[i])) - int(static_cast<unsigned char>(b.pixels[i])));
  }
  return sum / static_cast<double>(a.pixels.size());
}

TEST_F(MediaFileThumbnailPictures, MoviesGiveTheirLengthAndTheirFirstPictureUpright) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("ffprobe");
  ZQ_REQUIRE_TOOL("djpeg");
  MovieFixtures movies;
  struct Case {
    const char* name;
    std::filesystem::path movie;
    int width;
    int height;
  };
  for (const Case& c : {Case{"normal", movies.Normal(), 640, 480}, Case{"rotated", movies.Rotated(), 480, 640}}) {
    SCOPED_TRACE(c.name);
    const ExternalMovieThumbnail result =
        MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(c.movie.string(), 100, 100);
    EXPECT_NEAR(result.durationInSeconds, MovieFixtures::ProbedDuration(c.movie), 0.001);
    ASSERT_TRUE(result.thumbnail);
    const auto decoded = DecodeWithDjpeg(*result.thumbnail);
    ASSERT_TRUE(decoded) << "djpeg refused the thumbnail";
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    // The same picture as ffmpeg's, turned the same way: only the JPEG's losses differ.
    const auto reference = movies.FfmpegFirstPicture(c.movie);
    ASSERT_TRUE(reference);
    ASSERT_EQ(reference->width, decoded->width);
    ASSERT_EQ(reference->height, decoded->height);
    EXPECT_LT(MeanDifference(*decoded, *reference), 6.0);
  }
}

// The length and the picture are judged separately: a file can tell its length and still get the
// overlay. djpeg is not needed, as the overlay is compared by its bytes.
TEST_F(MediaFileThumbnailPictures, MoviesWithoutAReadablePictureGetTheOverlayWithWhatLengthTheyTell) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("ffprobe");
  MovieFixtures movies;
  struct Case {
    const char* name;
    std::filesystem::path movie;
    bool lengthKnown;
  };
  for (const Case& c :
       {Case{"truncated after its header", movies.Truncated(), true},
        Case{"damaged media data", movies.Damaged(), true}, Case{"audio only", movies.AudioOnly(), true},
        Case{"not a movie", movies.NotAMovie(), false}, Case{"missing", movies.Missing(), false}}) {
    SCOPED_TRACE(c.name);
    const ExternalMovieThumbnail result =
        MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie(c.movie.string(), 640, 480);
    if (c.lengthKnown) {
      // The tolerance leaves room for audio stored in whole AAC frames, each about 0.023 s long at
      // 44.1 kHz.
      EXPECT_NEAR(result.durationInSeconds, 3.0, 0.05);
    } else {
      EXPECT_EQ(result.durationInSeconds, 0.0f);
    }
    EXPECT_EQ(Bytes(result.thumbnail), mPictures.Overlay());
  }
}

// A plain TEST, not one of the fixture: no picture lookup is installed, so the overlay cannot be
// found by name and the thumbnail stays null.
TEST(MediaFileThumbnailGenerator, MoviesWithoutAReadablePictureGetNoThumbnailWithoutTheOverlayPicture) {
  ZqTestTempFolder folder;
  const ExternalMovieThumbnail result =
      MediaFileThumbnailGenerator::GenerateThumbnailForExternalMovie((folder / "missing.mp4").string(), 640, 480);
  EXPECT_EQ(result.durationInSeconds, 0.0f);
  EXPECT_FALSE(result.thumbnail);
}

}  // namespace
