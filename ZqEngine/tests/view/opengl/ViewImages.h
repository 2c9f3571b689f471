#pragma once

// The images the views load by name, written by scripts/make-view-images.py, copied into a folder
// of the test's own and registered as the application's images while the object lives. The
// script draws them once in a build for each version of it (ZqTestCache).
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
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
    const std::filesystem::path script = zqtest::ScriptsFolder() / "make-view-images.py";
    const auto draw = [](const std::filesystem::path& into) {
      return zqtest::RunSetUpScript("make-view-images.py", "--output " + zqtest::Quoted(into.string()), into);
    };
    const std::optional<std::filesystem::path> cached =
        ZqTestCache::Entry("view-images-" + ZqTestCache::Hash(ZqTestCache::FileText(script)), draw);
    mAvailable = cached ? ZqTestCache::CopyInto(*cached, mFolder.Path()) : draw(mFolder.Path());
    if (mAvailable) {
      mRegistration = std::make_unique<ZqImageUtil::ScopedImageFolder>(mFolder.Path());
    } else {
      mReason = zqtest::LastSetUpFailure();
    }
  }
  // False when the script failed or drew nothing (require the images with ZQ_REQUIRE_VIEW_IMAGES);
  // Reason() says how.
  bool Available() const { return mAvailable; }
  const std::string& Reason() const { return mReason; }
  const ZqTestTempFolder& Folder() const { return mFolder; }

 private:
  ZqTestTempFolder mFolder;
  bool mAvailable = false;
  std::string mReason;
  std::unique_ptr<ZqImageUtil::ScopedImageFolder> mRegistration;
};

}  // namespace view_test

#define ZQ_REQUIRE_VIEW_IMAGES(images) \
  ZQ_REQUIRE_PROVIDED((images).Available(), "scripts/make-view-images.py did not draw the view images")
