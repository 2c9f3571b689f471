#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/ZqErrorText.h"

namespace {

class EmptyReader : public MultiplexedInputStreams {};

TEST(MultiplexedInputStreamsTest, BaseOperationsRefuseInsteadOfAnsweringNonsense) {
  EmptyReader reader;
  EXPECT_THROW(reader.Open("x"), std::runtime_error);
  EXPECT_THROW(reader.GetStreamGroupCount(), std::runtime_error);
  EXPECT_THROW(reader.ReadNextBlock(), std::runtime_error);
  EXPECT_NO_THROW(reader.SetCachingDisabled(true));
  EXPECT_EQ(reader.GetDecryptionKey(), nullptr);
}

TEST(MultiplexedInputStreamsTest, ProgressCallbackCancelsOpening) {
  EmptyReader reader;
  EXPECT_NO_THROW(reader.ReportProgressAndCheckCancellation(0.5));
  double seen = -1;
  reader.SetProgressCallback([&seen](double fraction) {
    seen = fraction;
    return fraction > 0.7;
  });
  EXPECT_NO_THROW(reader.ReportProgressAndCheckCancellation(0.25));
  EXPECT_EQ(seen, 0.25);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.ReportProgressAndCheckCancellation(0.75); }),
            "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");
}

TEST(MultiplexedInputStreamsRegistryTest, RegisteredFactoryMakesNewReadersUntilRemoved) {
  const FileVersion version = FileVersion::Storage_Version_4_0;
  ASSERT_FALSE(MultiplexedInputStreamsRegistry::HasReader(version));
  EXPECT_EQ(MultiplexedInputStreamsRegistry::Create(version), nullptr);
  MultiplexedInputStreamsRegistry::Register(version, [] { return std::make_shared<EmptyReader>(); });
  const auto first = MultiplexedInputStreamsRegistry::Create(version);
  const auto second = MultiplexedInputStreamsRegistry::Create(version);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  MultiplexedInputStreamsRegistry::Unregister(version);
  EXPECT_FALSE(MultiplexedInputStreamsRegistry::HasReader(version));
}

}  // namespace
