#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>

#include <gtest/gtest.h>

#include "../stream/block/SeekableTestFakes.h"
#include "support/ZqErrorText.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// A resource of another class stored under the file resource's key.
class ImpostorResource : public SessionResource {
 public:
  std::string GetId() const override { return FileSessionResource::kResourceKey; }
};

TEST(SessionTest, FindsResourcesByTheirClassKey) {
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<SessionResource>> resources;
    std::string thrown;  // of looking up the file resource
    bool found;
  };
  const auto file = std::make_shared<FileSessionResource>();
  const std::vector<Case> cases = {
      {"empty session",
       {},
       "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.FileSessionResource",
       false},
      {"stored", {file}, "(nothing thrown)", true},
      {"another class under the key", {std::make_shared<ImpostorResource>()}, "(nothing thrown)", false},
      {"replaced by a later one", {std::make_shared<ImpostorResource>(), file}, "(nothing thrown)", true},
      {"only another key",
       {std::make_shared<SignalPathSessionResource>(nullptr)},
       "invalid_argument: Session::GetSessionResource no with key: com.brellix.session.FileSessionResource",
       false},
  };
  for (const Case& c : cases) {
    Session session;
    for (const auto& resource : c.resources) {
      session.AddSessionResource(resource);
    }
    std::shared_ptr<FileSessionResource> found;
    EXPECT_EQ(ZqThrownText([&] { found = session.GetSessionResource<FileSessionResource>(); }), c.thrown) << c.what;
    EXPECT_EQ(found == file, c.found) << c.what;
  }
}

TEST(SessionTest, CancellingThePlaySelectionCancelsItOnce) {
  FileSessionResource resource;
  resource.CancelPlaySelection();  // nothing recorded: nothing happens
  const auto selection = std::make_shared<FakeMemorySelection>(std::vector<StreamDataBlockPtr>{});
  resource.SetPlaySelection(selection);
  EXPECT_FALSE(selection->Cancelled());
  resource.CancelPlaySelection();
  EXPECT_TRUE(selection->Cancelled());
  EXPECT_EQ(selection.use_count(), 1) << "the resource forgets the cancelled selection";
}

TEST(SessionTest, SignalPathResourceHandsOutTheSelectedSource) {
  SignalPathSessionResource signalPath(nullptr);
  EXPECT_EQ(signalPath.GetSelectedResource(), nullptr);
  const auto file = std::make_shared<FileSessionResource>();
  signalPath.SelectResource(file);
  EXPECT_EQ(signalPath.GetSelectedResource(), file);
  EXPECT_EQ(signalPath.GetSelectedResource()->GetStreamDataSynchronizer(), nullptr);
}

}  // namespace
