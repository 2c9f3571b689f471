/*
 * Reproduces fixed-function OpenGL drawing, with matrix stacks, Begin and End, current colour and
 * client arrays, on a core profile shader program. Matrix, colour and texture calls just change
 * state held here or bind textures; End and DrawArrays set up a vertex array and pass through
 * Draw, where PrepareProgram uploads that state. A thread-local pointer names the pipeline of the
 * current surface and is set through ScopedCurrent. Creating, destroying and drawing all need the
 * pipeline's OpenGL context current.
 */
#include <core/view/opengl/ZqGlPipeline.h>

#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/error/ZqException.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace {

// One pointer per thread, so threads drawing to different surfaces do not disturb each other.
thread_local ZqGlPipeline* tCurrent = nullptr;

// These numbers must equal the layout locations written in the vertex shader.
constexpr GLuint kPositionAttribute = 0;
constexpr GLuint kColorAttribute = 1;
constexpr GLuint kTexCoordAttribute = 2;

// The version directive has to come first in the text, so the raw string opens with it directly.
// Colours are clamped to 0 to 1 before interpolation.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec2 aTexCoord;
uniform mat4 uModelviewProjection;
out vec4 vColor;
out vec2 vTexCoord;
void main() {
  gl_Position = uModelviewProjection * vec4(aPosition, 1.0);
  vColor = clamp(aColor, 0.0, 1.0);
  vTexCoord = aTexCoord;
}
)";

// Mode 0 leaves the texel white, so the vertex colour shows unchanged; 1 samples the 2D texture
// and 2 the rectangle texture. PrepareProgram chooses the mode with the same numbers.
const char* const kFragmentShader = R"(#version 330 core
in vec4 vColor;
in vec2 vTexCoord;
uniform int uTextureMode;
uniform sampler2D uTexture2D;
uniform sampler2DRect uTextureRectangle;
out vec4 fragColor;
void main() {
  vec4 texel = vec4(1.0);
  if (uTextureMode == 1) {
    texel = texture(uTexture2D, vTexCoord);
  } else if (uTextureMode == 2) {
    texel = texture(uTextureRectangle, vTexCoord);
  }
  fragColor = texel * vColor;
}
)";

GLuint CompileShader(GLenum type, const char* source) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The zeroed buffer and the reduced size keep the log terminated even when it is empty or cut
    // short.
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
    glDeleteShader(shader);
    throw ZqException(ZqErrorKind::Internal, std::string("ZqGlPipeline: shader does not compile: ") + log);
  }
  return shader;
}

GLenum GlPrimitive(ZqGlPipeline::Primitive primitive) {
  switch (primitive) {
    case ZqGlPipeline::Primitive::Points:
      return GL_POINTS;
    case ZqGlPipeline::Primitive::Lines:
      return GL_LINES;
    case ZqGlPipeline::Primitive::LineLoop:
      return GL_LINE_LOOP;
    case ZqGlPipeline::Primitive::LineStrip:
      return GL_LINE_STRIP;
    // Core profiles have no quads, so Draw splits each quad into two triangles through an index
    // buffer.
    case ZqGlPipeline::Primitive::Triangles:
    case ZqGlPipeline::Primitive::Quads:
      return GL_TRIANGLES;
    case ZqGlPipeline::Primitive::TriangleStrip:
      return GL_TRIANGLE_STRIP;
    case ZqGlPipeline::Primitive::TriangleFan:
      return GL_TRIANGLE_FAN;
  }
  return GL_TRIANGLES;
}

}  // namespace

// The program and the vertex arrays of one context.
struct ZqGlPipelineObjects {
  GLuint program = 0;
  // OpenGL ignores writes to uniform location -1, so these defaults have no effect until the real
  // locations are read.
  GLint modelviewProjection = -1;
  GLint textureMode = -1;
  GLuint immediateArray = 0;
  GLuint immediateBuffer = 0;
  // Size of the immediate buffer's storage in bytes, used to decide when End must reallocate.
  GLsizeiptr immediateCapacity = 0;
  GLuint clientArray = 0;
  // Two triangles per quad; grown to the largest quad count drawn.
  GLuint quadIndices = 0;
  // Counted in quads, not in indices; each quad takes six indices.
  int quadIndexCapacity = 0;
};

