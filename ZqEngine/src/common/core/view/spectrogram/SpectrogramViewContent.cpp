/*
 * Shows a history of spectra as a scrolling picture, with the level, frequency weighting and
 * colours worked out in a fragment shader. SetData and UpdateSettings store their input under
 * mMutex and raise mShouldRedraw, which TakeRedraw hands out once; GLDraw uploads new data through
 * GenerateTexture and then draws the quad, grid and hover line. The texture holds raw values, so a
 * change of settings or colours needs only a redraw. The frequency mapping exists in the shader,
 * in GlPositionForFrequency and in UpdateHoveredFrequency, and the three have to agree. The mutex
 * is recursive because locked methods call each other.
 */
#include <core/view/spectrogram/SpectrogramViewContent.h>

#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The quad is given in clip coordinates already, so no matrix is applied. The names position and
// texCoord are bound by name in BuildProgram and have to match there.
const char* const kVertexSource = R"(#version 330 core
in vec2 position;
in vec2 texCoord;
out vec2 vTexCoord;
void main() {
  vTexCoord = texCoord;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Level in dB of the value, weighted, through the five-colour map.
const char* const kFragmentSource = R"(#version 330 core
in vec2 vTexCoord;
out vec4 fragColor;
uniform sampler2D tex;
uniform vec4 colorMap[5];
uniform float textureWidth;
uniform float rowOffset;
uniform float samplerate;
uniform float minimumFrequency;
uniform float maximumFrequency;
uniform float dBDynamicGain;
uniform int soundWeighting;
uniform int logarithmicScale;
void main() {
  float s = vTexCoord.x;
  float t = vTexCoord.y;
  float frequencyStep = (samplerate / 2.0) / textureWidth;
  float f;
  if (logarithmicScale != 0) {
    float minLog = log(minimumFrequency) * 0.43429448190325;
    float maxLog = log(maximumFrequency) * 0.43429448190325;
    f = pow(10.0, maxLog + (minLog - maxLog) * s);
  } else {
    f = maximumFrequency - (maximumFrequency - minimumFrequency) * s;
  }
  float k = floor(f / frequencyStep);
  // The texture keeps its rows as a ring starting at rowOffset (a fraction of its height).
  float v = texture(tex, vec2(1.0 - k / textureWidth, t + rowOffset)).r;
  // Zero and below have no level: far below the map's first colour.
  float level = log(max(v, 1e-30)) * 4.34294481903251 + 120.0 + dBDynamicGain;
  float F = f * f;
  float correction = 0.0;
  if (soundWeighting == 0) {
    float ratio = 148840000.0 * F * F /
                  ((F + 424.36) * sqrt((F + 11599.29) * (F + 544496.41)) * (F + 148840000.0));
    correction = 20.0 * log(ratio) * 0.43429448190325 + 2.00;
  } else if (soundWeighting == 1) {
    float ratio = 148840000.0 * F * f / ((F + 424.36) * sqrt(F + 25122.25) * (F + 148840000.0));
    correction = 20.0 * log(ratio) * 0.43429448190325 + 0.17;
  } else if (soundWeighting == 2) {
    float ratio = 148840000.0 * F / ((F + 424.36) * (F + 148840000.0));
    correction = 20.0 * log(ratio) * 0.43429448190325 + 0.06;
  }
  level += correction;
  float n = clamp((level - 20.0) / 60.0, 0.0, 1.0);
  float x = n * 4.0;
  int lower = int(x);
  int upper = int(ceil(x));
  float blend = x - float(lower);
  fragColor = lower == upper ? colorMap[lower] : colorMap[lower] * (1.0 - blend) + colorMap[upper] * blend;
}
)";

// The quad: (position x, y, texture s, t); s = 0 is the top (maximum frequency), t runs from
// the newest row at the right to the oldest at the left, leaving out the first 1 % and last 2 %.
const float kQuad[] = {1.0f, 1.0f,  0.0f, 0.01f, -1.0f, 1.0f,  0.0f, 0.98f,
                       1.0f, -1.0f, 1.0f, 0.01f, -1.0f, -1.0f, 1.0f, 0.98f};

