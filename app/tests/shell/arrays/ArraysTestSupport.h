#pragma once

// Fixtures of the arrays' views' tests: one QApplication on Qt's offscreen platform with a fixed
// font, the pictures of scripts/make-array-images.py drawn once into a temporary folder, and
// array configurations with rectangular outlines and a front avatar.
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"

#include <core/array/ArrayConfiguration.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/image/ZqAvatar.h>
#include <zqf/value/ZqKeyValueList.h>

#include <QApplication>
#include <QFont>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace arrays_test {

// The run of the real-window test on its own Xvfb display.
inline bool InRealWindow() {
  const char* value = std::getenv("ZQ_ARRAYS_REAL_WINDOW");
  return value != nullptr && std::string(value) == "1";
}

inline QApplication& Application() {
  static QApplication* application = [] {
    ::setenv("QT_QPA_PLATFORM", InRealWindow() ? "xcb" : "offscreen", 1);
    static int argc = 1;
    static char name[] = "arrays-test";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    QFont font("DejaVu Sans");
    font.setPointSizeF(13);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
    return made;
  }();
  return *application;
}

// The folder the image script drew into, or empty when it could not run. The pictures are drawn
// once per build into its test cache (the script's text names them).
inline std::filesystem::path Pictures() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path script = zqtest::ScriptsFolder() / "make-array-images.py";
    const std::optional<std::filesystem::path> entry = ZqTestCache::Entry(
        "array-pictures-" + ZqTestCache::Hash(ZqTestCache::FileText(script)), [](const std::filesystem::path& into) {
          return zqtest::RunSetUpScript("make-array-images.py", "--output " + zqtest::Quoted(into.string()), into);
        });
    return entry.value_or(std::filesystem::path());
  }();
  return folder;
}

// A configuration whose outline is the rectangle (metres, lower left corner and size) and whose
// avatar is the script's generic array picture when the script ran.
inline std::shared_ptr<const ArrayConfiguration> RectangularArray(float x, float y, float width, float height) {
  ArrayDescription description;
  description.SetElementCount(1);
  description.SetGood(true);
  description.InitiateElement(0, ArrayDescription::MicrophoneName("M0"), 0, 0, 0, {});
  ArrayDescription::Component camera;
  camera.name = "Camera";
  camera.type = ArrayDescription::Component::Camera;
  description.AddComponent(camera);
  description.SetupArrayOutline(ZqKeyValueList{
      {"outline",
       ZqKeyValueList{{"rectangle", ZqKeyValueList{{"point", ZqKeyValueList{{"x", x}, {"y", y}}},
                                                   {"size", ZqKeyValueList{{"width", width}, {"height", height}}}}}}}});
  if (!Pictures().empty()) {
    description.AddAvatar(std::make_shared<ZqAvatar>(
        ZqAvatar::Png, ZqAvatar::Front, (Pictures() / "ArrayAvatars_gfx" / "GenericArray-front-256x256.png").string(),
        ZqSize2<int>(256, 256)));
  }
  return std::make_shared<const ArrayConfiguration>(description, 44100.0, 1024);
}

// An array stream group with that serial, a square outline of side 0.4 m and the avatar.
inline std::shared_ptr<FakeArrayStreamGroup> ArrayOf(const std::string& serial, size_t index) {
  auto group = std::make_shared<FakeArrayStreamGroup>(serial, RectangularArray(-0.2f, -0.2f, 0.4f, 0.4f));
  group->SetGroupIndex(index);
  group->AddStream("ArrayAudio");
  return group;
}

// A source of the arrays placed by the elements (the first element's serial first).
inline std::shared_ptr<FakeStreamGroupSource> SourceOf(const std::vector<FakeElement>& elements) {
  auto source = std::make_shared<FakeStreamGroupSource>("arrays");
  for (size_t i = 0; i < elements.size(); ++i) {
    source->AddInputStreamGroup(ArrayOf(elements[i].serial, i));
  }
  source->SetArrayGroup(MakeArrayGroup(elements));
  return source;
}

}  // namespace arrays_test
