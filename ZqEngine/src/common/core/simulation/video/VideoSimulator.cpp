/*
 * Draws synthetic video frames by projecting a background element and then the listed elements
 * through a camera lens onto a planar RGB canvas. VideoSimulator::RenderFrame draws a whole frame
 * from nothing, while VideoFrameRenderer keeps the drawn background and repaints just the rows
 * where the previous frame differed from it. EncodeFrame builds on the renderer's RenderFrame,
 * which has to run first because it leaves the list of covered rows. It then converts those rows
 * alone to 4:2:0 and passes the planes to the JPEG codec. The cached state is changed without a
 * lock, so calls on one renderer must not overlap.
 */
#include <core/simulation/video/VideoSimulator.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/codec/JpegCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/image/ZqColor.h>
#include <zqf/image/ZqImgDrawing.h>
#include <zqf/image/ZqImgTypes.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr ZqImg::FontHeight kLabelFontHeight = 23;
// The label layout assumes this many pixels per character.
constexpr int64_t kLabelCharacterWidth = 15;
// Half the font height, rounded down: the text is placed this far above the element's centre.
constexpr int64_t kLabelRaise = 11;
// About 1/255, so the bytes 0 to 255 map to roughly 0 to 1. ColorByte goes the other way by
// multiplying by 255 and rounding.
constexpr float kByteScale = 0.003921569f;

// The integer nearest to the value, halves away from zero; none when it is not finite or lies
// beyond what pixel arithmetic can hold.
std::optional<int64_t> NearestPixel(double value) {
  // 2^30 fits an int32_t, and sums of such offsets with canvas and element sizes cannot overflow
  // the int64_t arithmetic in DrawElement.
  constexpr double kLimit = 1 << 30;
  if (!std::isfinite(value) || std::fabs(value) > kLimit) {
    return std::nullopt;
  }
  return static_cast<int64_t>(std::round(value));
}

// Turns a component of nominally 0 to 1 into a byte: 0.5 gives 127.5, which rounds to 128. Values
// outside that range wrap modulo 256 instead of saturating, so 2.0 gives 510 and then 254.
unsigned char ColorByte(float component) {
  const double scaled = double(component) * 255.0;
  // Converting a double that does not fit the integer type is undefined, so NaN, infinities and
  // huge values are answered with 0 before the cast.
  if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) {
    return 0;
  }
  return static_cast<unsigned char>(static_cast<int64_t>(std::round(scaled)) & 0xFF);
}

ZqImg::Color ToBytes(const ZqColor& color) {
  return {ColorByte(color.Red()), ColorByte(color.Green()), ColorByte(color.Blue())};
}

// Narrows a coordinate to half the int32_t range, which leaves the drawing routines room to add a
// size to it without overflow.
int32_t Clip(int64_t value) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min() / 2, std::numeric_limits<int32_t>::max() / 2));
}

void DrawImage(ZqImg::BasicImageView<unsigned char> canvas, const RawRgbImage& image, int32_t width, int32_t height,
               ZqImg::Position topLeft) {
  ZqImg::DynamicImage sprite = ZqImg::Create(image);
  // The signs are tested as well because the casts wrap: a width of -1 would otherwise compare as
  // 4294967295.
  if (sprite.dimensions.width != uint32_t(width) || sprite.dimensions.height != uint32_t(height) || width < 0 ||
      height < 0) {
    if (width <= 0 || height <= 0) {
      return;
    }
    sprite = ZqImg::Resize(sprite.View(), {uint32_t(width), uint32_t(height), sprite.dimensions.channels},
                           ZqImg::NearestNeighbour);
  }
  // Drawn fully opaque: an alpha plane is not used as a mask.
  if (sprite.dimensions.channels == ZqImg::ColorChannels::RGBA) {
    // The pixels are stored plane after plane with alpha last, so cutting the buffer down to three
    // planes drops alpha without moving a colour value. A 4 x 2 sprite shrinks from 32 to 24
    // bytes.
    sprite.dimensions.channels = ZqImg::ColorChannels::RGB;
    sprite.pixels.resize(sprite.dimensions.ByteCount());
  }
  ZqImg::DrawImage(canvas, topLeft, sprite.View(), 1.0f);
}