// Returns 0 on failure, with the compiler's message in log and the shader deleted; on success log
// is untouched and the caller owns the shader.
GLuint CompileShader(GLenum type, const std::string& source, std::string& log) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (compiled != GL_TRUE) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length may be 0, so at least one byte is reserved. Assigning through c_str
    // below cuts the text at its terminating zero.
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text.data());
    log = text.c_str();
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Five RGBA colours in a row. The first has alpha 0, so the lowest levels fade out to the cleared
// background.
std::vector<float> DefaultColorMap() {
  return {0.0f, 0.2f, 0.8f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.5019607843137255f,
          0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace

SpectrogramViewContent::SpectrogramViewContent() : SpectrogramViewContent(kVertexSource, kFragmentSource) {}

// Sources passed in have to keep the attribute names, but may leave out uniforms: OpenGL ignores a
// value set at location -1.
SpectrogramViewContent::SpectrogramViewContent(std::string vertexSource, std::string fragmentSource)
    : mVertexSource(std::move(vertexSource)),
      mFragmentSource(std::move(fragmentSource)),
      mColorMap(DefaultColorMap()) {}

SpectrogramViewContent::~SpectrogramViewContent() = default;

void SpectrogramViewContent::SetColorMap(std::vector<float> colorMap) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // The shader's array holds five colours, so the list is cut or filled to 20 floats. With 16
  // values given, the fifth colour becomes opaque white.
  colorMap.resize(20, 1.0f);
  mColorMap = std::move(colorMap);
  mShouldRedraw = true;
}

// Returns whether anything changed; equal settings cause neither a label update nor a redraw. The
// settings are stored before the labels are worked out, because CurrentLabels reads them from
// mSettings.
bool SpectrogramViewContent::UpdateSettings(const SpectrogramSettings& settings, double heightPoints) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (settings == mSettings) {
    return false;
  }
  mSettings = settings;
  UpdateFrequencyLabels(heightPoints);
  mShouldRedraw = true;
  return true;
}

SpectrogramSettings SpectrogramViewContent::GetSettings() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mSettings;
}

void SpectrogramViewContent::SetData(std::shared_ptr<SpectrogramData> data) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // Data is told apart by its pointer alone: new values inside the same object are not noticed and
  // need a new object to be shown.
  if (data == mLastData) {
    return;
  }
  // Tells the replaced data that the view is done with it; the new data gets this call only when
  // it is replaced in turn.
  if (mLastData) mLastData->onDataProcessed();
  mLastData = std::move(data);
  mLastTextureGenerated = false;
  mShouldRedraw = true;
}

std::shared_ptr<SpectrogramData> SpectrogramViewContent::GetData() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mLastData;
}

void SpectrogramViewContent::SetOnHoveredCallback(std::function<void(std::optional<FrequencyPosition>)> callback) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // An empty callback becomes one that does nothing, since calling an empty std::function throws.
  mOnHoveredCallback = callback ? std::move(callback) : [](std::optional<FrequencyPosition>) {};
}

void SpectrogramViewContent::SetOnFrequenciesCallback(std::function<void(std::vector<FrequencyPosition>)> callback) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mOnFrequenciesCallback = callback ? std::move(callback) : [](std::vector<FrequencyPosition>) {};
}

std::vector<SpectrogramViewContent::Label> SpectrogramViewContent::CurrentLabels() const {
  return mSettings.logarithmicScale ? LogarithmicFrequencyLabels(mSettings.minFreq, mSettings.maxFreq)
                                    : LinearFrequencyLabels(mSettings.minFreq, mSettings.maxFreq);
}

// Reports the emphasised labels with their distance from the top in points. With a height of 200,
// a glPosition of 0.5 gives (1 - 0.75) * 200 = 50. The callback runs while mMutex is held, unlike
// the one for hovering, so it must not wait for another thread that needs this object.
void SpectrogramViewContent::UpdateFrequencyLabels(double heightPoints) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  std::vector<FrequencyPosition> positions;
  for (const Label& label : CurrentLabels()) {
    if (label.emphasize) {
      positions.emplace_back(label.frequencyHz, (1.0 - (label.glPosition + 1.0) / 2.0) * heightPoints);
    }
  }
  mOnFrequenciesCallback(std::move(positions));
}

