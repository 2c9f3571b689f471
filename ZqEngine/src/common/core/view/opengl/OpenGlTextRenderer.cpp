/*
 * Draws single-byte text in OpenGL from a glyph atlas that FreeType renders out of a font file
 * found through fontconfig. GLInit builds the atlas for the view's scale factor and fills the
 * glyph widths and atlas size that measuring and drawing share, so it has to run before either
 * gives useful results. Drawing projects the anchor point to window pixels and then emits one
 * textured quad per character through the current ZqGlPipeline. GLInit, GLDestroy, UpdateSize and
 * the draw calls all need the OpenGL context current.
 */
#include <core/view/opengl/OpenGlTextRenderer.h>

#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/log/ZqLog.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace {

// The fontconfig pattern of a font name: the system's Lucida Grande names become DejaVu Sans.
std::string FontPattern(const std::string& fontName) {
  const bool bold = fontName.find("Bold") != std::string::npos;
  if (fontName.rfind("LucidaGrande", 0) == 0) {
    return bold ? "DejaVu Sans:weight=bold" : "DejaVu Sans:weight=regular";
  }
  // Other names pass through untouched and are later parsed as fontconfig patterns, so they may
  // carry fontconfig properties too.
  return fontName;
}

// The font file fontconfig matches for the name, looked up once per name.
std::string FontFile(const std::string& fontName) {
  static std::mutex mutex;
  static std::map<std::string, std::string> files;
  // The lock covers the whole lookup, so two threads asking for the same new name cannot both run
  // the fontconfig query or change the map together.
  std::lock_guard<std::mutex> lock(mutex);
  const auto known = files.find(fontName);
  if (known != files.end()) {
    return known->second;
  }
  std::string file;
  if (FcInit() == FcTrue) {
    const std::string patternText = FontPattern(fontName);
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(patternText.c_str()));
    if (pattern != nullptr) {
      // FcFontMatch expects both substitutions to have been applied to the pattern first; without
      // them the match can ignore configured aliases and default properties.
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(nullptr, pattern, &result);
      FcChar8* path = nullptr;
      if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr) {
        // The path points into memory owned by the match, so it is copied before the match is
        // destroyed.
        file = reinterpret_cast<const char*>(path);
      }
      if (match != nullptr) {
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
    }
  }
  // A failed lookup is stored as an empty string as well, so a name that found no file is not
  // tried again while the process runs.
  files.emplace(fontName, file);
  return file;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3, whatever the floating-point rounding
// mode.
long RoundHalfAway(double value) { return std::lround(value); }

// Frees a FreeType library and face on every way out.
struct FreeTypeFont {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeFont() {
    // The face goes first because FT_Done_FreeType also destroys the faces of its library, which
    // would leave this pointer dangling. Either pointer is still null if loading stopped early.
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

}  // namespace

OpenGlTextRenderer::OpenGlTextRenderer(std::string fontName, int fontSize)
    : mFontName(std::move(fontName)), mFontSize(fontSize) {}

OpenGlTextRenderer::~OpenGlTextRenderer() {
  // The destructor reports a leftover texture but does not delete it, since deletion needs the
  // right context to be current; GLDestroy does that work.
  if (mInitialised && mTexture != 0) {
    ZqPrintError("OpenGlTextRenderer::~OpenGlTextRenderer() GLDestroy not called, resources leaked in gl-context");
  }
}

// A repeated call keeps the texture name and replaces its contents. The view is stored before the
// atlas is generated, because generation reads its scale factor, and the flag is set last, so an
// exception from a first call leaves the renderer unusable for drawing.
void OpenGlTextRenderer::GLInit(OpenGlView& view) {
  mView = &view;
  if (mTexture == 0) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    mTexture = texture;
  }
  GenerateGlyphTexture();
  mInitialised = true;
}

