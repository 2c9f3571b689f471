/*
 * Checks what the recording reader and writer base classes do on their own, and how the registry
 * makes readers by file version. EmptyReader overrides nothing, so calls on it run the code of
 * MultiplexedInputStreams; EmptyWriter gives the basic writing calls empty bodies and leaves
 * hashing, encryption, camera lens and byte count to its base. Several error texts are compared in
 * full, method signature included, so renaming a method or changing its parameters can fail a test
 * here. The registry is reached through static calls, so its test must take out what it puts in.
 */
#include <core/recording/format/MultiplexedInputStreams.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recording/format/MultiplexedOutputStreams.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "support/ZqErrorText.h"

namespace multiplexed_input_streams_test {

namespace {

// The using declarations give these base members public access, so a test can raise the signal or
// mark the data from outside.
class EmptyReader : public MultiplexedInputStreams {
 public:
  using MultiplexedInputStreams::FireDataChanged;
  using MultiplexedInputStreams::MarkUnderlyingDataDeleted;
  using MultiplexedInputStreams::MarkUnderlyingDataInvalid;
};

TEST(MultiplexedInputStreamsTest, BaseSignalsDataLockAndObservation) {
  int destroyed = 0;
  int changed = 0;
  // Declared outside the inner scope so that the connection outlives the reader; otherwise it
  // would be cut before the destructor could signal.
  ZqScopedConnection destroyedConnection;
  {
    EmptyReader reader;
    destroyedConnection = reader.ConnectToDestroyedSignal([&destroyed] { ++destroyed; });
    const ZqScopedConnection changedConnection = reader.ConnectToDataChangedSignal([&changed] { ++changed; });
    reader.FireDataChanged();
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(reader.IsTruncateable());
    // Only switching observation on is refused; switching it off asks for nothing and passes.
    EXPECT_NO_THROW(reader.SetFilesystemObservationEnabled(false));
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.SetFilesystemObservationEnabled(true); }),
              "virtual void MultiplexedInputStreams::SetFilesystemObservationEnabled(bool) this implementation does "
              "not support filesystem observation.");
    // Both locks are held together until the scope ends, and go before the reader because they
    // were declared after it.
    const auto first = reader.TryToLockUnderlyingData();
    const auto again = reader.TryToLockUnderlyingData();  // the same thread may lock again
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);

  const std::string signature = "virtual DataLockPtr MultiplexedInputStreams::TryToLockUnderlyingData()";
  // A fresh reader for each mark, so that each error text comes from one cause alone.
  EmptyReader deleted;
  deleted.MarkUnderlyingDataDeleted();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { deleted.TryToLockUnderlyingData(); }),
            signature + " The underlying data was deleted.");
  EmptyReader invalid;
  invalid.MarkUnderlyingDataInvalid();
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { invalid.TryToLockUnderlyingData(); }),
            signature + " The underlying data is not valid.");
}

class EmptyWriter : public MultiplexedOutputStreams {
 public:
  void Open(const std::string&) override {}
  void Close() override {}
  void SetStreamGroupCount(uint64_t) override {}
  void SetStreamCount(uint64_t, uint64_t) override {}
  void SetSourceAttributes(const ZqKeyValueList&) override {}
  void SetGroupAttributes(uint64_t, const ZqKeyValueList&) override {}
  void SetStreamAttributes(StreamIdentifier, const ZqKeyValueList&) override {}
  void AppendBlock(std::shared_ptr<const MultiplexedStreamBlock>) override {}
};

// The two queries and the two setters must agree: a scheme reported as unsupported is also refused
// with an exception, not silently ignored.
TEST(MultiplexedOutputStreamsTest, BaseSchemesAreRefused) {
  EmptyWriter writer;
  EXPECT_FALSE(writer.SupportsHashingScheme());
  EXPECT_FALSE(writer.SupportsEncryptionScheme());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { writer.SetHashingScheme(HashingScheme::Sha256); }),
            "SetHashingScheme not supported");
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { writer.SetEncryptionScheme(EncryptionScheme::RSA4096_AES128, ZqCryptoUtils::StoredRsaKey{}); }),
            "SetEncryptionScheme not supported");
  // Calls without effect on the data are accepted by the base, unlike the schemes above.
  EXPECT_NO_THROW(writer.SetCameraLens(nullptr));
  EXPECT_EQ(writer.BytesWritten(), 0);
}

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
  // The start value lies outside the reported fractions, so reading 0.25 later proves that the
  // callback ran.
  double seen = -1;
  reader.SetProgressCallback([&seen](double fraction) {
    seen = fraction;
    // Returning true cancels: 0.25 gives false and opening goes on, 0.75 gives true and the report
    // throws.
    return fraction > 0.7;
  });
  EXPECT_NO_THROW(reader.ReportProgressAndCheckCancellation(0.25));
  EXPECT_EQ(seen, 0.25);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { reader.ReportProgressAndCheckCancellation(0.75); }),
            "void MultiplexedInputStreams::ReportProgressAndCheckCancellation(double) Aborted opening");
}

TEST(MultiplexedInputStreamsRegistryTest, RegisteredFactoryMakesNewReadersUntilRemoved) {
  const FileVersion version = FileVersion::Storage_Version_3_2;
  // Stops the test if the version already has a reader, since the removal at the end would take
  // that one away.
  ASSERT_FALSE(MultiplexedInputStreamsRegistry::HasReader(version));
  EXPECT_EQ(MultiplexedInputStreamsRegistry::Create(version), nullptr);
  MultiplexedInputStreamsRegistry::Register(version, [] { return std::make_shared<EmptyReader>(); });
  const auto first = MultiplexedInputStreamsRegistry::Create(version);
  const auto second = MultiplexedInputStreamsRegistry::Create(version);
  ASSERT_NE(first, nullptr);
  // Shared pointers compare by address, so this shows that the factory ran once per call and no
  // reader is reused.
  EXPECT_NE(first, second);
  MultiplexedInputStreamsRegistry::Unregister(version);
  EXPECT_FALSE(MultiplexedInputStreamsRegistry::HasReader(version));
}

}  // namespace

}  // namespace multiplexed_input_streams_test