// The fraction runs from 0 at the bottom to 1 at the top. Between 100 and 10000 Hz, 0.5 gives 1000
// Hz on the logarithmic scale and 5050 Hz on the linear one.
void SpectrogramViewContent::UpdateHoveredFrequency(double fraction, double heightPoints) {
  std::function<void(std::optional<FrequencyPosition>)> callback;
  double frequency = 0.0;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    const double minimum = mSettings.minFreq;
    const double maximum = mSettings.maxFreq;
    frequency = mSettings.logarithmicScale
                    ? std::pow(10.0, std::log10(minimum) + (std::log10(maximum) - std::log10(minimum)) * fraction)
                    : minimum + (maximum - minimum) * fraction;
    mHoveredFrequency = static_cast<float>(frequency);
    // Copied so that it can be called after the lock is gone, even if another thread sets a new
    // callback in between.
    callback = mOnHoveredCallback;
  }
  // The panel's answer resizes its views, which take their drawing lock; GLInit holds that one
  // while it takes this one.
  callback(FrequencyPosition(static_cast<float>(frequency), (1.0 - fraction) * heightPoints));
}

void SpectrogramViewContent::ClearHoveredFrequency() {
  std::function<void(std::optional<FrequencyPosition>)> callback;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    mHoveredFrequency.reset();
    callback = mOnHoveredCallback;
  }
  callback(std::nullopt);
}

std::optional<float> SpectrogramViewContent::GetHoveredFrequency() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mHoveredFrequency;
}

// Reading the flag also clears it, so each change is answered with true only once. Without data
// the flag stays up.
bool SpectrogramViewContent::TakeRedraw() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (!mLastData || !mShouldRedraw) {
    return false;
  }
  mShouldRedraw = false;
  return true;
}

std::pair<int, int> SpectrogramViewContent::GetTextureSize() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return {mTextureWidth, mTextureRows};
}

bool SpectrogramViewContent::ProgramFailed() const {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  return mProgramFailed;
}

// On any failure the shaders and the program are deleted and mProgram is not left pointing at a
// broken one. GLInit records the result in mProgramFailed, and GLDraw then only clears the view.
bool SpectrogramViewContent::BuildProgram() {
  std::string log;
  const GLuint vertex = CompileShader(GL_VERTEX_SHADER, mVertexSource, log);
  if (vertex == 0) {
    ZqPrintError("SpectrogramView: the vertex shader does not compile: %s", log.c_str());
    return false;
  }
  const GLuint fragment = CompileShader(GL_FRAGMENT_SHADER, mFragmentSource, log);
  if (fragment == 0) {
    glDeleteShader(vertex);
    ZqPrintError("SpectrogramView: the fragment shader does not compile: %s", log.c_str());
    return false;
  }
  mProgram = glCreateProgram();
  glAttachShader(mProgram, vertex);
  glAttachShader(mProgram, fragment);
  // Locations take effect only at linking, so they are bound before it. GLInit relies on 0 for the
  // position and 1 for the texture coordinates.
  glBindAttribLocation(mProgram, 0, "position");
  glBindAttribLocation(mProgram, 1, "texCoord");
  glLinkProgram(mProgram);
  // The program keeps what it needs of the linked shaders.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  GLint linked = GL_FALSE;
  glGetProgramiv(mProgram, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(mProgram, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(mProgram, length, nullptr, text.data());
    ZqPrintError("SpectrogramView: the shader program does not link: %s", text.c_str());
    glDeleteProgram(mProgram);
    mProgram = 0;
    return false;
  }
  return true;
}

// Needs a current OpenGL context and creates all objects anew; data set earlier is kept and goes
// up with the next draw.
void SpectrogramViewContent::GLInit(OpenGlView& view) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  mView = &view;
  glGenTextures(1, &mTexture);
  mProgramFailed = !BuildProgram();
  glGenVertexArrays(1, &mVertexArray);
  glGenBuffers(1, &mVertexBuffer);
  glBindVertexArray(mVertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, mVertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Each vertex is four floats: the position first, then the texture coordinates two floats
  // further on.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  mLastTextureGenerated = false;
  // The new texture has no content yet. A row count of 0 keeps GenerateTexture from updating a
  // single row in it and forces a full upload.
  mUploadedRows = 0;
  mShouldRedraw = true;
  // Labels are placed in points, not pixels: 400 pixels at a scale factor of 2 are 200 points. The
  // max keeps the divisor from being 0.
  UpdateFrequencyLabels(view.GetViewHeight() / static_cast<double>(std::max(1, view.GetScaleFactor())));
}

void SpectrogramViewContent::GLDestroy() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  // A null view means that nothing was created or that it is gone already, so a second call does
  // nothing.
  if (mView == nullptr) {
    return;
  }
  glDeleteTextures(1, &mTexture);
  glDeleteBuffers(1, &mVertexBuffer);
  glDeleteVertexArrays(1, &mVertexArray);
  if (mProgram != 0) glDeleteProgram(mProgram);
  mTexture = mVertexBuffer = mVertexArray = mProgram = 0;
  mView = nullptr;
}

