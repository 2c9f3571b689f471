#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(PlaybackStreamGroupTest, CreateRefusesReadersItCannotPlay) {
  class OtherReader : public MultiplexedInputStreams {};
  struct Case {
    std::string name;
    std::shared_ptr<MultiplexedInputStreams> reader;
    std::string error;
  };
  const Case cases[] = {
      {"adapter not opened", std::make_shared<RemoteInputStreamsAdapter>(),
       "PlaybackStreamGroup::Create: the reader has no source"},
      {"no reader", nullptr, "PlaybackStreamGroup::Create: no reader"},
      {"a reader that reads nothing", std::make_shared<OtherReader>(),
       "virtual ZqTimestamp MultiplexedInputStreams::GetStartTimestamp() is not supported by this reader"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZqErrorText<std::exception>([&] { PlaybackStreamGroup::Create(c.reader, {}, std::nullopt); }), c.error);
  }
}

}  // namespace
