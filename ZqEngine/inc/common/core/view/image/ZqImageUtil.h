#pragma once

#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class RawRgbImage;
struct JpegImage;

// Images loaded by name for the views: the textures of the camera view and its layers. A named
// image has a 1x representation "<name>.png" and may have a 2x one "<name>@2x.png" (twice the
// pixels for high-resolution surfaces). Also stateless pixel helpers on RawRgbImage: each
// reads its source and writes only the image it makes or is given, so calls on different images
// may run at once.
class ZqImageUtil {
 public:
  // The first three channels of a 4-channel image whose rows are packed (width x 4 bytes, which
  // the caller ensures: neither the stride nor the pixel size is looked at), as a new 3-channel
  // image with packed rows.
  static std::shared_ptr<RawRgbImage> RGBA2RGB(const std::shared_ptr<const RawRgbImage>& image);

  // A new width x height image with the source's pixel size, scaled bilinearly. Keeping the
  // aspect ratio, the whole source is scaled into the largest centred rectangle of its shape
  // (an odd leftover pixel goes right or below) and the bars around it are 0 in every byte
  // (black, and transparent with 4 channels). Throws std::runtime_error "ZqImageUtil::
  // ResizeBilinear: Unsupported number of channels in source image: <n>" unless the source has
  // 3 or 4 channels, and OpenCV's cv::Exception for an empty size.
  static std::unique_ptr<RawRgbImage> ResizeBilinear(RawRgbImage& image, uint64_t width, uint64_t height,
                                                     bool keepAspectRatio);

  // The image after `levels` halvings: each halving makes a 3-channel image of (width / 2) x
  // (height / 2) whose pixels are the truncated means of 2 x 2 source pixels (a fourth channel,
  // an odd last column or row are not used; a source 1 pixel wide or high gives no pixels).
  // Levels of 0 or less give the very same image.
  static std::shared_ptr<const RawRgbImage> GenerateMipMapLevel(const std::shared_ptr<const RawRgbImage>& image,
                                                                int levels);
  static std::shared_ptr<RawRgbImage> GenerateMipMapLevel(const std::shared_ptr<RawRgbImage>& image, int levels);

  // Turns the image upside down in place (rows exchanged whole, stride bytes each). Two threads
  // must not flip one image at once.
  static void FlipYAxis(RawRgbImage& image);

  // Adds a folder of the application's resource images for the object's lifetime; the newest
  // folder is searched first. The program registers its share folder's images this way.
  class ScopedImageFolder {
   public:
    explicit ScopedImageFolder(std::filesystem::path folder);
    ~ScopedImageFolder();
    ScopedImageFolder(const ScopedImageFolder&) = delete;
    ScopedImageFolder& operator=(const ScopedImageFolder&) = delete;

   private:
    std::filesystem::path mFolder;
  };

  // The named image as RGBA (4 bytes per pixel, rows of width x 4 bytes, first row at the top).
  // The name is looked up as a resource image of the application (the registered folders), then
  // as a path to a file, then in the platform's resource folder and its "engine_gfx" folder; the
  // first place that holds it wins. highResolution asks for the 2x representation, which falls
  // back to the 1x one when missing. Throws ZqException (Io) "File exists, but was not loaded: "
  // and the path when the found file cannot be decoded, and ZqException (NotFound)
  // "ZqImageUtil::DecodeJpegDataToRaw representation not created" when no place holds the image.
  static std::shared_ptr<RawRgbImage> DecodeFileToRaw(std::string name, bool highResolution);

  // Writes the image (4 bytes per pixel) as an 8-bit RGBA PNG file at path, replacing a file
  // that is there; flip writes the rows bottom row first (an OpenGL read-back comes out upright).
  // Throws ZqException (InvalidInput) "ExportPngImage: Only 4 channel images are supported" for
  // any other pixel size or an empty image, and ZqException (Io) "Could not write the PNG file "
  // and the path when the file cannot be written whole.
  static void ExportPngImage(const std::string& path, const std::shared_ptr<const RawRgbImage>& image, bool flip);

  // The JPEG file of the image (3 or 4 bytes per pixel) at the quality (0 to 1), and back; the
  // codec's errors pass on. The decoder reads the bytes only during the call.
  static std::shared_ptr<JpegImage> EncodeRawDataToJpeg(const std::shared_ptr<const RawRgbImage>& image, float quality);
  static std::shared_ptr<const RawRgbImage> DecodeJpegDataToRaw(const unsigned char* bytes, unsigned long length);

  // A copy of the image scaled by the factor (at least 1 x 1 pixel; bilinear), upside down when
  // flip is set. Null for an empty image or a factor that is not above 0.
  static std::shared_ptr<RawRgbImage> CreateScaledImage(const RawRgbImage& image, double scale, bool flip);

  // PDF pages. The context handle is the address of the page context that PrintView hands to
  // its performer; coordinates are PDF points with the origin at the bottom left of the page.
  class PrintPerformer {
   public:
    virtual ~PrintPerformer() = default;
    virtual void Perform(void* context, const ZqRectangle2<float>& page) = 0;
  };
  // Writes a PDF file of pages of the rectangle's size (title "My PDF File", creator "My Name"):
  // one page, and one more for each CreateNewPage of the performer. The file is written under a
  // hidden name and renamed when complete. Throws ZqException (InvalidInput) without a
  // performer or for an empty page, (Io) "Could not write the PDF file " and the path when the
  // file cannot be written; the performer's exceptions pass on (no file is left then).
  static void PrintView(const std::string& path, PrintPerformer* performer, const ZqRectangle2<float>& page);
  // Ends the page and begins the next.
  static void CreateNewPage(void* context);
  // Draws the text in opaque black, the line's bottom (its descender) on y. The font is found
  // through fontconfig by name (the nearest installed family).
  static void WritePdfLine(void* context, const std::string& text, float x, float y, const std::string& fontName,
                           float fontSize);
  // The text's advance width and the font's ascent plus descent; draws nothing.
  static ZqSize2<float> MeasurePdfLine(void* context, const std::string& text, const std::string& fontName,
                                       float fontSize);
  // Draws the image with its top-left corner at (x, y) into width x height x scale points;
  // flip draws it upside down. The pixel form takes width x height pixels of 4 bytes (R, G, B
  // and an unused byte); the image form takes 3 or 4 bytes per pixel, alpha ignored.
  static void WriteImageToPdf(void* context, float x, float y, int width, int height, const RawRgbImage& image,
                              bool flip, float scale);
  static void WriteImageToPdf(void* context, float x, float y, int width, int height, const unsigned char* pixels,
                              bool flip, float scale);

  // The files DecodeFileToRaw would try for the name, in order, whether they exist or not.
  static std::vector<std::filesystem::path> CandidateFiles(const std::string& name, bool highResolution);
};