void SpectrogramViewContent::GLViewSizeUpdated(ZqSize2<float> size) {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  const int scale = mView != nullptr ? std::max(1, mView->GetScaleFactor()) : 1;
  UpdateFrequencyLabels(size.height / scale);
}

// Finds how many bins share a column so that a row fits in a quarter of the largest texture size.
// Bin 0 keeps its own column and is left out of the count. With 20001 bins and a limit of 16384,
// the quarter is 4096: factor 2 gives 10000 columns, 4 gives 5000 and 6 gives 3334, so the result
// is 6. Factors above 1 are even.
int SpectrogramViewContent::ReductionFactor(int64_t bins, int maxTextureSize) {
  if (bins - 1 <= maxTextureSize / 4) {
    return 1;
  }
  int64_t factor = 2;
  const auto columns = [&](int64_t r) { return (bins - 1 + r - 1) / r; };
  while (static_cast<double>(columns(factor)) > maxTextureSize * 0.25) {
    factor += 2;
  }
  return static_cast<int>(factor);
}

// Adds up the bins of each column instead of averaging them, so a narrow peak keeps its full
// strength. With a factor of 6, column 1 holds bins 1 to 6 and column 2 holds bins 7 to 12; the
// last column may hold fewer, as the range is cut at the final bin.
void SpectrogramViewContent::ReduceRow(const float* row, int64_t bins, int factor, float* out, int width) {
  out[0] = row[0];
  for (int j = 1; j < width; ++j) {
    const int64_t first = static_cast<int64_t>(factor) * (j - 1) + 1;
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(factor) * j, bins - 1);
    float sum = 0.0f;
    for (int64_t i = first; i <= last; ++i) {
      sum += row[i];
    }
    out[j] = sum;
  }
}