// Draws the background and ordinary elements alike: it projects the element's centre to a pixel,
// draws the shape around it and puts the label on top. An element that cannot be projected is
// skipped together with its label.
void DrawElement(ZqImg::BasicImageView<unsigned char> canvas, const SceneFrameElement& element,
                 const CameraLens& lens) {
  // A rectilinear lens images only what lies in front of it; behind, its formula mirrors.
  if (!(element.position.z > 0.0f) &&
      lens.GetLensProjectionName().rfind(CameraLens::kRectilinearProjectionName, 0) == 0) {
    return;
  }
  const ZqPoint2<float> uv = lens.CameraToLensCoordinates(element.position);
  const int64_t canvasWidth = canvas.dimensions.width;
  const int64_t canvasHeight = canvas.dimensions.height;
  // Both offsets scale by half the width, so one lens unit spans as many pixels across as down.
  const std::optional<int64_t> dx = NearestPixel(double(canvasWidth) * 0.5 * double(uv.x));
  const std::optional<int64_t> dy = NearestPixel(double(uv.y) * double(canvasWidth) * 0.5);
  // Empty when the lens gave a value that is not finite or lies absurdly far outside the canvas.
  if (!dx || !dy) {
    return;
  }
  // The lens origin sits at the canvas centre, and y is subtracted because rows count downwards.
  // On a 640 x 480 canvas, uv (0.5, 0.25) gives dx 160 and dy 80, hence the pixel (480, 160).
  const int64_t cx = canvasWidth / 2 + *dx;
  const int64_t cy = canvasHeight / 2 - *dy;
  const int64_t hw = element.width / 2;
  const int64_t hh = element.height / 2;

  switch (element.kind) {
    case SceneFrameElement::FilledCircle:
      // The larger side sets the circle's size, so an element with unequal sides still gives a
      // true circle.
      ZqImg::DrawCircle(canvas, {Clip(cx), Clip(cy)}, std::max(element.width, element.height),
                        ToBytes(element.fillColor));
      break;
    case SceneFrameElement::FilledRectangle:
      ZqImg::DrawRectangle(canvas, {Clip(cx - hw), Clip(cy - hh), Clip(cx + hw), Clip(cy + hh)},
                           ToBytes(element.fillColor), 1.0f);
      break;
    case SceneFrameElement::Image:
      // An element of this kind without an image draws no shape, but its label still appears.
      if (element.image) {
        DrawImage(canvas, *element.image, element.width, element.height, {Clip(cx - hw), Clip(cy - hh)});
      }
      break;
    default:
      break;
  }

  if (!element.label.empty()) {
    const int64_t length = static_cast<int64_t>(element.label.size());
    // The text starts half its estimated width to the left of the centre: four characters count as
    // 60 pixels, so it begins at cx - 30.
    ZqImg::DrawText(canvas, {Clip(cx - (length * kLabelCharacterWidth) / 2), Clip(cy - kLabelRaise)}, element.label,
                    ToBytes(element.labelColor), kLabelFontHeight, 1.0f);
  }
}

// Both render paths call this before the sizes are cast to unsigned, where a negative one would
// turn into a huge canvas. Zero sizes pass.
void CheckFrame(const SceneFrameConfig& config, int width, int height) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("VideoSimulator::RenderFrame: negative frame size " + std::to_string(width) + " x " +
                                std::to_string(height));
  }
  if (!config.lens) {
    throw std::invalid_argument("VideoSimulator::RenderFrame: the frame has no camera lens");
  }
}

// Decides whether a cached background can be reused, so it has to compare each field that
// DrawElement reads; a new field there needs a test here. Images are compared by pointer, not by
// pixels, so a new picture must come as a new object. A NaN position never equals itself and
// forces a redraw.
bool SameElement(const SceneFrameElement& a, const SceneFrameElement& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.position == b.position &&
         a.label == b.label && a.labelColor == b.labelColor && a.fillColor == b.fillColor && a.image == b.image;
}

