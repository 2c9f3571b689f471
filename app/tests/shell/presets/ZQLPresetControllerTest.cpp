/*
 * Saves and loads presets through the controller, against a window made of plain fields and a real
 * session. Callbacks join the fields to the controller, so a test prepares a window, writes a
 * preset file by saving or by hand, loads it, and compares fields, session values and alerts.
 * Loading applies the environment and map states before the camera state, and the two segments
 * after it. A part that fails ends the load with one alert, and what was applied before it stays.
 */
#include <shell/presetfile/VelPreset.h>
#include <shell/presets/ZQLPresetController.h>

#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/UserEnvironment.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zqlpreset_controller_test {

namespace {

constexpr const char* kFrequencyState = "ZqSoundVisualizationFrequencyAndWeightingState";

// Builds one video source. The optional key goes in between rotation and grayScale, so the order
// of the other keys is the same with and without it.
ZqKeyValueList SourceList(float zoom, bool withAutorotate) {
  ZqKeyValueList source{{"uniqueIdentifier", ZqValue("camera-1")},
                        {"streamGroupIndex", ZqValue(1)},
                        {"streamIndex", ZqValue(2)},
                        {"pan", ZqValue(ZqKeyValueList{{"x", ZqValue(0.25)}, {"y", ZqValue(-0.5)}})},
                        {"zoom", ZqValue(zoom)},
                        {"rotation", ZqValue(90.0)}};
  if (withAutorotate) source.Add({"autorotate", ZqValue(true)});
  source.Add({"grayScale", ZqValue(true)});
  source.Add({"videoProjectionPresentation", ZqValue(1)});
  return source;
}

// Wraps a single source in a layout state. The state is const, so windows and tests can share it
// and compare it without one changing the other's.
std::shared_ptr<const ZqVideoLayoutState> CameraState(float zoom, bool withAutorotate = true,
                                                      const char* layout = "VideoLayout_Grid_2x2") {
  return std::make_shared<const ZqVideoLayoutState>(
      ZqKeyValueList{{"videoLayout", ZqValue(layout)},
                     {"videoSources", ZqValue(ZqValueList{ZqValue(SourceList(zoom, withAutorotate))})}});
}

// A session with the environment and the sound map, and views that keep what they are given.
// The environment's stored values are the window's own: no test reads what another stored.
struct Window {
  // Declared first, so the folders are in place before the session and its environment are built,
  // and go away after them.
  ZqScopedXdgFolders folders;
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<const ZqVideoLayoutState> camera = CameraState(1.0f);
  int viewMode = 0;
  int bandFilter = -1;
  std::vector<std::string> alerts;

  // Both resources must be in the session before Environment() or Map() is used, since those
  // dereference the lookup's result without a check.
  Window() {
    session->AddSessionResource(std::make_shared<UserEnvironment>(nullptr));
    session->AddSessionResource(std::make_shared<PlottingResource>(nullptr));
  }
  // Makes a fresh controller on each call, so nothing carries over between a save and a load
  // except the window and the file. The callbacks capture this window's address: a controller must
  // not outlive it, and the window must stay where it is.
  ZQLPresetController Controller() {
    ZQLPresetController::Views views;
    views.session = [this] { return session; };
    views.cameraState = [this] { return camera; };
    views.setCameraState = [this](std::shared_ptr<const ZqVideoLayoutState> state) { camera = std::move(state); };
    views.viewMode = [this] { return viewMode; };
    views.setViewMode = [this](int segment) { viewMode = segment; };
    views.bandFilter = [this] { return bandFilter; };
    views.setBandFilter = [this](int segment) { bandFilter = segment; };
    // Joins both alert texts into one string, so a test can compare the number of alerts and their
    // wording in one step.
    views.alert = [this](const std::string& message, const std::string& text) {
      alerts.push_back(message + " / " + text);
    };
    return ZQLPresetController(views);
  }
  UserEnvironment& Environment() { return *session->GetSessionResource<UserEnvironment>(); }
  ZqSoundVisualization& Map() { return *session->GetSessionResource<PlottingResource>()->GetSoundVisualization(); }
  // Reads the current state as a list, replaces the weighting alone and builds a new state from
  // it, so the state's other values are kept.
  void SetWeighting(int weighting) {
    ZqKeyValueList list = Map().GetState(kFrequencyState)->AsList();
    list.AddOrOverwrite({"soundWeighting", ZqValue(weighting)});
    Map().SetStates({ZqSoundVisualizationFrequencyAndWeightingState::CreateState(list)});
  }
  long long Weighting() { return Map().GetState(kFrequencyState)->AsList().Get("soundWeighting").ConvertToInt(); }
};

// Gives the text as the alert callback stores it, message and explanation joined by " / ", with
// the reason in brackets at the end.
std::string Unsupported(const std::string& reason) {
  return std::string(ZQLPresetController::kUnsupportedMessage) +
         " / The preset is on an unknown format. Please make a new one to use it. (" + reason + ")";
}

}  // namespace