// Uploads mLastData, either as one new row or as a whole. It is called from GLDraw, which holds
// mMutex and has checked that there is data.
void SpectrogramViewContent::GenerateTexture() {
  GLint maxTextureSize = 1024;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mTexture);
  // No wrap mode is set: the default, GL_REPEAT, carries t + rowOffset past the end of the ring
  // back to its start.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Other drawing in the same context may have changed this state; 0 means that rows follow each
  // other without gaps.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  const int64_t bins = mLastData->bins();
  // More rows than a texture holds would make the upload fail: the oldest are left out.
  const auto rows = static_cast<int>(std::min<uint64_t>(mLastData->rows(), static_cast<uint64_t>(maxTextureSize)));
  const int factor = ReductionFactor(bins, maxTextureSize);
  const float* pixels = mLastData->data();
  const size_t rowValues = static_cast<size_t>(bins);
  const size_t values = rowValues * static_cast<size_t>(rows);
  // A single row can go up only if the texture has the same shape, was not reduced, and mShadow
  // still mirrors it.
  if (factor == 1 && mUploadedRows == rows && mTextureWidth == bins && rows > 1 && mShadow.size() == values) {
    // The history moved on by one spectrum when every older row is the shown one before it:
    // only the new row goes up, into the ring's slot before the first.
    const size_t newestSlot = (mRingStart + static_cast<size_t>(rows) - 1) % static_cast<size_t>(rows);
    bool scrolled = true;
    for (int r = 1; r < rows && scrolled; ++r) {
      const size_t slot = (mRingStart + static_cast<size_t>(r) - 1) % static_cast<size_t>(rows);
      // New row r is compared with the slot that held row r - 1 before. The bytes have to be
      // equal; a single difference leads to a full upload.
      scrolled = std::memcmp(pixels + static_cast<size_t>(r) * rowValues, mShadow.data() + slot * rowValues,
                             rowValues * sizeof(float)) == 0;
    }
    if (scrolled) {
      // The shadow has to follow the texture slot by slot, since the next call compares against
      // it.
      std::memcpy(mShadow.data() + newestSlot * rowValues, pixels, rowValues * sizeof(float));
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, static_cast<GLint>(newestSlot), static_cast<GLsizei>(bins), 1, GL_RED,
                      GL_FLOAT, pixels);
      mRingStart = newestSlot;
      ++mScrollUploads;
      return;
    }
  }
  int width = static_cast<int>(bins);
  if (factor > 1) {
    width = ReducedWidth(bins, factor);
    mReduced.resize(static_cast<size_t>(width) * static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      ReduceRow(pixels + static_cast<int64_t>(r) * bins, bins, factor, mReduced.data() + static_cast<size_t>(r) * width,
                width);
    }
    pixels = mReduced.data();
    // Reduced rows are never compared, and an empty shadow keeps the single-row path closed until
    // a full upload without reduction.
    mShadow.clear();
  } else {
    mReduced.clear();
    mShadow.assign(pixels, pixels + values);
  }
  // One float channel keeps the values as they are, without rounding or limiting them before the
  // shader takes the logarithm.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, rows, 0, GL_RED, GL_FLOAT, pixels);
  mTextureWidth = width;
  mTextureRows = rows;
  mUploadedRows = rows;
  // A full upload puts the newest row in slot 0 again.
  mRingStart = 0;
}

