#include <core/session/PlottingResource.h>

#include "SessionTestSupport.h"

#include "support/ZqErrorText.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace plotting_resource_test {

using session_test::FakeSelectableSource;

namespace {

constexpr const char* kLive = "com.brellix.session.LiveSessionResource";

class PlottingResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signalPath = std::make_shared<SignalPathSessionResource>(&rig.engine);
    camera = session_test::SourceWithGroupOfType("camera", "ExternalVideoFeed");
    live =
        std::make_shared<FakeSelectableSource>(kLive, StreamDataSynchronizer::Create({rig.fixture.rig.source, camera}));
    signalPath->AddResource(live);
    plotting = std::make_shared<PlottingResource>(rig.audioEngine);
    session.AddSessionResource(live);
    session.AddSessionResource(signalPath);
    session.AddSessionResource(plotting);
  }
  void TearDown() override { session.Stop(); }
  void Select(const std::string& identifier) {
    signalPath->HandleCommand("SetResource",
                              ZqKeyValueList{{"resource", kLive}, {"streamGroupSourceIdentifier", identifier}});
  }

  session_test::SignalPathRig rig;
  Session session;
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<FakeStreamGroupSource> camera;
  std::shared_ptr<FakeSelectableSource> live;
  std::shared_ptr<PlottingResource> plotting;
};

TEST_F(PlottingResourceTest, KeepsTheVisualisationOnTheSelectedArraySource) {
  const std::shared_ptr<ZqSoundVisualization> visualization = plotting->GetSoundVisualization();
  ASSERT_NE(visualization, nullptr);
  session.Start();
  EXPECT_FALSE(visualization->IsSetup());

  struct Step {
    const char* what;
    std::string identifier;  // "SourceNone" deselects
    bool setUp;
  };
  const Step steps[] = {
      {"the array", "rig", true},           {"the same array again", "rig", true}, {"a camera alone", "camera", false},
      {"the array once more", "rig", true}, {"nothing", "SourceNone", false},
  };
  for (const Step& step : steps) {
    if (step.identifier == "SourceNone") {
      signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", "SourceNone"}});
    } else {
      Select(step.identifier);
    }
    EXPECT_EQ(visualization->IsSetup(), step.setUp) << step.what;
    if (step.setUp) {
      EXPECT_EQ(visualization->GetSelectedStreamGroupSource(), rig.fixture.rig.source) << step.what;
    }
  }
  Select("rig");
  session.Stop();
  EXPECT_FALSE(visualization->IsSetup()) << "the session's end tears it down";
  EXPECT_EQ(plotting->GetSoundVisualization(), visualization) << "one object for the resource's life";
  Select("rig");
  EXPECT_FALSE(visualization->IsSetup()) << "it no longer follows the selection";
}

TEST_F(PlottingResourceTest, TakesNoCommandsAndNeedsTheSessionsSignalPath) {
  EXPECT_EQ(plotting->GetId(), "com.brellix.session.PlottingSessionResource");
  EXPECT_EQ(ZqThrownText([&] { plotting->HandleCommand("SetResource", ZqKeyValueList()); }),
            "invalid_argument: Unknown command: SetResource");
  Session alone;
  const auto lonely = std::make_shared<PlottingResource>(rig.audioEngine);
  alone.AddSessionResource(lonely);
  EXPECT_EQ(ZqThrownText([&] { alone.Start(); }),
            "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.SignalPathSessionResource");
  // Found under its key, which its class name does not give.
  EXPECT_EQ(session.GetSessionResource<PlottingResource>(), plotting);
}

}  // namespace

}  // namespace plotting_resource_test