// Row y of the three planes of a width x height planar picture, interleaved into out.
void InterleaveRow(const unsigned char* planes, std::size_t width, std::size_t height, std::size_t y,
                   uint8_t* __restrict out) {
  // For a 4 x 2 picture a plane has 8 bytes, so row 1 starts at 4 for red, 12 for green and 20 for
  // blue. The restrict qualifiers promise the compiler that out does not overlap the planes.
  const std::size_t plane = width * height;
  const unsigned char* __restrict red = planes + y * width;
  const unsigned char* __restrict green = red + plane;
  const unsigned char* __restrict blue = green + plane;
  for (std::size_t x = 0; x < width; ++x) {
    out[3 * x] = red[x];
    out[3 * x + 1] = green[x];
    out[3 * x + 2] = blue[x];
  }
}

}  // namespace

struct VideoFrameRenderer::State {
  // What the background was drawn for; the image and the lens are held, so that no other one
  // can take their addresses.
  bool drawn = false;
  int width = 0;
  int height = 0;
  SceneFrameElement background;
  std::shared_ptr<const CameraLens> lens;
  // The background alone, planar as drawn and interleaved as handed out.
  std::vector<unsigned char> backgroundPlanes;
  std::vector<uint8_t> backgroundRgb;
  // The background with the last frame's elements over it, and the rows where they differ.
  ZqImg::DynamicImage canvas;
  // Filled from the top row down, so the numbers ascend without duplicates. EncodeFrame relies on
  // that order when it joins rows into runs.
  std::vector<std::size_t> coveredRows;
  // The background's 4:2:0 planes, made at the first frame encoded over it, and the planes each
  // encoded frame is assembled in.
  std::shared_ptr<const YUVImage> backgroundYuv;
  std::shared_ptr<ZqHeapDataBlock> framePlanes[3];
};

VideoFrameRenderer::VideoFrameRenderer() : mState(std::make_unique<State>()) {}

VideoFrameRenderer::~VideoFrameRenderer() = default;

// Brings the canvas back to the plain background, draws the elements over it, then finds by
// comparison which rows changed. Those are interleaved afresh and the others copied from the
// ready-made RGB background.
std::shared_ptr<RawRgbImage> VideoFrameRenderer::RenderFrame(const SceneFrameConfig& config, int width, int height) {
  CheckFrame(config, width, height);
  if (width == 0 || height == 0) {
    // Leaves the cache untouched, so state.drawn may still be true from an earlier frame of
    // another size.
    return VideoSimulator::RenderFrame(config, width, height);
  }
  State& state = *mState;
  const auto columns = std::size_t(width);
  const auto rows = std::size_t(height);
  const std::size_t plane = columns * rows;
  if (!state.drawn || state.width != width || state.height != height || state.lens != config.lens ||
      !SameElement(state.background, config.background)) {
    // Cleared until the rebuild is complete: if drawing or an allocation throws, the next call
    // starts over instead of trusting half-updated buffers.
    state.drawn = false;
    ZqImg::DynamicImage background;
    background.dimensions = {uint32_t(width), uint32_t(height), ZqImg::ColorChannels::RGB};
    background.pixels.assign(background.dimensions.ByteCount(), 0);
    DrawElement(background.View(), config.background, *config.lens);
    state.backgroundRgb.resize(3 * plane);
    for (std::size_t y = 0; y < rows; ++y) {
      InterleaveRow(background.pixels.data(), columns, rows, y, state.backgroundRgb.data() + 3 * columns * y);
    }
    // The copy has to come before the move on the next line, which empties background.pixels.
    state.canvas = background;
    state.backgroundPlanes = std::move(background.pixels);
    state.coveredRows.clear();
    // These planes belong to the former background; EncodeFrame makes new ones when it finds none.
    state.backgroundYuv.reset();
    state.width = width;
    state.height = height;
    state.lens = config.lens;
    state.background = config.background;
    state.drawn = true;
  } else {
    // Undoes the previous frame: outside these rows the canvas already equals the background. Each
    // row is restored in three places, once per colour plane.
    for (const std::size_t y : state.coveredRows) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        const std::size_t start = channel * plane + y * columns;
        std::memcpy(state.canvas.pixels.data() + start, state.backgroundPlanes.data() + start, columns);
      }
    }
    state.coveredRows.clear();
  }

  try {
    // List order is paint order, so later elements cover earlier ones.
    for (const SceneFrameElement& element : config.elements) {
      DrawElement(state.canvas.View(), element, *config.lens);
    }
  } catch (...) {
    // The canvas holds part of this frame: the next one starts from a fresh background.
    state.drawn = false;
    throw;
  }

  auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  const unsigned char* const canvas = state.canvas.pixels.data();
  const unsigned char* const background = state.backgroundPlanes.data();
  for (std::size_t y = 0; y < rows; ++y) {
    uint8_t* const out = image->Data() + 3 * columns * y;
    bool covered = false;
    // Comparing pixels needs no knowledge of element bounds, and an element that leaves a row's
    // pixels unchanged does not mark it. The search stops at the first plane that differs.
    for (std::size_t channel = 0; channel < 3 && !covered; ++channel) {
      const std::size_t start = channel * plane + y * columns;
      covered = std::memcmp(canvas + start, background + start, columns) != 0;
    }
    if (covered) {
      InterleaveRow(canvas, columns, rows, y, out);
      state.coveredRows.push_back(y);
    } else {
      std::memcpy(out, state.backgroundRgb.data() + 3 * columns * y, 3 * columns);
    }
  }
  return image;
}

