// The program started as ./run starts it, without a display, inside a private network: a
// network camera announced by DNS-SD (through the browser's stand-in back end) that serves its
// motion JPEG from the far side of the network, and a USB camera on stand-in V4L2 devices, both
// become live sources of the session with their pictures; network cameras that stall or drop
// their connection deliver their pictures again.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/module/SimulatorOptions.h>

#include <core/camera/ExternalCameraFeed.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/VideoDataBlock.h>

#include <zqf/camera/network/ZqNetworkVideoCameraBackend.h>
#include <zqf/camera/usb/ZqUsbVideoCameraBackend.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoCameraBackend.h>
#include <zqf/network/dnssd/ZqNetServiceBrowser.h>

#include "WindowAnimations.h"
#include "camera/network/ZqMJpegFrames.h"
#include "camera/network/ZqMJpegTestServer.h"
#include "camera/usb/ZqFakeV4l2Capture.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace stand_alone_cameras_test {

namespace {

constexpr const char* kNetworkCamera = "AXIS P1448-LE Gate";
constexpr const char* kUsbNode = "/dev/video0";
constexpr const char* kUsbCamera = "HD Webcam";

// The program's main module, noting its engine.
class NotingMainModule : public RuvodezuCameraModule {
 public:
  using RuvodezuCameraModule::RuvodezuCameraModule;
  void OnModuleInstall(ZqEngine& installer) override {
    engine = &installer;
    RuvodezuCameraModule::OnModuleInstall(installer);
  }
  ZqEngine* engine = nullptr;
};

// The program's product whose run also runs the test's checks once the application has started
// (on a thread of their own, the session's main thread running meanwhile); the checks end the run.
class CheckedProduct : public RuvodezuCameraProduct {
 public:
  CheckedProduct(const NotingMainModule& main, std::function<void()> checks)
      : mMain(main), mChecks(std::move(checks)) {}

  void Run() override {
    ASSERT_NE(mMain.engine, nullptr);
    auto* ui = FindModule<CocoaApplicationUiModule>(*mMain.engine);
    ASSERT_NE(ui, nullptr);
    std::thread checks;
    const ZqScopedConnection started = ZqScopedConnection::Create(ui->GetApplicationStartedSignal().connect([&] {
      checks = std::thread([this] {
        mChecks();
        HandleSignal(SIGTERM);
      });
    }));
    const ZqScopedConnection stopAnimations = window_animations::StopAllWhenTheApplicationEnds(*ui);
    RuvodezuCameraProduct::Run();
    if (checks.joinable()) checks.join();
  }

 private:
  const NotingMainModule& mMain;
  std::function<void()> mChecks;
};

// The pictures that reach each camera's live source, by camera type.
class Pictures {
 public:
  ~Pictures() { Stop(); }

  // Subscribes to the video of every camera source not yet followed; the camera types followed.
  void Follow(const std::vector<SyncedSource>& sources) {
    for (const SyncedSource& synced : sources) {
      for (const auto& group : synced.source->GetInputStreamGroups()) {
        const auto feed = std::dynamic_pointer_cast<ExternalCameraFeed>(group);
        if (!feed) continue;
        const int32_t type = feed->GetCamera()->GetCameraDescription().GetCameraType();
        if (mStreams.count(type) != 0) continue;
        const auto streams = feed->GetBlockInputStreams();
        if (streams.empty()) continue;
        names[type] = feed->GetInputStreamGroupAttributes().Get("CameraName").GetString();
        mStreams[type] = streams.front();
        streams.front()->Subscribe(
            "stand-alone-cameras-test",
            [this, type](std::shared_ptr<StreamDataBlock> block) {
              if (StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block)) ++mCounts[type == ZqVideoCamera::Usb];
            },
            BlockInputStream::Direct);
      }
    }
  }
  int Count(int32_t type) const { return mCounts[type == ZqVideoCamera::Usb].load(); }
  void Stop() {
    for (const auto& [type, stream] : mStreams) stream->UnSubscribe("stand-alone-cameras-test");
    mStreams.clear();
  }

  std::map<int32_t, std::string> names;

 private:
  std::map<int32_t, std::shared_ptr<BlockInputStream>> mStreams;
  std::atomic<int> mCounts[2] = {0, 0};
};

// Starts the program as ./run does, without simulator, and runs `checks` with the session's live
// resource on a thread of their own once the application has started; the checks end the run.
void RunTheProgram(const std::function<void(LiveSessionResource&)>& checks) {
  auto module = std::make_unique<NotingMainModule>(SimulatorOptions{false, {}}, std::filesystem::path(ZQ_APP_DATA_DIR));
  NotingMainModule* main = module.get();
  bool checked = false;
  CheckedProduct product(*main, [&] {
    std::shared_ptr<LiveSessionResource> live;
    ZQLCocoaDispatch::dispatchSync([&] {
      const auto session = main->GetSession();
      live = session ? session->GetSessionResource<LiveSessionResource>() : nullptr;
    });
    ASSERT_TRUE(live) << "the session has its live sources";
    checks(*live);
    checked = true;
  });
  const char* argv[] = {"Velmark-Ruvodezu-Camera", nullptr};
  EXPECT_EQ(product.Main(1, argv, std::move(module)), 0);
  EXPECT_TRUE(checked) << "the checks ran once the application had started";
}

