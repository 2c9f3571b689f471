#pragma once

#include <core/view/opengl/ZqGlMatrix4.h>
#include <core/view/opengl/ZqOpenGlColor.h>

#include <cstdint>
#include <memory>
#include <vector>

struct ZqGlPipelineObjects;

// What the fixed-function pipeline kept per GL context, on the 3.3 core profile: the projection
// and modelview matrix stacks, the current colour, the enabled texture target (modulated with
// the colour) and immediate-mode drawing, carried out with one shader program and vertex arrays.
// Quads are drawn as two triangles each (0, 1, 2 and 0, 2, 3), so their winding is kept.
// Vertex colours are limited to [0, 1] as the GL limited them; an infinite value acts as 1.
//
// A surface makes one pipeline per context with the context current and makes it the thread's
// current pipeline (ScopedCurrent) whenever the context is current; contents reach it with
// Current(). Everything else of the GL state (blending, depth, culling, framebuffers) is set
// with GL calls directly. Not thread-safe: the drawing thread of its context only.
class ZqGlPipeline {
 public:
  enum class MatrixMode { Projection, Modelview };
  enum class Primitive { Points, Lines, LineLoop, LineStrip, Triangles, TriangleStrip, TriangleFan, Quads };
  enum class TextureTarget { None, Texture2D, Rectangle };

  // The layout of a vertex array in a buffer, offsets and stride in bytes; an offset of -1 leaves
  // the attribute out: the current colour, or texture coordinate (0, 0), is used instead.
  struct ArrayLayout {
    int stride = 0;
    int positionOffset = 0;
    int positionSize = 3;
    int colorOffset = -1;
    int colorSize = 4;
    int texCoordOffset = -1;
  };

  // Makes the GL objects: the context must be current.
  ZqGlPipeline();
  // Deletes them: the context must be current.
  ~ZqGlPipeline();
  ZqGlPipeline(const ZqGlPipeline&) = delete;
  ZqGlPipeline& operator=(const ZqGlPipeline&) = delete;

  // The pipeline of the context current on this thread. Throws std::logic_error "No OpenGL
  // surface is current on this thread" when a surface has not made one current.
  static ZqGlPipeline& Current();
  static ZqGlPipeline* CurrentOrNull();

  // Makes a pipeline the thread's current one for its lifetime, then restores the previous.
  class ScopedCurrent {
   public:
    explicit ScopedCurrent(ZqGlPipeline* pipeline);
    ~ScopedCurrent();
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;

   private:
    ZqGlPipeline* mPrevious;
  };

  // Matrix stacks, as glMatrixMode, glLoadIdentity, glPushMatrix, ... on the selected one. A
  // pop of the last matrix of a stack leaves it in place (the GL's stack underflow).
  void SetMatrixMode(MatrixMode mode) { mMode = mode; }
  MatrixMode GetMatrixMode() const { return mMode; }
  void LoadIdentity();
  void LoadMatrix(const ZqGlMatrix4& matrix);
  void MultMatrix(const ZqGlMatrix4& matrix);
  void PushMatrix();
  void PopMatrix();
  // Pushes the projection and the modelview matrix and makes both the identity; PopBothMatrices
  // pops them again. Both leave the modelview selected.
  void PushBothMatricesAsIdentity();
  void PopBothMatrices();
  void Frustum(double left, double right, double bottom, double top, double nearPlane, double farPlane);
  void Ortho(double left, double right, double bottom, double top, double nearPlane, double farPlane);
  void Rotate(double angleDegrees, double x, double y, double z);
  void Scale(double x, double y, double z);
  void Translate(double x, double y, double z);
  // The top of a stack (glGetDoublev of GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX).
  const ZqGlMatrix4& GetMatrix(MatrixMode mode) const;
  // glGetIntegerv(GL_VIEWPORT).
  ZqGlViewport GetViewport() const;

  void Color4f(float red, float green, float blue, float alpha) { mColor = {red, green, blue, alpha}; }
  void Color4fv(const float* rgba) { mColor = {rgba[0], rgba[1], rgba[2], rgba[3]}; }
  const ZqOpenGlColor& GetColor() const { return mColor; }

  // glEnable of the target with the texture bound to it (GL_TEXTURE_2D on unit 0, rectangle
  // textures on unit 1); texels modulate the colour. Rectangle textures take texel coordinates.
  void EnableTexture(TextureTarget target, uint32_t texture);
  void DisableTexture();
  TextureTarget GetEnabledTexture() const { return mTextureTarget; }

  // Immediate mode: the vertices between Begin and End, each with the colour and texture
  // coordinate current at its Vertex call, drawn at End with the current matrices.
  void Begin(Primitive primitive);
  void TexCoord2f(float s, float t) {
    mTexCoord[0] = s;
    mTexCoord[1] = t;
  }
  void Vertex2f(float x, float y) { Vertex3f(x, y, 0.0f); }
  void Vertex3f(float x, float y, float z);
  void End();

  // glDrawArrays over a vertex buffer of the caller, laid out as given.
  void DrawArrays(Primitive primitive, uint32_t buffer, const ArrayLayout& layout, int first, int count);

 private:
  struct Vertex {
    float position[3];
    float color[4];
    float texCoord[2];
  };

  std::vector<ZqGlMatrix4>& Stack() { return mMode == MatrixMode::Projection ? mProjection : mModelview; }
  void PrepareProgram();
  void Draw(Primitive primitive, int first, int count);

  std::unique_ptr<ZqGlPipelineObjects> mObjects;
  MatrixMode mMode = MatrixMode::Modelview;
  std::vector<ZqGlMatrix4> mProjection{ZqGlMatrix4()};
  std::vector<ZqGlMatrix4> mModelview{ZqGlMatrix4()};
  ZqOpenGlColor mColor;
  float mTexCoord[2] = {0.0f, 0.0f};
  TextureTarget mTextureTarget = TextureTarget::None;
  bool mInBegin = false;
  Primitive mPrimitive = Primitive::Triangles;
  std::vector<Vertex> mVertices;
};
