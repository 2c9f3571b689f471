#pragma once

#include <core/view/opengl/ZqOpenGlColor.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/geometry/ZqSize2.h>

#include <cstdint>
#include <string>
#include <vector>

class OpenGlView;

// Short texts (labels, values, legends) drawn in window pixels from a glyph atlas: the 95
// printable ASCII characters (32 to 126) of one font at one size, rasterised with FreeType into
// one alpha texture at the view's scale factor, side by side with 2 pixels between glyphs, the
// baseline at atlas height - ascent from the bottom. Fonts are found with fontconfig; the
// system's "LucidaGrande" and "LucidaGrande-Bold" are drawn with DejaVu Sans (Bold).
//
// Any other character but line feed (a byte of a UTF-8 sequence included) is measured and drawn
// as '?'. Glyphs sit on whole pixels and are sampled nearest, so text is sharp.
//
// Threads: GLInit, UpdateSize, GLDestroy and drawing run on the view's drawing thread with its
// context current; measuring reads the widths of the last GLInit and touches no GL state.
class OpenGlTextRenderer {
 public:
  enum VerticalAnchorPoint : int32_t { AnchorTop = 0, AnchorBaseline = 1, AnchorVerticalCenter = 2, AnchorBottom = 3 };
  enum HorizontalAnchorPoint : int32_t { AnchorLeft = 0, AnchorHorizontalCenter = 1, AnchorRight = 2 };

  static constexpr int kFirstCharacter = 32;
  static constexpr int kGlyphCount = 95;
  static constexpr char kFallbackCharacter = '?';

  // No GL work.
  OpenGlTextRenderer(std::string fontName, int fontSize);
  // Logs "OpenGlTextRenderer::~OpenGlTextRenderer() GLDestroy not called, resources leaked in
  // gl-context" when still initialised; makes no GL call.
  ~OpenGlTextRenderer();
  OpenGlTextRenderer(const OpenGlTextRenderer&) = delete;
  OpenGlTextRenderer& operator=(const OpenGlTextRenderer&) = delete;

  // Builds the atlas at the font size times the view's scale factor. Throws std::runtime_error
  // "OpenGlTextRenderer::GenerateGlyphTexture() could not load font <name>" when no font file
  // can be opened; the renderer then stays uninitialised.
  void GLInit(OpenGlView& view);
  void GLDestroy();
  // GLDestroy then GLInit on the remembered view: the atlas follows its current scale factor.
  void UpdateSize();

  void SetTextColor(ZqOpenGlColor color) { mTextColor = color; }
  float GetFontHeight() const { return static_cast<float>(mAtlasHeight); }
  // Width: the largest sum of glyph widths over the lines (line feed separates them); height:
  // the number of lines (one more than the line feeds) times the atlas height.
  ZqSize2<float> MeasureText(std::string text) const;
  // The lines as std::getline with a line feed delimiter gives them: none for an empty text, no
  // empty last line after a trailing line feed.
  static std::vector<std::string> SplitTextLines(const std::string& text);

  // Draws the text with its anchor at the point, projected with the current matrices and
  // viewport; each line is moved by the anchors (top: down by the line height; baseline: down
  // by the descent; vertical centre: down by half; centre and right: left by half or all of its
  // width) and each following line goes one line height further down. Throws std::runtime_error
  // "OpenGlTextRenderer::DrawString3f GLInit not called" before GLInit.
  void DrawString3f(float x, float y, float z, std::string text, VerticalAnchorPoint vertical,
                    HorizontalAnchorPoint horizontal);
  // Throws "OpenGlTextRenderer::DrawString2f GLInit not called" before GLInit.
  void DrawString2f(float x, float y, std::string text, VerticalAnchorPoint vertical, HorizontalAnchorPoint horizontal);

  // The advance of the glyph of a character in atlas pixels (the fallback's for any other).
  int GetGlyphWidth(unsigned char character) const;
  int GetAtlasWidth() const { return mAtlasWidth; }
  float GetDescent() const { return mDescent; }
  bool IsInitialised() const { return mInitialised; }

 private:
  void GenerateGlyphTexture();
  static int GlyphIndex(unsigned char character);

  std::string mFontName;
  int mFontSize;
  int mGlyphWidths[kGlyphCount] = {};
  int mAtlasHeight = 0;
  int mAtlasWidth = 0;
  float mDescent = 0.0f;
  uint32_t mTexture = 0;
  ZqOpenGlColor mTextColor;
  OpenGlView* mView = nullptr;
  bool mInitialised = false;
};

// glVertex3f(point.x, point.y, point.z) on the current pipeline.
void glVertexZqPoint3f(const ZqPoint3<float>& point);
