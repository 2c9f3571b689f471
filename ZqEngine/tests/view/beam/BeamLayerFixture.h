#pragma once

// A listening graph on the demo array "VRC-Spiral64" (64 microphones on a Fermat spiral of
// 0.3 m, the camera at its centre) and a camera view showing a plain picture through the demo
// camera's lens (rectilinear, 60 degrees) on an offscreen surface, for the beam control layer.
#include "listening/beam/ListeningBeamFixture.h"
#include "signalpath/SignalPathTestSupport.h"
#include "view/camera/CameraViewFakes.h"
#include "view/opengl/HostInput.h"
#include "view/opengl/ViewImages.h"
#include "view/opengl/ViewTestImages.h"

#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beam_test {

// The demo array's microphones, as scripts/make-array-descriptions.py places them.
inline std::vector<ZqPoint3<float>> Spiral64() {
  std::vector<ZqPoint3<float>> positions;
  for (int index = 0; index < 64; ++index) {
    const double radius = 0.3f * std::sqrt((index + 0.5) / 64.0);
    const double angle = index * 2.399963229728653;
    positions.emplace_back(static_cast<float>(radius * std::cos(angle)), static_cast<float>(radius * std::sin(angle)),
                           0.0f);
  }
  return positions;
}

// A listening graph up on the demo array; beams are delay-and-sum unless asked otherwise.
struct ListeningGraphRig {
  explicit ListeningGraphRig(std::vector<ZqPoint3<float>> microphones = Spiral64()) : rig(std::move(microphones), 256) {
    graph = std::make_shared<ZqSpatialProcessingGraph>("Beams", &rig.endpoint,
                                                       ZqSpatialProcessingGraph::MuteOnSpeechOff, false, false);
    graph->SetupGraph(rig.synchronizer, *terminating);
  }
  ~ListeningGraphRig() { graph->TerminateGraph(); }

  std::shared_ptr<ZqBeam> AddBeam(const std::string& key, ZqPoint3<float> focalPoint,
                                  ZqBeam::BeamformerType type = ZqBeam::DAS) {
    auto beam = graph->CreateNewBeam(key, "rig", BeamformingComplexity::Full, type, 1, rig.Configuration(), {});
    beam->SetSoundSpeed(343.0);
    beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(focalPoint);
    return beam;
  }
  static ZqPoint3<float> MainPoint(const ZqBeam& beam) {
    return beam.GetSpatialController()->GetMainControllable()->GetFocalPoint();
  }
  // Periods of the signal played through the graph, as the endpoint's audio thread pulls it.
  void Play(const PointSourceSignal& signal, int periods) {
    for (int period = 0; period < periods; ++period) {
      rig.Feed(signal);
      ZqReadWriteLock::AutoReadLock lock(rig.endpoint.GetGraphLock());
      ++frame;
      for (const std::string& sink : terminating->ListProcessingSinks()) {
        PullSink(*terminating, sink, frame);
      }
    }
  }

  HardwareTestPlatform platform{"x86_64"};
  ZqScopedPlatformOverride platformOverride{platform};
  BeamRig rig;
  std::shared_ptr<ZqProcessingNode> terminating = MakeTerminatingNode(2);
  std::shared_ptr<ZqSpatialProcessingGraph> graph;
  unsigned long long frame = 0;
};

// An offscreen surface that counts the redraws its contents ask for.
class CountingSurface : public OffscreenOpenGlContext {
 public:
  using OffscreenOpenGlContext::OffscreenOpenGlContext;
  void RequestRedraw() override {
    ++redraws;
    OffscreenOpenGlContext::RequestRedraw();
  }
  std::atomic<int> redraws{0};
};

// A camera view on an offscreen surface of the size, showing a dark grey picture through the
// demo camera's lens; input goes through `input` as a window would send it.
struct CameraRig {
  static constexpr float kHalfFieldTangent = 0.57735027f;  // tan(30 degrees)

  // Without a camera the view shows its idle image, when it has one.
  CameraRig(int width, int height, bool camera = true, const std::string& idleImage = "")
      : width(width), height(height) {
    if (camera) {
      plane->SetManualPushEnabled(true);
      plane->SetCameraLens(camera_test::Lens(60));
    }
    view.SetIdleImage(idleImage);
    context = std::make_unique<CountingSurface>(width, height);
    context->SetContent(&view);
    input = std::make_unique<view_test::HostInput>(*context, view);
    if (camera) {
      plane->GiveFrameForDrawing(camera_test::Picture(64, 48, {40, 40, 40}));
    }
  }
  ~CameraRig() {
    input.reset();
    context.reset();
  }

  // A layer of the camera view pushed onto the surface; it lives as long as the rig.
  template <typename Layer, typename... Arguments>
  Layer& Push(Arguments&&... arguments) {
    auto layer = std::make_unique<Layer>(view, std::forward<Arguments>(arguments)...);
    Layer& pushed = *layer;
    layers.push_back(std::move(layer));
    input->Push(pushed);
    return pushed;
  }

  std::shared_ptr<RawRgbImage> Frame() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  // Where the demo lens shows an array point, in window pixels (y from the bottom).
  ZqPoint2<float> WindowPoint(ZqPoint3<float> point) const {
    const float halfWidth = static_cast<float>(width) / 2.0f;
    return {halfWidth + point.x / point.z / kHalfFieldTangent * halfWidth,
            static_cast<float>(height) / 2.0f + point.y / point.z / kHalfFieldTangent * halfWidth};
  }
  // The array point at the distance in the direction of a pointer position (y from the top).
  ZqPoint3<float> ArrayPointUnder(int x, int y, float distance) const {
    const float halfWidth = static_cast<float>(width) / 2.0f;
    const ZqPoint3<float> direction(
        (static_cast<float>(x) - halfWidth) / halfWidth * kHalfFieldTangent,
        (static_cast<float>(height) / 2.0f - static_cast<float>(y)) / halfWidth * kHalfFieldTangent, 1.0f);
    return direction / direction.Abs() * distance;
  }

  int width;
  int height;
  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  // Before the surface, which destroys their GL objects when it goes.
  std::vector<std::unique_ptr<OpenGlContent>> layers;
  std::unique_ptr<CountingSurface> context;
  std::unique_ptr<view_test::HostInput> input;
};

}  // namespace beam_test