TEST(StandAloneCamerasTest, NetworkAndUsbCamerasBecomeLiveSourcesWithTheirPictures) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    // The test runs keep network cameras off; here their announcements come from the stand-in.
    ::unsetenv("ZQ_NETWORK_CAMERAS");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::setenv(name, "", 1);
    const ZqScopedXdgFolders folders;

    // The network camera on the far side: pictures every 20 ms while a client stays.
    std::unique_ptr<ZqMJpegTestServer> camera;
    std::thread([&] {
      network.EnterArraySide();
      camera = std::make_unique<ZqMJpegTestServer>(
          [](ZqMJpegTestServer::Connection& peer) {
            if (!peer.Send(ZqMJpegTestServer::ResponseHeader())) return;
            for (int frame = 0; peer.Send(ZqMJpegTestServer::Part(ZqDemoJpegFrame(frame))); ++frame) {
              if (!peer.Pause(std::chrono::milliseconds(20))) return;
            }
          },
          network.Options().arrayAddresses.front());
    }).join();
    ASSERT_TRUE(camera);
    const auto services = std::make_shared<ZqFakeNetServices>();
    const ZqScopedNetServiceBrowserBackend dnssd(services);
    services->Announce(ZqFakeNetServices::Service(kNetworkCamera, "_rtsp._tcp",
                                                  network.Options().arrayAddresses.front(), camera->Port()));

    // The USB camera, plugged before the start.
    const auto devices = std::make_shared<ZqFakeV4l2CaptureDevices>();
    const ZqScopedV4l2DeviceAccess v4l2(devices);
    // A camera of the accepted models, as its USB ids in sysfs say.
    devices->Plug(ZqV4l2DeviceAccess::Device{
        kUsbNode, kUsbCamera, "usb-0000:00:14.0-2", {V4L2_PIX_FMT_MJPEG}, DeviceVendorAndProductId{0x1DA1, 0xC000}});
    devices->SetFormat(320, 180, 640);
    // The program's library registers both back ends when it loads; the test program links them.
    const ZqScopedVideoCameraBackends backends({ZqNetworkVideoCameraBackend(), ZqUsbVideoCameraBackend()});

    RunTheProgram([&](LiveSessionResource& live) {
      Pictures pictures;
      int fed = 0;
      const bool both = ZqWaitUntil(
          [&] {
            if (fed++ < 2000) devices->Feed(ZqDemoJpegFrame(fed));
            pictures.Follow(live.GetSyncedSources());
            return pictures.Count(ZqVideoCamera::Network) >= 3 && pictures.Count(ZqVideoCamera::Usb) >= 3;
          },
          std::chrono::seconds(60));
      pictures.Stop();
      EXPECT_TRUE(both) << "network camera pictures: " << pictures.Count(ZqVideoCamera::Network)
                        << ", USB camera pictures: " << pictures.Count(ZqVideoCamera::Usb);
      EXPECT_EQ(pictures.names[ZqVideoCamera::Network], kNetworkCamera);
      EXPECT_EQ(pictures.names[ZqVideoCamera::Usb], kUsbCamera);
      EXPECT_FALSE(camera->Requests().empty()) << "the camera was asked for its video over the network";
    });
    camera->Stop();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The pictures that reach each network camera's live source, by camera name.
class PicturesByName {
 public:
  ~PicturesByName() { Stop(); }

  void Follow(const std::vector<SyncedSource>& sources) {
    for (const SyncedSource& synced : sources) {
      for (const auto& group : synced.source->GetInputStreamGroups()) {
        const auto feed = std::dynamic_pointer_cast<ExternalCameraFeed>(group);
        if (!feed) continue;
        const std::string name = feed->GetInputStreamGroupAttributes().Get("CameraName").GetString();
        const auto streams = feed->GetBlockInputStreams();
        std::lock_guard<std::mutex> lock(mMutex);
        if (mStreams.count(name) != 0 || streams.empty()) continue;
        mStreams[name] = streams.front();
        mCounts[name] = 0;
        streams.front()->Subscribe(
            "stand-alone-cameras-test",
            [this, name](std::shared_ptr<StreamDataBlock> block) {
              if (!StreamDataBlock::CastDataBlockTo<VideoDataBlock>(block)) return;
              std::lock_guard<std::mutex> lock(mMutex);
              ++mCounts[name];
            },
            BlockInputStream::Direct);
      }
    }
  }
  int Count(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mCounts.find(name);
    return found == mCounts.end() ? -1 : found->second;
  }
  void Stop() {
    std::map<std::string, std::shared_ptr<BlockInputStream>> streams;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      streams.swap(mStreams);
    }
    for (const auto& [name, stream] : streams) stream->UnSubscribe("stand-alone-cameras-test");
  }

 private:
  std::mutex mMutex;
  std::map<std::string, std::shared_ptr<BlockInputStream>> mStreams;
  std::map<std::string, int> mCounts;
};