void SpectrogramViewContent::GLDraw() {
  std::lock_guard<std::recursive_mutex> lock(mMutex);
  if (mView == nullptr) {
    return;
  }
  const int width = mView->GetViewWidth();
  const int height = mView->GetViewHeight();
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // The view has been cleared to transparent by now, and stays so without data or without a
  // working program.
  if (!mLastData || mProgramFailed) {
    return;
  }
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  if (!mLastTextureGenerated) {
    GenerateTexture();
    mLastTextureGenerated = true;
  }
  glUseProgram(mProgram);
  // Gives a count of five, because SetColorMap and the default map both hold 20 floats.
  glUniform4fv(glGetUniformLocation(mProgram, "colorMap"), static_cast<GLsizei>(mColorMap.size() / 4),
               mColorMap.data());
  glUniform1f(glGetUniformLocation(mProgram, "textureWidth"), static_cast<float>(mTextureWidth));
  // Turns the slot into a fraction of the height: slot 3 of 4 rows gives 0.75. Without rows there
  // is nothing to divide by.
  glUniform1f(glGetUniformLocation(mProgram, "rowOffset"),
              mTextureRows > 0 ? static_cast<float>(static_cast<double>(mRingStart) / mTextureRows) : 0.0f);
  glUniform1f(glGetUniformLocation(mProgram, "samplerate"), static_cast<float>(mLastData->samplerate()));
  glUniform1f(glGetUniformLocation(mProgram, "minimumFrequency"), mSettings.minFreq);
  glUniform1f(glGetUniformLocation(mProgram, "maximumFrequency"), mSettings.maxFreq);
  glUniform1f(glGetUniformLocation(mProgram, "dBDynamicGain"), mSettings.dBDynamicGain);
  // The shader compares this with 0, 1 and 2; any other number leaves the level uncorrected.
  glUniform1i(glGetUniformLocation(mProgram, "soundWeighting"), RawValue(mSettings.soundWeighting));
  glUniform1i(glGetUniformLocation(mProgram, "logarithmicScale"), mSettings.logarithmicScale ? 1 : 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, mTexture);
  glUniform1i(glGetUniformLocation(mProgram, "tex"), 0);
  glBindVertexArray(mVertexArray);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Grid and hover lines as bands of their width in pixels (core contexts draw no wide lines).
  if (ZqGlPipeline* pipeline = ZqGlPipeline::CurrentOrNull()) {
    const auto line = [&](double y, float widthPixels, float alpha) {
      // Clip space is 2 high, so half a band of w pixels is w / height: 1.5 pixels in a height of
      // 400 give 0.00375 to each side.
      const float half = widthPixels / static_cast<float>(std::max(1, height));
      pipeline->Color4f(1.0f, 1.0f, 1.0f, alpha);
      pipeline->Begin(ZqGlPipeline::Primitive::Quads);
      pipeline->Vertex2f(1.0f, static_cast<float>(y) - half);
      pipeline->Vertex2f(1.0f, static_cast<float>(y) + half);
      pipeline->Vertex2f(-1.0f, static_cast<float>(y) + half);
      pipeline->Vertex2f(-1.0f, static_cast<float>(y) - half);
      pipeline->End();
    };
    pipeline->DisableTexture();
    // With identity matrices the label positions, already between -1 and 1, can be used directly.
    // The pop below restores what other drawing had set.
    pipeline->PushBothMatricesAsIdentity();
    for (const Label& label : CurrentLabels()) {
      line(label.glPosition, label.emphasize ? 1.5f : 0.5f, label.emphasize ? 0.9f : 0.7f);
    }
    // Comes after the grid, so the hover line lies on top of it.
    if (mHoveredFrequency) {
      line(GlPositionForFrequency(*mHoveredFrequency, mSettings.minFreq, mSettings.maxFreq, mSettings.logarithmicScale),
           1.5f, 1.0f);
    }
    pipeline->PopBothMatrices();
  }
  // OpenGL keeps an error until it is read, so this may also report one raised by earlier drawing
  // in the same context.
  const std::string error = GlErrorText(glGetError());
  if (!error.empty()) {
    std::printf("%s\n", error.c_str());
    std::fflush(stdout);
  }
}

// Mouse y counts from the top: 100 in a height of 400 gives a fraction of 0.75. The inner block
// releases the lock before UpdateHoveredFrequency, which would otherwise run its callback with the
// mutex still held by this method.
bool SpectrogramViewContent::HandleMouseHover(int, int y) {
  double fraction = 0.0;
  double heightPoints = 0.0;
  {
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    if (mView == nullptr || mView->GetViewHeight() <= 0) {
      return false;
    }
    const double heightPixels = mView->GetViewHeight();
    fraction = std::clamp(1.0 - y / heightPixels, 0.0, 1.0);
    heightPoints = heightPixels / std::max(1, mView->GetScaleFactor());
  }
  UpdateHoveredFrequency(fraction, heightPoints);
  return true;
}

void SpectrogramViewContent::HandleMouseExited() { ClearHoveredFrequency(); }

// Gives -1 for the minimum and 1 for the maximum. Between 100 and 10000 Hz on the logarithmic
// scale, 1000 Hz lies at 0; between 0 and 1000 Hz on the linear one, 250 Hz lies at -0.5. The
// logarithmic scale needs frequencies above 0, and both need two different limits.
double SpectrogramViewContent::GlPositionForFrequency(float frequencyHz, float minimumHz, float maximumHz,
                                                      bool logarithmic) {
  if (logarithmic) {
    return (std::log10(frequencyHz) - std::log10(minimumHz)) / (std::log10(maximumHz) - std::log10(minimumHz)) * 2.0 -
           1.0;
  }
  return (static_cast<double>(frequencyHz) - minimumHz) / (static_cast<double>(maximumHz) - minimumHz) * 2.0 - 1.0;
}