// Calling this twice is harmless, as the second call finds texture 0. It also forgets the view, so
// UpdateSize does nothing until GLInit runs again.
void OpenGlTextRenderer::GLDestroy() {
  GLuint texture = mTexture;
  if (texture != 0) {
    glDeleteTextures(1, &texture);
  }
  mTexture = 0;
  mInitialised = false;
  mView = nullptr;
}

void OpenGlTextRenderer::UpdateSize() {
  // The view is copied out because GLDestroy clears mView, and the rebuild needs it to read the
  // current scale factor.
  OpenGlView* view = mView;
  GLDestroy();
  if (view != nullptr) {
    GLInit(*view);
  }
}

// Works in two passes over the same characters: the first measures the advances to size the atlas,
// the second renders each glyph into its cell.
void OpenGlTextRenderer::GenerateGlyphTexture() {
  FreeTypeFont font;
  const std::string file = FontFile(mFontName);
  // The checks run left to right, so a face is opened only once the library exists; on a throw the
  // destructor of font releases whatever was created.
  if (file.empty() || FT_Init_FreeType(&font.library) != 0 ||
      FT_New_Face(font.library, file.c_str(), 0, &font.face) != 0) {
    throw std::runtime_error("OpenGlTextRenderer::GenerateGlyphTexture() could not load font " + mFontName);
  }
  // Atlases are in device pixels: one point is one pixel at scale factor 1.
  const int pixels = mFontSize * std::max(1, mView->GetScaleFactor());
  // FreeType takes sizes in 1/64 point, and at 72 dpi a point equals a pixel. Font size 12 at
  // scale factor 2 gives 24 pixels, passed as 1536.
  FT_Set_Char_Size(font.face, 0, pixels * 64, 72, 72);
  const FT_Int32 loadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;

  // Glyph widths: the advances rounded half away from zero.
  int height = 0;
  int width = 0;
  for (int i = 0; i < kGlyphCount; ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(font.face, static_cast<FT_ULong>(kFirstCharacter + i));
    int advance = 0;
    if (FT_Load_Glyph(font.face, glyph, loadFlags) == 0) {
      // linearHoriAdvance is a 16.16 fixed-point value, so dividing by 65536 gives pixels: 491520
      // is 7.5, which becomes 8. A glyph that fails to load keeps width 0.
      advance = static_cast<int>(RoundHalfAway(font.face->glyph->linearHoriAdvance / 65536.0));
    }
    mGlyphWidths[i] = advance;
    // The atlas height follows the widest advance, not the font's own line height: an advance of
    // 13 gives 19.5, rounded to 20. Bitmap rows beyond that height are cut off below.
    height = std::max(height, static_cast<int>(RoundHalfAway(1.5 * advance)));
    // Two spare texels separate neighbouring cells. The rendering pass and the offsets in
    // DrawString3f add the same 2 and must change together with it.
    width += advance + 2;
  }
  mAtlasHeight = height;
  mAtlasWidth = width;
  const double ascent = font.face->size->metrics.ascender / 64.0;
  // FreeType's descender is normally negative, in 1/64 pixel, so the sign is turned to store a
  // positive distance below the baseline.
  mDescent = static_cast<float>(-font.face->size->metrics.descender / 64.0);

  // Coverage of white glyphs: the atlas's first row is the top of the glyphs.
  std::vector<uint8_t> coverage(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  const int baselineFromTop = static_cast<int>(RoundHalfAway(ascent));
  int penX = 0;
  for (int i = 0; i < kGlyphCount; ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(font.face, static_cast<FT_ULong>(kFirstCharacter + i));
    if (FT_Load_Glyph(font.face, glyph, loadFlags | FT_LOAD_RENDER) == 0) {
      const FT_GlyphSlot slot = font.face->glyph;
      const FT_Bitmap& bitmap = slot->bitmap;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        // bitmap_top is the height of the bitmap's first row above the baseline. With the baseline
        // 23 rows down and bitmap_top 17, the glyph starts at row 6.
        const int y = baselineFromTop - slot->bitmap_top + static_cast<int>(row);
        if (y < 0 || y >= height) continue;
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const int x = penX + slot->bitmap_left + static_cast<int>(column);
          if (x < 0 || x >= width) continue;
          // Rows are pitch bytes apart, which can differ from the bitmap width. The cast keeps the
          // product signed, as pitch is a signed value.
          const uint8_t value = bitmap.buffer[static_cast<long>(row) * bitmap.pitch + column];
          uint8_t& target = coverage[static_cast<size_t>(y) * width + x];
          // A glyph may reach over the edge of its cell, so the larger coverage wins and a
          // neighbour's pixels are not erased.
          target = std::max(target, value);
        }
      }
    }
    penX += mGlyphWidths[i] + 2;
  }

  // The coverage is the alpha of a white texture, as a GL_ALPHA texture kept it.
  ZqBindNearestRectangleTexture(mTexture);
  // Red, green and blue read as one and alpha reads the stored byte, so multiplying by the text
  // colour tints the glyph and coverage sets its opacity.
  const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_RECTANGLE, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, coverage.data());
  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
}