// Gives the JPEG of the frame while converting as little as possible: the chroma and luma of
// untouched rows come from the cached background planes.
std::shared_ptr<ZqDataBlock> VideoFrameRenderer::EncodeFrame(const SceneFrameConfig& config, int width, int height,
                                                             float quality) {
  std::shared_ptr<RawRgbImage> image = RenderFrame(config, width, height);
  State& state = *mState;
  // The sizes are tested again because RenderFrame does not touch the cache for an empty frame, so
  // drawn alone says nothing about this one.
  if (!state.drawn || width == 0 || height == 0) {
    return JpegCodec::EncodeRawToJpeg(std::move(image), quality);
  }
  const auto columns = std::size_t(width);
  const std::size_t rowBytes = 3 * columns;
  if (!state.backgroundYuv) {
    auto background = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
    std::memcpy(background->Data(), state.backgroundRgb.data(), state.backgroundRgb.size());
    state.backgroundYuv = YUVImage::CreateFromRgb(std::move(background), YUVImage::YUV_420);
    const std::shared_ptr<const ZqDataBlock>* planes[3] = {&state.backgroundYuv->GetY(), &state.backgroundYuv->GetU(),
                                                           &state.backgroundYuv->GetV()};
    for (std::size_t k = 0; k < 3; ++k) {
      // Sized like the background's planes, so the copies below fit for as long as this background
      // is in use.
      state.framePlanes[k] = ZqHeapDataBlock::Create((*planes[k])->Size());
    }
  }
  const YUVImage& background = *state.backgroundYuv;
  const std::shared_ptr<const ZqDataBlock>* backgroundPlanes[3] = {&background.GetY(), &background.GetU(),
                                                                   &background.GetV()};
  // The planes still hold the elements of the last encoded frame, so they are overwritten with the
  // background first.
  for (std::size_t k = 0; k < 3; ++k) {
    std::memcpy(state.framePlanes[k]->Data(), (*backgroundPlanes[k])->Data(), (*backgroundPlanes[k])->Size());
  }
  // 4:2:0 takes each chroma sample from one pair of rows alone: the pairs holding a row the
  // elements covered are converted again, in runs of adjacent pairs, and go over the
  // background's.
  const std::size_t lumaWidth = YUVImage::GetLumaWidthForSubsampling(YUVImage::YUV_420, columns);
  const std::size_t chromaWidth = YUVImage::GetChromaWidthForSubsampling(YUVImage::YUV_420, columns);
  std::size_t next = 0;
  while (next < state.coveredRows.size()) {
    // Covered rows 4, 5, 7 and 12 lie in the pairs 2, 2, 3 and 6. The first run takes pairs 2 and
    // 3, which are rows 4 to 7; pair 6 is not adjacent and starts a second run with rows 12 and
    // 13.
    const std::size_t firstPair = state.coveredRows[next] / 2;
    std::size_t endPair = firstPair + 1;
    while (next < state.coveredRows.size() && state.coveredRows[next] / 2 <= endPair) {
      endPair = state.coveredRows[next] / 2 + 1;
      ++next;
    }
    const std::size_t firstRow = 2 * firstPair;
    // With an odd height the last pair has one row: at height 7, pair 3 would end at row 8 and is
    // cut to 7.
    const std::size_t endRow = std::min(2 * endPair, std::size_t(height));
    // The band begins on an even row, so its chroma pairs coincide with those of the whole
    // picture.
    auto band = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, int32_t(endRow - firstRow)}, 3, width * 3);
    std::memcpy(band->Data(), image->Data() + firstRow * rowBytes, (endRow - firstRow) * rowBytes);
    const std::shared_ptr<const YUVImage> converted = YUVImage::CreateFromRgb(band, YUVImage::YUV_420);
    const std::size_t lumaRows = YUVImage::GetLumaHeightForSubsampling(YUVImage::YUV_420, endRow - firstRow);
    const std::size_t chromaRows = YUVImage::GetChromaHeightForSubsampling(YUVImage::YUV_420, endRow - firstRow);
    auto* const y = static_cast<uint8_t*>(state.framePlanes[0]->Data());
    std::memcpy(y + firstRow * lumaWidth, converted->GetY()->Data(), lumaRows * lumaWidth);
    for (std::size_t k = 1; k < 3; ++k) {
      auto* const chroma = static_cast<uint8_t*>(state.framePlanes[k]->Data());
      const std::shared_ptr<const ZqDataBlock>& plane = k == 1 ? converted->GetU() : converted->GetV();
      // One chroma row stands for a pair of rows, so the offset counts pairs where the luma offset
      // above counts rows.
      std::memcpy(chroma + firstPair * chromaWidth, plane->Data(), chromaRows * chromaWidth);
    }
  }
  return JpegCodec::EncodeYUVToJpeg(YUVImage::Create(state.framePlanes[0], state.framePlanes[1], state.framePlanes[2],
                                                     width, height, YUVImage::YUV_420),
                                    quality);
}

