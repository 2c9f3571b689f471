#pragma once

// The images the views load by name, written for a test by scripts/make-view-images.py into a
// folder of its own and registered as the application's images while the object lives.
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <core/view/image/ZqImageUtil.h>

#include <memory>
#include <string>

namespace view_test {

class ViewImages {
 public:
  ViewImages() {
    const zqtest::CommandResult result =
        zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR + "/scripts/make-view-images.py --output " +
                    zqtest::Quoted(mFolder.Path().string()));
    mAvailable = result.exitCode == 0;
    mOutput = result.output;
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