// Taking an unsigned char keeps bytes above 127 from becoming negative codes. Codes outside the
// atlas range are replaced by the fallback character's index.
int OpenGlTextRenderer::GlyphIndex(unsigned char character) {
  const int code = character;
  if (code < kFirstCharacter || code >= kFirstCharacter + kGlyphCount) {
    return kFallbackCharacter - kFirstCharacter;
  }
  return code - kFirstCharacter;
}

int OpenGlTextRenderer::GetGlyphWidth(unsigned char character) const { return mGlyphWidths[GlyphIndex(character)]; }

// Works in device pixels. With widths 7 and 8 on the first line and 6 on the second, the result is
// 15 wide and two atlas heights tall. Empty text still measures one line, and a trailing newline
// adds another.
ZqSize2<float> OpenGlTextRenderer::MeasureText(std::string text) const {
  int lines = 1;
  int widest = 0;
  int current = 0;
  for (const char c : text) {
    if (c == '\n') {
      ++lines;
      widest = std::max(widest, current);
      current = 0;
    } else {
      current += GetGlyphWidth(static_cast<unsigned char>(c));
    }
  }
  widest = std::max(widest, current);
  return {static_cast<float>(widest), static_cast<float>(lines * mAtlasHeight)};
}

// A trailing newline yields no extra entry, so "a\n" gives one line, while "a\n\nb" gives three
// with an empty middle one. Empty text gives none.
std::vector<std::string> OpenGlTextRenderer::SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) {
    lines.push_back(line);
  }
  return lines;
}

void OpenGlTextRenderer::DrawString2f(float x, float y, std::string text, VerticalAnchorPoint vertical,
                                      HorizontalAnchorPoint horizontal) {
  if (!mInitialised) {
    throw std::runtime_error("OpenGlTextRenderer::DrawString2f GLInit not called");
  }
  DrawString3f(x, y, 0.0f, std::move(text), vertical, horizontal);
}

