/*
 * Drives a details pane for recorded files through a session whose file resource plays fake
 * sources, then reads back its labels and what its array browser selected. The fixture links one
 * session, one file resource and one pane; a test hands sources to Play, which installs them as a
 * synchronizer, and then calls setSession, which makes the pane read them. Play therefore has to
 * come before setSession. Changes the pane asks for are seen through the recording delegate and a
 * counter raised by the no-source callback.
 */
#include <shell/arrays/ZQLFileDetailsPane.h>

#include <shell/arrays/ZQLArrayBrowserView.h>

#include "ArraysTestSupport.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zqlfile_details_pane_test {

namespace {

// A recording's source: its attributes carry the version of the product that recorded it.
class RecordedSource : public FakeStreamGroupSource {
 public:
  explicit RecordedSource(std::string identifier) : FakeStreamGroupSource(std::move(identifier)) {}
  ZqKeyValueList GetStreamGroupSourceAttributes() const override {
    return ZqKeyValueList{{"Type", std::string("File")}, {"ProductVersion", std::string("4.2.7-rc1")}};
  }
};

// The firmware text carries a suffix on purpose: the pane's summary cuts "2.3.1-beta" down to
// "2.3.1".
std::shared_ptr<FakeInputStreamGroup> Array() {
  return std::make_shared<FakeInputStreamGroup>(ZqKeyValueList{{"Type", std::string("MicrophoneArray")},
                                                               {"ArraySerial", std::string("1234")},
                                                               {"ArraySampleRate", std::string("51200")},
                                                               {"ArrayFirmwareVersion", std::string("2.3.1-beta")}});
}

// The group has no firmware attribute, so the version in its summary line can come only from the
// source: "4.2.7-rc1" there is shown as "4.2.7". The rate sits on the audio stream rather than on
// the group, and without that stream the line has no rate part.
std::shared_ptr<FakeInputStreamGroup> Recorder(bool withRate) {
  auto recorder = std::make_shared<FakeInputStreamGroup>(
      ZqKeyValueList{{"Type", std::string("OmniAudio")}, {"SerialNumber", static_cast<long long>(77)}});
  recorder->AddStream("GeoPosition");
  if (withRate) recorder->AddStream("Audio", ZqKeyValueList{{"SampleRate", 44100.0}});
  return recorder;
}

// Keeps the selected groups in order, null ones included, so that a test can tell a cleared
// browser from one that was not told anything.
struct Delegate : ZQLArrayBrowserDataDelegate {
  void setSelectedArrayGroup(std::shared_ptr<const ArrayGroup> group, std::shared_ptr<StreamGroupSource>) override {
    selected.push_back(group);
  }
  void setPreviewedArrayGroup(std::shared_ptr<const ArrayGroup>) override {}
  std::vector<std::shared_ptr<const ArrayGroup>> selected;
};

class ZQLFileDetailsPaneTest : public ::testing::Test {
 protected:
  ZQLFileDetailsPaneTest() {
    // The application has to exist before the pane, because Qt widgets cannot be made without one.
    // That is why the pane is a pointer filled in here and not a plain member.
    arrays_test::Application();
    session->AddSessionResource(file);
    ZQLFileDetailsPane::Services services;
    // Reads the member when the pane asks, not when the services are built.
    services.fileName = [this] { return name; };
    services.selectNoSource = [this] { ++noSourceSelections; };
    pane = std::make_unique<ZQLFileDetailsPane>(services);
    pane->arrayBrowserView()->setDataDelegate(&delegate);
  }
  // Takes the synchronizer, and the sources it was created with, off the file before the members
  // are destroyed.
  ~ZQLFileDetailsPaneTest() override { file->SetStreamDataSynchronizer(nullptr); }

  void Play(std::vector<std::shared_ptr<StreamGroupSource>> sources) {
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create(std::move(sources)));
  }

  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  // Contains a percent sign and "%s", so a pane that used the name as a format string would show
  // something else.
  std::string name = "100% loud %s.zql";
  int noSourceSelections = 0;
  Delegate delegate;
  std::unique_ptr<ZQLFileDetailsPane> pane;
};