std::vector<SpectrogramViewContent::Label> SpectrogramViewContent::LinearFrequencyLabels(float minimumHz,
                                                                                         float maximumHz) {
  const double range = static_cast<double>(maximumHz) - minimumHz;
  const double step = range > 2000.0 ? 1000.0 : range > 200.0 ? 100.0 : 10.0;
  std::vector<Label> labels;
  // Leaves out the first multiple of step and any within one step of the maximum, so no label sits
  // at the edge. From 0 to 8000 Hz the step is 1000 and the labels run from 1000 to 6000.
  for (double f = std::ceil(minimumHz / step) * step + step; f < maximumHz - step; f += step) {
    labels.push_back(
        {static_cast<float>(f), GlPositionForFrequency(static_cast<float>(f), minimumHz, maximumHz, false), true});
  }
  return labels;
}

std::vector<SpectrogramViewContent::Label> SpectrogramViewContent::LogarithmicFrequencyLabels(float minimumHz,
                                                                                              float maximumHz) {
  std::vector<Label> labels;
  double f = std::ceil(minimumHz / 100.0) * 100.0;
  // A minimum of 0 or less ends here, before the logarithm below would fail to give a step; so
  // does a range with no multiple of 100 below its maximum.
  if (!(maximumHz > f) || !(f > 0.0)) {
    return labels;
  }
  double step = std::pow(10.0, std::floor(std::log10(f)));
  while (maximumHz > f) {
    const long whole = std::lround(f);
    // Only 100, 1000 and 10000 Hz can be emphasised, and only with enough room on both sides. From
    // 20 to 20000 Hz all three are; with a minimum of 800, 1000 Hz is not.
    const bool emphasize = (whole == 100 && minimumHz <= 70 && maximumHz >= 160) ||
                           (whole == 1000 && minimumHz <= 700 && maximumHz >= 1600) ||
                           (whole == 10000 && minimumHz <= 7000 && maximumHz >= 16000);
    labels.push_back(
        {static_cast<float>(f), GlPositionForFrequency(static_cast<float>(f), minimumHz, maximumHz, true), emphasize});
    // Moves to the next decade after its first line is added: 100, 200 and so on to 900 and 1000,
    // then 2000, 3000 and further.
    if (f / step >= 10.0) step *= 10.0;
    f += step;
  }
  return labels;
}

// The same formulas as in the fragment shader, so a change to one has to be made in the other. The
// added constants bring 1000 Hz to about 0 dB. A frequency of 0 gives minus infinity for the three
// weightings.
double SpectrogramViewContent::WeightingCorrectionDb(SoundWeighting weighting, double f) {
  const double F = f * f;
  switch (weighting) {
    case SoundWeighting::dBA:
      return 20.0 * std::log10(148840000.0 * F * F /
                               ((F + 424.36) * std::sqrt((F + 11599.29) * (F + 544496.41)) * (F + 148840000.0))) +
             2.00;
    case SoundWeighting::dBB:
      return 20.0 * std::log10(148840000.0 * F * f / ((F + 424.36) * std::sqrt(F + 25122.25) * (F + 148840000.0))) +
             0.17;
    case SoundWeighting::dBC:
      return 20.0 * std::log10(148840000.0 * F / ((F + 424.36) * (F + 148840000.0))) + 0.06;
    case SoundWeighting::unsupported:
      break;
  }
  return 0.0;
}

// No error gives an empty text, which GLDraw takes as the sign to print nothing.
std::string SpectrogramViewContent::GlErrorText(unsigned error) {
  switch (error) {
    case 0:
      return "";
    case 0x500:
      return "glGetError -> GL_INVALID_ENUM";
    case 0x501:
      return "glGetError -> GL_INVALID_VALUE";
    case 0x502:
      return "glGetError -> GL_INVALID_OPERATION";
    case 0x503:
      return "glGetError -> GL_STACK_OVERFLOW";
    case 0x504:
      return "glGetError -> GL_STACK_UNDERFLOW";
    case 0x505:
      return "glGetError -> GL_OUT_OF_MEMORY";
    case 0x506:
      return "glGetError -> GL_INVALID_FRAMEBUFFER_OPERATION";
    default:
      return "glGetError -> UNKNOWN:  " + std::to_string(error);
  }
}
