// One frame of the live spectrogram window at its working size: a new 2048-bin spectrum every
// 23 ms into a history of 1000 spectra, drawn 1200 x 400 on llvmpipe. A frame after new data
// takes the calculator's update, the hand-over and the texture upload; beside it the same view
// drawing its texture again without an upload. The goal: the first at most twice the second.
// BM_NewSpectrumAgainstTheSameTexture draws the two frames in turn, each view in a context of its
// own, so that the machine's load weighs on them alike: "ratio" is the first over the second.

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/spectrogram/SpectrogramViewContent.h>
#include <core/visualization/spectrum/SpectrogramCalculator.h>

#include <zqf/memory/ZqDataBlock.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

const bool kSoftwareRendering = ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0) == 0;

// 46 ms windows at overlap 0.5: a spectrum every 23 ms, 23 s of them are 1000.
struct Fixture {
  Fixture() {
    content.UpdateSettings(SpectrogramSettings{}, 400);
    context.SetContent(&content);
    connection = calculator.ConnectToSpectrogramUpdatedSignal(
        [this](std::shared_ptr<ZqDataBlock> block, long long bins, double rate) {
          auto held = std::make_shared<std::shared_ptr<ZqDataBlock>>(block);
          content.SetData(SpectrogramData::Create(static_cast<const float*>(block->Data()), block->Size() / 4, bins,
                                                  rate, [held] { held->reset(); }));
        });
    spectrum.interval = ZqTimeInterval(46'000'000);
    spectrum.sampleRate = 48000.0;
    spectrum.spectrum.resize(2048);
    for (size_t i = 0; i < spectrum.spectrum.size(); ++i) {
      spectrum.spectrum[i] = 1e-12f * static_cast<float>(1 + i % 17);
    }
    for (int i = 0; i < 1000; ++i) calculator.AddFFTData(spectrum);
  }
  ~Fixture() {
    context.RunWithContextCurrent([this] {
      glDeleteFramebuffers(1, &framebuffer);
      glDeleteRenderbuffers(1, &renderbuffer);
    });
    context.SetContent(nullptr);
  }
  // Into a framebuffer of the bench's own, the view's size.
  void Draw() {
    context.RunWithContextCurrent([this] {
      if (framebuffer == 0) {
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1200, 400);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
      }
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      content.GLDraw();
      glFinish();
    });
  }
  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;

  std::shared_ptr<FFTCalculatorEffect> effect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(46'000'000), 0.5, SampleDataProcessorOptions::Ignore);
  SpectrogramCalculator calculator{23.001, effect};
  SpectrogramViewContent content;
  OffscreenOpenGlContext context{1200, 400};
  ZqScopedConnection connection;
  FFTCalculatorEffect::OutputData spectrum;
};

// The calculator's update and the hand-over included.
void BM_FrameWithNewSpectrum(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    fixture.calculator.AddFFTData(fixture.spectrum);
    fixture.Draw();
  }
  state.counters["rows"] = static_cast<double>(fixture.content.GetTextureSize().second);
  state.counters["scrolled"] = static_cast<double>(fixture.content.GetScrollUploads());
}
BENCHMARK(BM_FrameWithNewSpectrum)->Unit(benchmark::kMillisecond);

// The view's frame alone: the new history's upload and the draw.
void BM_ViewFrameWithNewSpectrum(benchmark::State& state) {
  Fixture fixture;
  for (auto _ : state) {
    state.PauseTiming();
    fixture.calculator.AddFFTData(fixture.spectrum);
    state.ResumeTiming();
    fixture.Draw();
  }
  state.counters["scrolled"] = static_cast<double>(fixture.content.GetScrollUploads());
}
BENCHMARK(BM_ViewFrameWithNewSpectrum)->Unit(benchmark::kMillisecond);

void BM_FrameOfTheSameTexture(benchmark::State& state) {
  Fixture fixture;
  fixture.Draw();
  for (auto _ : state) {
    fixture.Draw();
  }
}
BENCHMARK(BM_FrameOfTheSameTexture)->Unit(benchmark::kMillisecond);

void BM_NewSpectrumAgainstTheSameTexture(benchmark::State& state) {
  Fixture fresh;
  Fixture same;
  fresh.Draw();
  same.Draw();
  std::chrono::steady_clock::duration freshTime{};
  std::chrono::steady_clock::duration sameTime{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    fresh.calculator.AddFFTData(fresh.spectrum);
    fresh.Draw();
    const auto middle = std::chrono::steady_clock::now();
    same.Draw();
    sameTime += std::chrono::steady_clock::now() - middle;
    freshTime += middle - start;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["new_spectrum_ms"] = std::chrono::duration<double, std::milli>(freshTime).count() / frames;
  state.counters["same_texture_ms"] = std::chrono::duration<double, std::milli>(sameTime).count() / frames;
  state.counters["ratio"] =
      std::chrono::duration<double>(freshTime).count() / std::chrono::duration<double>(sameTime).count();
  state.counters["scrolled"] = static_cast<double>(fresh.content.GetScrollUploads());
}
BENCHMARK(BM_NewSpectrumAgainstTheSameTexture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