// Keeps nothing between calls. The canvas starts out black, which shows wherever neither the
// background nor an element paints.
std::shared_ptr<RawRgbImage> VideoSimulator::RenderFrame(const SceneFrameConfig& config, int width, int height) {
  CheckFrame(config, width, height);
  ZqImg::DynamicImage canvas;
  canvas.dimensions = {uint32_t(width), uint32_t(height), ZqImg::ColorChannels::RGB};
  canvas.pixels.assign(canvas.dimensions.ByteCount(), 0);

  DrawElement(canvas.View(), config.background, *config.lens);
  for (const SceneFrameElement& element : config.elements) {
    DrawElement(canvas.View(), element, *config.lens);
  }
  return std::make_shared<RawRgbImage>(ZqImg::ToRawRgbImage(canvas.View()));
}

// Drops the first character whatever it is and reads the rest as three pairs: "#FF8000" gives
// about 1.0, 0.502 and 0, with alpha 1. Without a leading character, "FF8000" leaves five digits
// and is rejected.
ZqColor VideoSimulator::ColorFromHexString(const std::string& text) {
  if (text.empty()) {
    throw std::out_of_range("VideoSimulator::ColorFromHexString: empty text");
  }
  const std::string digits = text.substr(1);
  const auto fail = [&text]() { return std::invalid_argument("Failed to parse string " + text + " as hex color"); };
  if (digits.size() != 6) {
    throw fail();
  }
  float components[3]{};
  for (int i = 0; i < 3; ++i) {
    unsigned value = 0;
    int read = 0;
    // A pair is read up to its first character that is not a hexadecimal digit.
    for (int k = 0; k < 2; ++k) {
      // The character functions are undefined for negative values, hence the unsigned type.
      const unsigned char c = static_cast<unsigned char>(digits[std::size_t(2 * i + k)]);
      if (!std::isxdigit(c) || c > 0x7F) {
        break;
      }
      value = value * 16 + unsigned(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
      ++read;
    }
    // A pair needs at least its first digit: "1G" reads as 1, while "G1" is refused.
    if (read == 0) {
      throw fail();
    }
    components[i] = float(value & 0xFFu) * kByteScale;
  }
  return ZqColor(components[0], components[1], components[2], 1.0f);
}