ZqGlPipeline::ZqGlPipeline() : mObjects(std::make_unique<ZqGlPipelineObjects>()) {
  ZqGlPipelineObjects& o = *mObjects;
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, kVertexShader);
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
  o.program = glCreateProgram();
  glAttachShader(o.program, vertex);
  glAttachShader(o.program, fragment);
  glLinkProgram(o.program);
  // Shaders attached to a program are only marked for deletion and live until the program itself
  // is deleted.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(o.program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    glDeleteProgram(o.program);
    throw ZqException(ZqErrorKind::Internal, "ZqGlPipeline: shader program does not link");
  }
  o.modelviewProjection = glGetUniformLocation(o.program, "uModelviewProjection");
  o.textureMode = glGetUniformLocation(o.program, "uTextureMode");
  // glUniform1i writes to the program in use, so it is bound for these two calls.
  glUseProgram(o.program);
  // The samplers get separate units because two sampler types pointing at one unit make draw calls
  // fail. EnableTexture binds to the same units.
  glUniform1i(glGetUniformLocation(o.program, "uTexture2D"), 0);
  glUniform1i(glGetUniformLocation(o.program, "uTextureRectangle"), 1);
  glUseProgram(0);

  glGenVertexArrays(1, &o.immediateArray);
  glGenBuffers(1, &o.immediateBuffer);
  glGenVertexArrays(1, &o.clientArray);
  glGenBuffers(1, &o.quadIndices);
  glBindVertexArray(o.immediateArray);
  // glVertexAttribPointer records the buffer bound at that moment in the vertex array, so the
  // buffer is bound first and End can later reuse the layout by binding the array.
  glBindBuffer(GL_ARRAY_BUFFER, o.immediateBuffer);
  glEnableVertexAttribArray(kPositionAttribute);
  glEnableVertexAttribArray(kColorAttribute);
  glEnableVertexAttribArray(kTexCoordAttribute);
  glVertexAttribPointer(kPositionAttribute, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<const void*>(offsetof(Vertex, position)));
  glVertexAttribPointer(kColorAttribute, 4, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<const void*>(offsetof(Vertex, color)));
  glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                        reinterpret_cast<const void*>(offsetof(Vertex, texCoord)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

ZqGlPipeline::~ZqGlPipeline() {
  ZqGlPipelineObjects& o = *mObjects;
  glDeleteBuffers(1, &o.quadIndices);
  glDeleteVertexArrays(1, &o.clientArray);
  glDeleteBuffers(1, &o.immediateBuffer);
  glDeleteVertexArrays(1, &o.immediateArray);
  glDeleteProgram(o.program);
}

// For callers that cannot work without a surface; CurrentOrNull gives null instead of throwing.
ZqGlPipeline& ZqGlPipeline::Current() {
  if (tCurrent == nullptr) {
    throw std::logic_error("No OpenGL surface is current on this thread");
  }
  return *tCurrent;
}

ZqGlPipeline* ZqGlPipeline::CurrentOrNull() { return tCurrent; }

// The earlier pointer is saved before it is replaced, so nested scopes restore one another in
// reverse order. Null is accepted and leaves the thread without a current pipeline. The scope must
// end on the thread that opened it, as the pointer is per thread.
ZqGlPipeline::ScopedCurrent::ScopedCurrent(ZqGlPipeline* pipeline) : mPrevious(tCurrent) { tCurrent = pipeline; }

ZqGlPipeline::ScopedCurrent::~ScopedCurrent() { tCurrent = mPrevious; }

void ZqGlPipeline::LoadIdentity() { Stack().back() = ZqGlMatrix4(); }

void ZqGlPipeline::LoadMatrix(const ZqGlMatrix4& matrix) { Stack().back() = matrix; }

// Multiplying on the right makes the latest call act first on vertices: Translate by 5, then Scale
// by 2, takes x 1 to 2 and then to 7.
void ZqGlPipeline::MultMatrix(const ZqGlMatrix4& matrix) { Stack().back() = Stack().back() * matrix; }

void ZqGlPipeline::PushMatrix() {
  std::vector<ZqGlMatrix4>& stack = Stack();
  stack.push_back(stack.back());
}

void ZqGlPipeline::PopMatrix() {
  std::vector<ZqGlMatrix4>& stack = Stack();
  // The bottom matrix is never removed, so back() stays valid, and a pop without a push is
  // ignored.
  if (stack.size() > 1) {
    stack.pop_back();
  }
}

// Modelview is the selected mode afterwards, whatever it was before; calls that follow, such as
// Scale and Translate, therefore act on that stack. PopBothMatrices must match each call and also
// ends in Modelview mode.
void ZqGlPipeline::PushBothMatricesAsIdentity() {
  SetMatrixMode(MatrixMode::Projection);
  PushMatrix();
  LoadIdentity();
  SetMatrixMode(MatrixMode::Modelview);
  PushMatrix();
  LoadIdentity();
}

void ZqGlPipeline::PopBothMatrices() {
  SetMatrixMode(MatrixMode::Projection);
  PopMatrix();
  SetMatrixMode(MatrixMode::Modelview);
  PopMatrix();
}

void ZqGlPipeline::Frustum(double left, double right, double bottom, double top, double nearPlane, double farPlane) {
  MultMatrix(ZqGlMatrix4::Frustum(left, right, bottom, top, nearPlane, farPlane));
}

void ZqGlPipeline::Ortho(double left, double right, double bottom, double top, double nearPlane, double farPlane) {
  MultMatrix(ZqGlMatrix4::Ortho(left, right, bottom, top, nearPlane, farPlane));
}

void ZqGlPipeline::Rotate(double angleDegrees, double x, double y, double z) {
  MultMatrix(ZqGlMatrix4::Rotation(angleDegrees, x, y, z));
}

void ZqGlPipeline::Scale(double x, double y, double z) { MultMatrix(ZqGlMatrix4::Scaling(x, y, z)); }

void ZqGlPipeline::Translate(double x, double y, double z) { MultMatrix(ZqGlMatrix4::Translation(x, y, z)); }

// The reference points into the stack, so a push, pop or load may invalidate or change it; copy
// the matrix to keep it longer.
const ZqGlMatrix4& ZqGlPipeline::GetMatrix(MatrixMode mode) const {
  return mode == MatrixMode::Projection ? mProjection.back() : mModelview.back();
}

// Asks OpenGL itself, so viewport changes made directly with glViewport are seen.
ZqGlViewport ZqGlPipeline::GetViewport() const {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  return {viewport[0], viewport[1], viewport[2], viewport[3]};
}

void ZqGlPipeline::EnableTexture(TextureTarget target, uint32_t texture) {
  mTextureTarget = target;
  if (target == TextureTarget::Texture2D) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
  } else if (target == TextureTarget::Rectangle) {
    // Rectangle textures use unit 1, the unit their sampler reads. Unit 0 is made active again so
    // that later plain glBindTexture calls do not land on unit 1.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glActiveTexture(GL_TEXTURE0);
  }
}