void OpenGlTextRenderer::DrawString3f(float x, float y, float z, std::string text, VerticalAnchorPoint vertical,
                                      HorizontalAnchorPoint horizontal) {
  if (!mInitialised) {
    throw std::runtime_error("OpenGlTextRenderer::DrawString3f GLInit not called");
  }
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const ZqGlViewport viewport = gl.GetViewport();
  // The anchor must be projected before the matrices are replaced below, because this reads the
  // caller's modelview and projection.
  const std::optional<ZqGlProjection::Window> window =
      ZqGlProjection::Project(x, y, z, gl.GetMatrix(ZqGlPipeline::MatrixMode::Modelview),
                              gl.GetMatrix(ZqGlPipeline::MatrixMode::Projection), viewport);
  // No window position exists when the projected w is zero. Returning here is balanced, as nothing
  // has been pushed yet.
  if (!window) {
    return;
  }
  gl.PushBothMatricesAsIdentity();
  // These two calls make one unit equal one pixel. The translation acts on vertices first: with a
  // width of 800, x 0 becomes -400 and then -1, and x 800 becomes 1. Text therefore keeps its
  // pixel size whatever the scene's scale or rotation.
  gl.Scale(2.0 / viewport.width, 2.0 / viewport.height, 1.0);
  gl.Translate(-viewport.width / 2.0, -viewport.height / 2.0, 0.0);

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl.Translate(static_cast<double>(RoundHalfAway(window->x)), static_cast<double>(RoundHalfAway(window->y)), 0.0);
  const float atlasHeight = static_cast<float>(mAtlasHeight);
  // Left edge of each cell in texels, following the atlas layout: widths 7 and 8 put the first
  // three cells at 0, 9 and 19.
  float atlasOffsets[kGlyphCount];
  float offset = 0.0f;
  for (int i = 0; i < kGlyphCount; ++i) {
    atlasOffsets[i] = offset;
    offset += static_cast<float>(mGlyphWidths[i] + 2);
  }
  for (const std::string& line : SplitTextLines(text)) {
    const ZqSize2<float> size = MeasureText(line);
    // The anchor shift applies to this line alone and is undone by the matching pop. Each line is
    // aligned by its own size, so in multi-line text the first line sits at the anchor and the
    // rest follow below.
    gl.PushMatrix();
    switch (vertical) {
      case AnchorTop:
        gl.Translate(0.0, -size.height, 0.0);
        break;
      case AnchorBaseline:
        gl.Translate(0.0, -mDescent, 0.0);
        break;
      case AnchorVerticalCenter:
        gl.Translate(0.0, -size.height / 2.0, 0.0);
        break;
      // The quad already starts at the anchor and grows upwards, so no shift is needed.
      case AnchorBottom:
        break;
    }
    if (horizontal == AnchorHorizontalCenter) {
      gl.Translate(-size.width / 2.0, 0.0, 0.0);
    } else if (horizontal == AnchorRight) {
      gl.Translate(-size.width, 0.0, 0.0);
    }
    gl.EnableTexture(ZqGlPipeline::TextureTarget::Rectangle, mTexture);
    gl.Color4fv(mTextColor.Data());
    // One quad per character, each after the previous one, as the glyphs' display lists drew.
    gl.Begin(ZqGlPipeline::Primitive::Quads);
    float penX = 0.0f;
    for (const char c : line) {
      const int index = GlyphIndex(static_cast<unsigned char>(c));
      const float u = atlasOffsets[index];
      const float w = static_cast<float>(mGlyphWidths[index]);
      // Rectangle textures are addressed in texels, not in 0 to 1. Atlas row 0 is the glyph top,
      // so the lower corners take the largest v.
      gl.TexCoord2f(u, atlasHeight);
      gl.Vertex2f(penX, 0.0f);
      gl.TexCoord2f(u + w, atlasHeight);
      gl.Vertex2f(penX + w, 0.0f);
      gl.TexCoord2f(u + w, 0.0f);
      gl.Vertex2f(penX + w, atlasHeight);
      gl.TexCoord2f(u, 0.0f);
      gl.Vertex2f(penX, atlasHeight);
      // The pen moves by the glyph width alone; the two-texel gap exists in the atlas but not in
      // the drawn text.
      penX += w;
    }
    gl.End();
    gl.DisableTexture();
    gl.PopMatrix();
    gl.Translate(0.0, -size.height, 0.0);
  }
  gl.PopBothMatrices();
}

// Needs a current pipeline, or Current throws; outside Begin and End the point is dropped.
void glVertexZqPoint3f(const ZqPoint3<float>& point) { ZqGlPipeline::Current().Vertex3f(point.x, point.y, point.z); }