TEST(ZQLPresetControllerTest, RoundTripsEveryPart) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "scene.velpreset").string();
  Window window;
  // The three values differ from those a fresh window saves (20, 4 and false), so a value that is
  // not restored shows up.
  window.Environment().SetEnvironmentValue("OutsideTemperatureDuringRecording", ZqValue(31.5));
  window.Environment().SetEnvironmentValue("TargetDistanceFromArray", ZqValue(7.25));
  window.Environment().SetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(true));
  window.SetWeighting(2);
  window.camera = CameraState(2.5f);
  window.viewMode = 2;
  window.bandFilter = 0;
  // Collected after the weighting is set, so these states hold the 2. Taken earlier, they would be
  // compared with the wrong weighting.
  std::vector<std::shared_ptr<const ZqSceneState>> mapStates;
  for (const std::string& type : window.Map().GetStateTypes()) mapStates.push_back(window.Map().GetState(type));
  ASSERT_EQ(mapStates.size(), 3u);
  // Confirms that the source window really took the weighting; otherwise the check after loading
  // could fail for a reason unrelated to presets.
  ASSERT_EQ(window.Weighting(), 2);
  ASSERT_TRUE(window.Controller().savePresetUrl(path));

  // A second window with its own session, so the values found after loading come from the file and
  // not from the window that saved it.
  Window other;
  other.Controller().loadPresetUrl(path);
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(other.alerts.empty()) << other.alerts.front();
  EXPECT_EQ(other.Environment().GetEnvironmentValue("OutsideTemperatureDuringRecording").ConvertToDouble(), 31.5);
  EXPECT_EQ(other.Environment().GetEnvironmentValue("TargetDistanceFromArray").ConvertToDouble(), 7.25);
  EXPECT_TRUE(other.Environment().GetEnvironmentValue("TargetDistanceIsUsedForDelayingVideoFrame").ConvertToBoolean());
  for (const auto& state : mapStates) {
    EXPECT_TRUE(other.Map().GetState(state->GetStateType())->IsEqual(state)) << state->GetStateType();
  }
  EXPECT_EQ(other.Weighting(), 2);
  // Compared by content, since loading builds a new state object. The zoom of 2.5 tells it from
  // the initial state, which has 1.0.
  EXPECT_TRUE(other.camera->IsEqual(window.camera));
  EXPECT_EQ(other.viewMode, 2);
  EXPECT_EQ(other.bandFilter, 0);
}