// The texture stays bound; just the shader mode goes back to plain colour at the next draw.
void ZqGlPipeline::DisableTexture() { mTextureTarget = TextureTarget::None; }

// Starting again without End discards the vertices collected so far.
void ZqGlPipeline::Begin(Primitive primitive) {
  mInBegin = true;
  mPrimitive = primitive;
  mVertices.clear();
}

void ZqGlPipeline::Vertex3f(float x, float y, float z) {
  if (!mInBegin) {
    return;
  }
  // The vertex keeps the colour and texture coordinate current at this moment, so both have to be
  // set before it.
  mVertices.push_back(
      Vertex{{x, y, z}, {mColor.red, mColor.green, mColor.blue, mColor.alpha}, {mTexCoord[0], mTexCoord[1]}});
}

// Matrices and the texture target are read here, not at Begin, so changing them in between affects
// the whole batch. An empty batch draws nothing.
void ZqGlPipeline::End() {
  if (!mInBegin) {
    return;
  }
  mInBegin = false;
  if (mVertices.empty()) {
    return;
  }
  ZqGlPipelineObjects& o = *mObjects;
  const auto bytes = static_cast<GLsizeiptr>(mVertices.size() * sizeof(Vertex));
  glBindVertexArray(o.immediateArray);
  glBindBuffer(GL_ARRAY_BUFFER, o.immediateBuffer);
  if (bytes > o.immediateCapacity) {
    // Reserving twice the need avoids reallocating for slowly growing batches: 3600 bytes reserves
    // 7200, and later batches up to that size reuse the storage.
    o.immediateCapacity = bytes * 2;
    glBufferData(GL_ARRAY_BUFFER, o.immediateCapacity, nullptr, GL_STREAM_DRAW);
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, mVertices.data());
  Draw(mPrimitive, 0, static_cast<int>(mVertices.size()));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

// Offsets and stride are in bytes. The vertex array is shared by all calls and remembers earlier
// settings, so each optional attribute is explicitly switched on or off every time.
void ZqGlPipeline::DrawArrays(Primitive primitive, uint32_t buffer, const ArrayLayout& layout, int first, int count) {
  ZqGlPipelineObjects& o = *mObjects;
  glBindVertexArray(o.clientArray);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glEnableVertexAttribArray(kPositionAttribute);
  glVertexAttribPointer(kPositionAttribute, layout.positionSize, GL_FLOAT, GL_FALSE, layout.stride,
                        reinterpret_cast<const void*>(static_cast<std::ptrdiff_t>(layout.positionOffset)));
  // A negative offset means the buffer has no colours; the pipeline's current colour then applies
  // to all vertices as a constant attribute.
  if (layout.colorOffset >= 0) {
    glEnableVertexAttribArray(kColorAttribute);
    glVertexAttribPointer(kColorAttribute, layout.colorSize, GL_FLOAT, GL_FALSE, layout.stride,
                          reinterpret_cast<const void*>(static_cast<std::ptrdiff_t>(layout.colorOffset)));
  } else {
    glDisableVertexAttribArray(kColorAttribute);
    glVertexAttrib4f(kColorAttribute, mColor.red, mColor.green, mColor.blue, mColor.alpha);
  }
  if (layout.texCoordOffset >= 0) {
    glEnableVertexAttribArray(kTexCoordAttribute);
    glVertexAttribPointer(kTexCoordAttribute, 2, GL_FLOAT, GL_FALSE, layout.stride,
                          reinterpret_cast<const void*>(static_cast<std::ptrdiff_t>(layout.texCoordOffset)));
  } else {
    glDisableVertexAttribArray(kTexCoordAttribute);
    // Without coordinates in the buffer every vertex gets 0, 0, not the current texture coordinate
    // used by Vertex3f.
    glVertexAttrib2f(kTexCoordAttribute, 0.0f, 0.0f);
  }
  Draw(primitive, first, count);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
}

void ZqGlPipeline::PrepareProgram() {
  ZqGlPipelineObjects& o = *mObjects;
  glUseProgram(o.program);
  // The modelview stands on the right so that it acts on vertices before the projection.
  const std::array<float, 16> mvp = (mProjection.back() * mModelview.back()).ColumnMajorFloats();
  glUniformMatrix4fv(o.modelviewProjection, 1, GL_FALSE, mvp.data());
  const int mode =
      mTextureTarget == TextureTarget::Texture2D ? 1 : (mTextureTarget == TextureTarget::Rectangle ? 2 : 0);
  glUniform1i(o.textureMode, mode);
}

// With the vertex array bound.
void ZqGlPipeline::Draw(Primitive primitive, int first, int count) {
  // Runs at each draw, since matrices, texture target and the bound program may have changed since
  // the last one.
  PrepareProgram();
  if (primitive != Primitive::Quads) {
    glDrawArrays(GlPrimitive(primitive), first, count);
  } else {
    ZqGlPipelineObjects& o = *mObjects;
    // Incomplete quads are dropped: 10 vertices draw 2 quads, and fewer than 4 draw nothing.
    const int quads = count / 4;
    if (quads > 0) {
      // The element buffer binding belongs to the bound vertex array, and two arrays share this
      // index buffer, so it is bound for the one in use.
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.quadIndices);
      // The indices always start at vertex 0, so a buffer made for many quads also serves any
      // smaller count and is rebuilt just when the count exceeds it.
      if (quads > o.quadIndexCapacity) {
        std::vector<GLuint> indices;
        indices.reserve(static_cast<size_t>(quads) * 6);
        for (int q = 0; q < quads; ++q) {
          const GLuint base = static_cast<GLuint>(q) * 4;
          // The corners split along the diagonal from 0 to 2: the first quad gives 0, 1, 2, 0, 2,
          // 3 and the second 4, 5, 6, 4, 6, 7.
          for (GLuint corner : {0u, 1u, 2u, 0u, 2u, 3u}) {
            indices.push_back(base + corner);
          }
        }
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
                     GL_STATIC_DRAW);
        o.quadIndexCapacity = quads;
      }
      // The base vertex adds first to each index, so the index buffer need not depend on where the
      // quads start.
      glDrawElementsBaseVertex(GL_TRIANGLES, quads * 6, GL_UNSIGNED_INT, nullptr, first);
    }
  }
  glUseProgram(0);
}
