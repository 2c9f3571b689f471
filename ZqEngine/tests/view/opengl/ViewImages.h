#pragma once

// The images the views load by name, written by scripts/make-view-images.py, copied into a folder
// of the test's own and registered as the application's images while the object lives. The
// script draws them once in a build for each version of it (ZqTestCache).
#include "support/ZqTestCache.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/view/image/ZqImageUtil.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace view_test {

class ViewImages {
 public:
  ViewImages() {
    const std::string script = std::string(ZQ_SOURCE_DIR) + "/scripts/make-view-images.py";
    const auto draw = [&](const std::filesystem::path& into) {
      const zqtest::CommandResult result =
          zqtest::Run("/usr/bin/python3 " + zqtest::Quoted(script) + " --output " + zqtest::Quoted(into.string()));
      mOutput = result.output;
      return result.exitCode == 0;
    };
    const std::optional<std::filesystem::path> cached =
        ZqTestCache::Entry("view-images-" + ZqTestCache::Hash(ZqTestCache::FileText(script)), draw);
    mAvailable = cached ? ZqTestCache::CopyInto(*cached, mFolder.Path()) : draw(mFolder.Path());
    if (mAvailable) {
      mRegistration = std::make_unique<ZqImageUtil::ScopedImageFolder>(mFolder.Path());
    }
  }
  // False when the script could not run (python3-pil missing); Reason() says why.
  bool Available() const { return mAvailable; }
  const std::string& Reason() const { return mOutput; }
  const ZqTestTempFolder& Folder() const { return mFolder; }

 private:
  ZqTestTempFolder mFolder;
  bool mAvailable = false;
  std::string mOutput;
  std::unique_ptr<ZqImageUtil::ScopedImageFolder> mRegistration;
};

}  // namespace view_test

#define ZQ_REQUIRE_VIEW_IMAGES(images)                                                           \
  do {                                                                                           \
    if (!(images).Available()) GTEST_SKIP() << "view images not written: " << (images).Reason(); \
  } while (0)