TEST(ZQLPresetControllerTest, SavedPresetIsCompactJsonThatJqReadsInOrder) {
  ZQ_REQUIRE_TOOL("jq");
  ZqTestTempFolder folder;
  const std::string path = (folder / "scene.velpreset").string();
  Window window;
  ASSERT_TRUE(window.Controller().savePresetUrl(path));
  const std::string text = ZqTestTempFolder::ReadFile(path);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Together with the search for line breaks this rules out indented output. It also relies on no
  // stored text in this preset containing a colon followed by a blank.
  EXPECT_EQ(text.find(": "), std::string::npos);
  const auto quoted = zqtest::Quoted(path);
  // keys_unsorted gives the keys in file order, where jq's plain keys would sort them and hide a
  // change of order.
  EXPECT_EQ(zqtest::Run("jq -c keys_unsorted " + quoted).output, "[\"product\",\"version\",\"data\"]\n");
  EXPECT_EQ(zqtest::Run("jq -r '.product, .version' " + quoted).output, "Ruvodezu Camera\n2.0\n");
  EXPECT_EQ(zqtest::Run("jq -c '.data | keys_unsorted' " + quoted).output,
            "[\"userEnvironmentState\",\"plotterStates\",\"cameraState\",\"fftMode\",\"eqEnabled\"]\n");
  // An untouched window still writes all three environment values, so a loaded preset sets them
  // even if they were never changed.
  EXPECT_EQ(zqtest::Run("jq -c '.data.userEnvironmentState' " + quoted).output,
            "{\"OutsideTemperatureDuringRecording\":20,\"TargetDistanceFromArray\":4,"
            "\"TargetDistanceIsUsedForDelayingVideoFrame\":false}\n");
  EXPECT_EQ(zqtest::Run("jq -c '.data.plotterStates | keys_unsorted' " + quoted).output,
            "[\"ZqSoundVisualizationDynamicAndViewState\",\"ZqSoundVisualizationFrequencyAndWeightingState\","
            "\"ZqSoundVisualizationPlotterState\"]\n");
  // The band filter's -1 is written like any other segment, not left out, so loading the preset
  // can bring that setting back.
  EXPECT_EQ(zqtest::Run("jq -c '[.data.fftMode, .data.eqEnabled, .data.cameraState.videoLayout]' " + quoted).output,
            "[0,-1,\"VideoLayout_Grid_2x2\"]\n");
}

TEST(ZQLPresetControllerTest, RefusesOtherProductsAndVersions) {
  struct Case {
    const char* product;
    const char* version;
    std::string reason;
  };
  // Each case has one wrong envelope key and one right one, so the reason shows which check
  // refused the file.
  const std::vector<Case> cases = {
      {"Other Camera", "2.0", "ZqKeyValueList ZqPreset::LoadPreset(std::string) product keys does not match"},
      {"Ruvodezu Camera", "1.0", "ZqKeyValueList ZqPreset::LoadPreset(std::string) version keys does not match"},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder folder;
    const std::string path = (folder / "x.velpreset").string();
    // Uses the general preset class because it takes product and version as arguments. The data
    // itself is valid, so the envelope alone can cause the refusal.
    ZqPreset(c.product, c.version).StorePreset(ZqKeyValueList{{"fftMode", ZqValue(1)}}, path);
    Window window;
    window.Controller().loadPresetUrl(path);
    EXPECT_EQ(window.alerts, std::vector<std::string>{Unsupported(c.reason)}) << c.product << " " << c.version;
    // The file holds fftMode 1. A view mode still at 0 shows that the envelope is checked before
    // any data is applied.
    EXPECT_EQ(window.viewMode, 0);
  }
}

TEST(ZQLPresetControllerTest, EmptyDataChangesNothing) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "x.velpreset").string();
  VelPreset().StorePreset(ZqKeyValueList{}, path);
  Window window;
  const auto camera = window.camera;
  window.Controller().loadPresetUrl(path);
  EXPECT_TRUE(window.alerts.empty());
  // Compares the pointers, not the contents: even replacing the camera state by an equal one would
  // fail here.
  EXPECT_EQ(window.camera, camera);
  EXPECT_EQ(window.viewMode, 0);
  EXPECT_EQ(window.bandFilter, -1);
}

// Fixes the order of loading and the lack of a rollback: environment and weighting from the file
// stay applied although the camera state after them is refused.
TEST(ZQLPresetControllerTest, UnknownLayoutAppliesWhatComesBeforeIt) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "x.velpreset").string();
  Window source;
  source.SetWeighting(4);
  ZqKeyValueList data = source.Controller().CollectPreset();
  // Changes the nested list in place through the returned reference. The camera list below is a
  // copy instead, so it has to be written back into data.
  data.Get("userEnvironmentState").GetKeyValueList().AddOrOverwrite({"TargetDistanceFromArray", ZqValue(9.0)});
  ZqKeyValueList camera = data.Get("cameraState").GetKeyValueList();
  camera.AddOrOverwrite({"videoLayout", ZqValue("VideoLayout_7x7")});
  data.AddOrOverwrite({"cameraState", camera});
  // Both segments differ from a new window's 0 and -1, so the checks at the end would notice if
  // they were applied despite the failed camera state.
  data.AddOrOverwrite({"fftMode", ZqValue(1)});
  data.AddOrOverwrite({"eqEnabled", ZqValue(0)});
  VelPreset().StorePreset(data, path);

  Window window;
  window.Controller().loadPresetUrl(path);
  EXPECT_EQ(window.Environment().GetEnvironmentValue("TargetDistanceFromArray").ConvertToDouble(), 9.0);
  EXPECT_EQ(window.Weighting(), 4);
  EXPECT_EQ(window.alerts, std::vector<std::string>{Unsupported(
                               "VideoLayoutType ZqVideoLayoutState::LayoutTypeFromString(const std::string &) const "
                               "Unknown layout type string: VideoLayout_7x7")});
  EXPECT_EQ(window.viewMode, 0);
  EXPECT_EQ(window.bandFilter, -1);
}