double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Network cameras of both vendors, one that sends no picture for 5 s after its first connection
// and one that drops its connection after three pictures: the program waits for the first on
// the same connection and connects to the second again, so that the pictures of all four come
// again, and meanwhile no read spins (the process's processor time stays well below one core).
TEST(StandAloneCamerasTest, NetworkCamerasThatStallOrDropTheirConnectionDeliverPicturesAgainWithoutSpinning) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ::unsetenv("ZQ_NETWORK_CAMERAS");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::setenv(name, "", 1);
    const ZqScopedXdgFolders folders;

    struct Camera {
      std::string name;
      bool axis;
      bool stalls;  // else drops its first connection after three pictures
      std::unique_ptr<ZqMJpegTestServer> server;
    };
    std::vector<Camera> cameras;
    cameras.push_back({"AXIS Q1615 Stalling", true, true, nullptr});
    cameras.push_back({"AXIS Q1615 Dropping", true, false, nullptr});
    cameras.push_back({"Mobotix M16 Stalling", false, true, nullptr});
    cameras.push_back({"Mobotix M16 Dropping", false, false, nullptr});
    const std::string address = network.Options().arrayAddresses.front();
    std::thread([&] {
      network.EnterArraySide();
      for (Camera& camera : cameras) {
        const std::string length = camera.axis ? "Content-Length: " : "Content-length: ";
        auto connections = std::make_shared<std::atomic<int>>(0);
        camera.server = std::make_unique<ZqMJpegTestServer>(
            [stalls = camera.stalls, length, connections](ZqMJpegTestServer::Connection& peer) {
              const bool first = (*connections)++ == 0;
              if (!peer.Send(ZqMJpegTestServer::ResponseHeader())) return;
              if (first && stalls && !peer.Pause(std::chrono::seconds(5))) return;
              for (int frame = 0;; ++frame) {
                if (first && !stalls && frame == 3) return;  // dropped
                if (!peer.Send(ZqMJpegTestServer::Part(ZqDemoJpegFrame(frame),
                                                       ZqMJpegTestServer::HeaderOrder::TypeFirst, length)) ||
                    !peer.Pause(std::chrono::milliseconds(20))) {
                  return;
                }
              }
            },
            address);
      }
    }).join();
    const auto services = std::make_shared<ZqFakeNetServices>();
    const ZqScopedNetServiceBrowserBackend dnssd(services);
    for (const Camera& camera : cameras) {
      services->Announce(camera.axis
                             ? ZqFakeNetServices::Service(camera.name, "_rtsp._tcp", address, camera.server->Port())
                             : ZqFakeNetServices::Service(camera.name, "_http._tcp", address, camera.server->Port(),
                                                          {"vendor=mobotix.com"}));
    }
    const ZqScopedVideoCameraBackends backends({ZqNetworkVideoCameraBackend()});

    RunTheProgram([&](LiveSessionResource& live) {
      PicturesByName pictures;
      const bool allLive = ZqWaitUntil(
          [&] {
            pictures.Follow(live.GetSyncedSources());
            return std::all_of(cameras.begin(), cameras.end(),
                               [&](const Camera& camera) { return pictures.Count(camera.name) >= 0; });
          },
          std::chrono::seconds(30));
      std::string missing;
      for (const Camera& camera : cameras) {
        if (pictures.Count(camera.name) < 0) missing += (missing.empty() ? "" : ", ") + camera.name;
      }
      ASSERT_TRUE(allLive) << "every camera became a live source; not: " << missing;
      const double cpuBefore = ProcessCpuSeconds();
      const auto wallBefore = std::chrono::steady_clock::now();
      // The dropping cameras gave three pictures on their first connection.
      const bool again = ZqWaitUntil(
          [&] {
            return std::all_of(cameras.begin(), cameras.end(), [&](const Camera& camera) {
              return camera.stalls ? pictures.Count(camera.name) >= 3 && camera.server->Connections() >= 1
                                   : pictures.Count(camera.name) >= 6 && camera.server->Connections() >= 2;
            });
          },
          std::chrono::seconds(30));
      const double cpu = ProcessCpuSeconds() - cpuBefore;
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
      for (const Camera& camera : cameras) {
        EXPECT_TRUE(again) << camera.name << ": " << pictures.Count(camera.name) << " pictures over "
                           << camera.server->Connections() << " connections";
        EXPECT_EQ(camera.server->Connections(), camera.stalls ? 1 : 2)
            << camera.name << (camera.stalls ? " waited on its connection" : " was connected to once more");
      }
      EXPECT_LT(cpu, 0.3 * wall) << cpu << " s of processor time in " << wall << " s";
      pictures.Stop();
    });
    for (Camera& camera : cameras) camera.server->Stop();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace stand_alone_cameras_test
