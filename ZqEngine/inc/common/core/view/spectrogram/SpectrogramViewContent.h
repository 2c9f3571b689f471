#pragma once

#include <core/view/opengl/OpenGlContent.h>
#include <core/visualization/spectrum/SpectrogramData.h>
#include <core/visualization/spectrum/SpectrogramSettings.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class OpenGlView;

// The live spectrogram drawn with OpenGL: time from right (row 0, the newest spectrum) to left,
// frequency upwards on a linear or logarithmic axis between the settings' bounds; each value
// becomes 10 log10(value) + 120 dB plus the dynamic gain, optionally A-, B- or C-weighted, and is
// coloured through a five-colour map in the fragment shader. White grid lines mark the axis'
// labels and a brighter one the hovered frequency. The matrix is the whole history, uploaded as
// one texture (rows summed in pairs of bins, and more, while wider than a quarter of the GL's
// largest texture); a history that scrolled by one spectrum uploads only its new row into the
// texture, which keeps its rows as a ring.
//
// Redraws: new data and changed settings ask for one (TakeRedraw); a hover does not. The owner
// polls TakeRedraw at the display's refresh and draws the surface when it answers true.
//
// Threads: the setters, the reports and the GL operations may come from different threads; one
// recursive lock guards the state. The GL operations run on the surface's drawing thread, inside
// the process-wide GL lock when the surface has one. The reports run on the calling thread.
class SpectrogramViewContent : public OpenGlContent {
 public:
  struct Label {
    float frequencyHz;
    double glPosition;  // -1 at the bottom (minimum) to 1 at the top (maximum)
    bool emphasize;
  };

  SpectrogramViewContent();
  // With other shader texts (GLSL 3.30 core; the vertex stage takes "position" and "texCoord").
  SpectrogramViewContent(std::string vertexSource, std::string fragmentSource);
  ~SpectrogramViewContent() override;

  // Four floats (red, green, blue, alpha) per colour; the shader reads five colours.
  void SetColorMap(std::vector<float> colorMap);
  // Unequal settings are stored and the labels rebuilt for the given height; true then.
  bool UpdateSettings(const SpectrogramSettings& settings, double heightPoints);
  SpectrogramSettings GetSettings() const;
  // Releases the matrix held before and asks for a redraw with a new texture; the matrix already
  // held changes nothing (it stays held, so its values stay valid while it is shown).
  void SetData(std::shared_ptr<SpectrogramData> data);
  std::shared_ptr<SpectrogramData> GetData() const;
  void SetOnHoveredCallback(std::function<void(std::optional<FrequencyPosition>)> callback);
  void SetOnFrequenciesCallback(std::function<void(std::vector<FrequencyPosition>)> callback);
  // The emphasized labels of the axis at their offsets from the top of a view of that height.
  void UpdateFrequencyLabels(double heightPoints);
  // The frequency at a fraction of the height from the bottom is the hovered one (reported).
  void UpdateHoveredFrequency(double fraction, double heightPoints);
  void ClearHoveredFrequency();
  std::optional<float> GetHoveredFrequency() const;
  // True, once, when a matrix is held and a redraw was asked for since the last answer.
  bool TakeRedraw();
  // The (width, rows) of the last upload; (0, 0) before one.
  std::pair<int, int> GetTextureSize() const;
  // Uploads of only the newest row because the history scrolled by one.
  int GetScrollUploads() const { return mScrollUploads; }
  // Set when the shader program could not be built: the view then only clears.
  bool ProgramFailed() const;

  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  bool HandleMouseHover(int x, int y) override;
  void HandleMouseExited() override;

  // The labels of an axis from minimum to maximum Hz.
  static std::vector<Label> LinearFrequencyLabels(float minimumHz, float maximumHz);
  static std::vector<Label> LogarithmicFrequencyLabels(float minimumHz, float maximumHz);
  static double GlPositionForFrequency(float frequencyHz, float minimumHz, float maximumHz, bool logarithmic);
  // The texture width of rows of `bins` values for the largest texture size, and the texel row
  // of a matrix row: value 0 alone, then sums of `factor` neighbouring values.
  static int ReductionFactor(int64_t bins, int maxTextureSize);
  static void ReduceRow(const float* row, int64_t bins, int factor, float* out, int width);
  static int ReducedWidth(int64_t bins, int factor) {
    return factor <= 1 ? static_cast<int>(bins) : static_cast<int>(bins / factor + 1);
  }
  // The weighting's correction in dB at a frequency, as the shader computes it.
  static double WeightingCorrectionDb(SoundWeighting weighting, double frequencyHz);
  // The GL error text printed after a draw ("" for no error).
  static std::string GlErrorText(unsigned error);

 private:
  std::vector<Label> CurrentLabels() const;
  void GenerateTexture();
  bool BuildProgram();

  const std::string mVertexSource;
  const std::string mFragmentSource;
  mutable std::recursive_mutex mMutex;
  std::shared_ptr<SpectrogramData> mLastData;
  bool mLastTextureGenerated = false;
  bool mShouldRedraw = true;
  int mTextureWidth = 0;
  int mTextureRows = 0;
  SpectrogramSettings mSettings;
  std::optional<float> mHoveredFrequency;
  std::function<void(std::optional<FrequencyPosition>)> mOnHoveredCallback = [](std::optional<FrequencyPosition>) {};
  std::function<void(std::vector<FrequencyPosition>)> mOnFrequenciesCallback = [](std::vector<FrequencyPosition>) {};
  std::vector<float> mColorMap;
  std::vector<float> mReduced;
  // What the texture holds, row by row in its ring order, starting at mRingStart.
  std::vector<float> mShadow;
  size_t mRingStart = 0;
  int mUploadedRows = 0;
  int mScrollUploads = 0;
  OpenGlView* mView = nullptr;
  uint32_t mTexture = 0;
  uint32_t mProgram = 0;
  uint32_t mVertexArray = 0;
  uint32_t mVertexBuffer = 0;
  bool mProgramFailed = false;
};