TEST(ZQLPresetControllerTest, MalformedPartsAreRefused) {
  struct Case {
    const char* name;
    ZqKeyValueList data;
  };
  // Each case breaks a single part and leaves the others out, so the alert can come from that part
  // alone. The environment case gives two of the three required values.
  const std::vector<Case> cases = {
      {"environment without distance",
       ZqKeyValueList{{"userEnvironmentState",
                       ZqValue(ZqKeyValueList{{"OutsideTemperatureDuringRecording", ZqValue(1.0)},
                                              {"TargetDistanceIsUsedForDelayingVideoFrame", ZqValue(false)}})}}},
      {"unknown state type",
       ZqKeyValueList{{"plotterStates", ZqValue(ZqKeyValueList{{"NoSuchState", ZqValue(ZqKeyValueList{})}})}}},
      {"text view mode", ZqKeyValueList{{"fftMode", ZqValue("octave")}}},
      {"text band filter", ZqKeyValueList{{"eqEnabled", ZqValue("on")}}},
      {"camera state of the wrong kind", ZqKeyValueList{{"cameraState", ZqValue(3)}}},
  };
  for (const Case& c : cases) {
    ZqTestTempFolder folder;
    const std::string path = (folder / "x.velpreset").string();
    VelPreset().StorePreset(c.data, path);
    Window window;
    window.Controller().loadPresetUrl(path);
    // An assertion, not an expectation, because the next line reads the first alert and must not
    // run on an empty list.
    ASSERT_EQ(window.alerts.size(), 1u) << c.name;
    // Unsupported("") ends in "()". Dropping the last character leaves an open bracket at the end,
    // so the common text is compared and any reason may follow.
    EXPECT_EQ(window.alerts[0].rfind(Unsupported("").substr(0, Unsupported("").size() - 1), 0), 0u) << c.name;
  }
}

TEST(ZQLPresetControllerTest, SourceWithoutAutorotateLoadsWithoutIt) {
  ZqTestTempFolder folder;
  const std::string path = (folder / "x.velpreset").string();
  VelPreset().StorePreset(ZqKeyValueList{{"cameraState", ZqValue(CameraState(1.5f, false)->AsList())}}, path);
  Window window;
  window.Controller().loadPresetUrl(path);
  ASSERT_TRUE(window.alerts.empty());
  ASSERT_EQ(window.camera->GetVideoSources().size(), 1u);
  // The window starts with a source that has autorotate on, so false shows that a missing key
  // means off and does not keep the earlier value. The zoom of 1.5 confirms that the file's source
  // was loaded.
  EXPECT_FALSE(window.camera->GetVideoSources()[0].autorotate);
  EXPECT_FLOAT_EQ(window.camera->GetVideoSources()[0].zoom, 1.5f);
}

// A preset that cannot be written is shown to the user, not only logged.
TEST(ZQLPresetControllerTest, UnwritablePresetIsShown) {
  ZqTestTempFolder folder;
  // The folder in the middle of the path is not created, so the file cannot be opened for writing.
  const std::string path = (folder / "missing" / "x.velpreset").string();
  Window window;
  EXPECT_FALSE(window.Controller().savePresetUrl(path));
  ASSERT_EQ(window.alerts.size(), 1u);
  // Compares up to the colon after the path; the cause that follows may vary with the system.
  EXPECT_EQ(window.alerts[0].rfind(std::string(ZQLPresetController::kNotStoredMessage) + " / " + path + ": ", 0), 0u)
      << window.alerts[0];
  // A failed save must not leave behind a folder it made on the way.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

}  // namespace zqlpreset_controller_test