// The first source gives two lines, since the thermometer group adds none; an empty line then
// parts it from the second source, whose one line is the camera's short name. No line break
// follows the last line.
TEST_F(ZQLFileDetailsPaneTest, SummarisesEverySyncedSourceApartByOneEmptyLine) {
  auto first = std::make_shared<RecordedSource>("first");
  first->AddInputStreamGroup(Array());
  first->AddInputStreamGroup(Recorder(true));
  first->AddInputStreamGroup(std::make_shared<FakeInputStreamGroup>(GroupOfType("Thermometer")));
  first->SetArrayGroup(MakeArrayGroup({{"1234"}}));
  auto camera = std::make_shared<FakeVideoStreamGroup>("side");
  auto second = std::make_shared<RecordedSource>("second");
  second->AddInputStreamGroup(camera);
  Play({first, second});
  pane->setSession(session, nullptr);
  EXPECT_EQ(pane->detailsField()->text().toStdString(),
            "1234 @ 51200Hz, fw 2.3.1\nMWZ-77 @ 44100Hz, fw 4.2.7\n\n" + camera->GetShortName());
  // Shown as it is, format characters and all.
  EXPECT_EQ(pane->fileName()->text().toStdString(), name);
  EXPECT_EQ(pane->fileName()->toolTip().toStdString(), name);
  // One selection for two sources: the second source does not lead to another call.
  ASSERT_EQ(delegate.selected.size(), 1u);
  EXPECT_EQ(delegate.selected[0], first->GetArrayGroup()) << "the first source's array group";
}

TEST_F(ZQLFileDetailsPaneTest, RecorderWithoutRateGoesStraightToItsVersion) {
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<StreamGroupSource>> sources;
    std::string text;
  };
  auto recorder = std::make_shared<RecordedSource>("recorder");
  recorder->AddInputStreamGroup(Recorder(false));
  auto empty = std::make_shared<RecordedSource>("empty");
  const std::vector<Case> cases = {
      {"a recorder without rate", {recorder}, "MWZ-77, fw 4.2.7"},
      {"a source without groups first", {empty, recorder}, "MWZ-77, fw 4.2.7"},
      {"no source", {}, ""},
  };
  // The same pane is used for all cases without clearing it in between, so setSession has to
  // replace the earlier text. The last case shows this: with no sources the field goes from
  // "MWZ-77, fw 4.2.7" to empty.
  for (const Case& c : cases) {
    Play(c.sources);
    pane->setSession(session, nullptr);
    EXPECT_EQ(pane->detailsField()->text().toStdString(), c.text) << c.what;
  }
}

TEST_F(ZQLFileDetailsPaneTest, ClosingForgetsTheFileAndLeavesIt) {
  auto first = std::make_shared<RecordedSource>("first");
  first->AddInputStreamGroup(Array());
  Play({first});
  pane->setSession(session, nullptr);
  // Makes sure there was a text to forget, as the checks after the click would also hold for a
  // pane that never filled.
  ASSERT_FALSE(pane->detailsField()->text().isEmpty());
  pane->closeButton()->click();
  EXPECT_EQ(noSourceSelections, 1);
  EXPECT_TRUE(pane->detailsField()->text().isEmpty());
  EXPECT_TRUE(pane->fileName()->text().isEmpty());
  EXPECT_TRUE(pane->fileName()->toolTip().isEmpty());
  EXPECT_EQ(delegate.selected.back(), nullptr) << "the array browser is cleared";
  // Again on an empty pane: only the texts and the browser.
  pane->controller().clearSession();
  EXPECT_TRUE(pane->detailsField()->text().isEmpty());
}

// The session here is a fresh one without the file resource that the fixture adds to its own, and
// setSession reports that by throwing.
TEST_F(ZQLFileDetailsPaneTest, SessionWithoutFileResourceEndsTheSetUp) {
  EXPECT_THROW(pane->setSession(std::make_shared<Session>(), nullptr), std::invalid_argument);
}

TEST(ZQLFileDetailsPaneNamingTest, NamesArraysAsTheLiveDetails) {
  const ZqKeyValueList attributes{{"ArraySerial", std::string("S1")},
                                  {"ArrayPartNumber", std::string("QRY-710")},
                                  {"ArraySampleRate", std::string("48000")},
                                  {"ArrayFirmwareVersion", std::string("1.2.3-rc")}};
  // The description keeps the whole firmware text, "1.2.3-rc", while the summary in the
  // detailsField cuts such a suffix off.
  EXPECT_EQ(ZQLFileDetailsPane::arrayDescription(attributes),
            std::make_pair(std::string("Vantrel QRY-710"), std::string("S1 @ 48000Hz, fw 1.2.3-rc")));
}

}  // namespace

}  // namespace zqlfile_details_pane_test
