/*
 * Checks the AES-128-CBC streams in both directions: text enciphered in memory has to come back
 * whole, and ciphertext is exchanged with the openssl program. Most tests go through a few
 * helpers, where Encipher yields the IV followed by the ciphertext, Decipher opens a reader over
 * such bytes and ReadAll drains it until the end-of-stream exception. Fixed key and IV make the
 * ciphertext reproducible, so the tests can compare it byte for byte, check the sizes of the
 * writes that reach the target and match exact error texts. The writer has to be closed or
 * destroyed before its target holds the last padded block.
 */
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqRecordingStream.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqAES128CBCInputStream.h>
#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Key and IV stay in hex because the openssl command line takes them in that form as well. Each
// has 32 digits, which gives the 16 bytes that AES-128-CBC needs.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f";
const std::string kIvHex = "f0e0d0c0b0a090807060504030201000";
using Mode = ZqCipherStreamLengthEncodingMode;

std::shared_ptr<ZqCryptoValueHeapBuffer> Key() { return ZqCryptoValueHeapBuffer::FromHex(kKeyHex); }
std::shared_ptr<ZqCryptoValueHeapBuffer> Iv() { return ZqCryptoValueHeapBuffer::FromHex(kIvHex); }

// Since 31 is odd, the bytes run through all 256 values before they repeat, so neighbouring cipher
// blocks differ and a lost or shifted byte shows up in a comparison. The sequence starts 7, 38,
// 69.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 31 + 7);
  return text;
}

// The result starts with the 16 IV bytes, so Decipher needs no IV of its own. Passing nullptr, or
// a value of size 0, makes the stream choose an IV itself.
std::string Encipher(const std::string& plain, std::shared_ptr<ZqCryptoValue> iv = Iv()) {
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  ZqAES128CBCOutputStream stream(target, Key(), iv, Mode::UsePKCS7PaddingScheme);
  stream.Write(plain.data(), static_cast<int64_t>(plain.size()));
  // The contents are fetched while the stream still exists, so its destructor would come too late
  // to add the last padded block. Close has to write it first.
  stream.Close();
  return target->GetContentsAsString();
}

// The cipher text must begin with its IV. A key of the wrong length makes the constructor throw,
// so the error tests can provoke it by calling this helper alone.
std::shared_ptr<ZqAES128CBCInputStream> Decipher(const std::string& cipher, Mode mode,
                                                 std::shared_ptr<ZqCryptoValue> key = Key()) {
  return std::make_shared<ZqAES128CBCInputStream>(ZqBufferIoStream::Open(cipher), key, mode);
}

// Read either fills the whole buffer or throws with the count it did deliver, so the exception is
// the normal way out of this loop. Other exceptions pass through to the caller, which the
// wrong-key tests depend on. The 100-byte buffer is no multiple of 16, so requests cross block
// borders.
std::string ReadAll(ZqInputStream& stream) {
  std::string text;
  char buffer[100];
  while (true) {
    try {
      stream.Read(buffer, sizeof buffer);
      text.append(buffer, sizeof buffer);
    } catch (const ZqEndOfStreamException& e) {
      // The bytes delivered before the end are already in the buffer and must be kept. For a text
      // of 5000 bytes, 50 reads are full and the next one reports 0.
      text.append(buffer, static_cast<size_t>(e.GetBytesRead()));
      return text;
    }
  }
}

// The length-header layout: a block with the decimal length, the plaintext, fill to a whole block.
std::string LengthHeaderPlaintext(const std::string& plain, char fill = 'F') {
  // For "hello" the header is "5" and 15 zero bytes. With the text that makes 21 bytes, and the
  // rounding (21 + 15) / 16 * 16 gives 32, so 11 fill characters follow. A text that already ends
  // on a block border gets no fill.
  std::string header = std::to_string(plain.size());
  header.resize(16, '\0');
  std::string text = header + plain;
  text.resize((text.size() + 15) / 16 * 16, fill);
  return text;
}

TEST(ZqCipherStreamTest, ShortTextIsTheIvAndOnePaddedBlock) {
  const std::string cipher = Encipher("abc");
  // 16 bytes of IV and one block holding "abc" and 13 bytes of padding.
  ASSERT_EQ(cipher.size(), 32u);
  EXPECT_EQ(cipher.substr(0, 16), std::string(reinterpret_cast<const char*>(Iv()->Value()), 16));
  auto stream = Decipher(cipher, Mode::UsePKCS7PaddingScheme);
  // With padding, the plaintext length is known only once the last block has been deciphered, so
  // -1 stands for unknown.
  EXPECT_EQ(stream->Length(), -1);
  EXPECT_FALSE(stream->HasReachedEndOfStream());
  char text[3];
  stream->Read(text, 3);
  EXPECT_EQ(std::string(text, 3), "abc");
  EXPECT_EQ(stream->GetReadPosition(), 3);
  // The end is reported as soon as the last plaintext byte has been taken, with no failing read
  // needed first.
  EXPECT_TRUE(stream->HasReachedEndOfStream());
  try {
    stream->Read(text, 1);
    FAIL();
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 0);
    // The message has to start with the cipher stream's own prefix, which shows that the
    // deciphered buffer ran out. A source that ends too early gives a different start, as
    // ShortLastBlockEndsWithTheSourcesEndOfStream checks.
    EXPECT_EQ(std::string(e.what()).rfind("AES128CBC buffer: memoryBuffer:", 0), 0u);
  }
}

TEST(ZqCipherStreamTest, RoundTripsEverySizeWithPaddingOfOneToSixteenBytes) {
  // The sizes lie on and next to the borders of a 16-byte block and of a kilobyte, and the large
  // ones exceed 64 KiB.
  for (size_t size : {0, 1, 15, 16, 17, 31, 32, 1023, 1024, 1025, 5000, 70000, 200000}) {
    const std::string plain = Pattern(size);
    const std::string cipher = Encipher(plain);
    // Padding is added even when the text fills its last block: 15 bytes give 16 + 16 = 32, but 16
    // bytes give 16 + 32 = 48.
    EXPECT_EQ(cipher.size(), 16 + 16 * (size / 16 + 1)) << size;
    EXPECT_EQ(ReadAll(*Decipher(cipher, Mode::UsePKCS7PaddingScheme)), plain) << size;
  }
}

TEST(ZqCipherStreamTest, WritesReachTheTargetInKilobyteBlocks) {
  auto target = std::make_shared<zqtest::RecordingStream>();
  ZqAES128CBCOutputStream stream(target, Key(), Iv(), Mode::UsePKCS7PaddingScheme);
  const std::string plain = Pattern(3000);
  stream.Write(plain.data(), 20);
  // Only whole blocks are enciphered. Of the 20 bytes, 16 count as written and 4 wait for the rest
  // of their block.
  EXPECT_EQ(stream.UnflushedByteCount(), 4);
  EXPECT_EQ(stream.GetWritePosition(), 16);
  // Steps of 7 bytes never line up with a block for long, so the stream has to join pieces across
  // many calls. The min keeps the last step inside the text.
  for (size_t i = 20; i < plain.size(); i += 7) {
    stream.Write(plain.data() + i, static_cast<int64_t>(std::min<size_t>(7, plain.size() - i)));
  }
  stream.Close();
  // A second Close must do nothing: no further padded block appears in the writes and the target
  // is closed just once.
  stream.Close();
  // The first 16 bytes are the IV. 3000 bytes hold 187 whole blocks, or 2992 bytes, which arrive
  // as 1024 + 1024 + 944. The last 16 hold the remaining 8 bytes and 8 of padding.
  EXPECT_EQ(target->writes, (std::vector<int64_t>{16, 1024, 1024, 944, 16}));
  EXPECT_EQ(target->closed, 1);
  EXPECT_EQ(target->GetContentsAsString(), Encipher(plain));
  EXPECT_THROW(stream.Write("x", 1), std::runtime_error);
}

TEST(ZqCipherStreamTest, LongWritesReachTheTargetInSteps64KiBAtMost) {
  auto target = std::make_shared<zqtest::RecordingStream>();
  ZqAES128CBCOutputStream stream(target, Key(), Iv(), Mode::UsePKCS7PaddingScheme);
  const std::string plain = Pattern(150020);
  stream.Write(plain.data(), 20);
  stream.Write(plain.data() + 20, 150000);
  stream.Close();
  // After the IV, the 20 bytes from the first call are topped up to a kilobyte. Of the 148996
  // bytes left, two steps of 65536 and one of 17408 (17 whole kilobytes) go out during the long
  // write. Close then adds the remaining 32 whole blocks, 512 bytes, and the padded block with the
  // last 4 bytes.
  EXPECT_EQ(target->writes, (std::vector<int64_t>{16, 1024, 65536, 65536, 17408, 512, 16}));
  EXPECT_EQ(target->GetContentsAsString(), Encipher(plain));
}

TEST(ZqCipherStreamTest, DestroyingAnUnclosedStreamFinishesButLeavesTheTargetOpen) {
  auto target = std::make_shared<zqtest::RecordingStream>();
  {
    // The inner scope ends the stream without Close. Its destructor must still add the padded
    // block, or the target would lack the text, but closing the target is left to whoever owns it.
    ZqAES128CBCOutputStream stream(target, Key(), Iv(), Mode::UsePKCS7PaddingScheme);
    stream.Write("abc", 3);
  }
  EXPECT_EQ(target->GetContentsAsString(), Encipher("abc"));
  EXPECT_EQ(target->closed, 0);
}

TEST(ZqCipherStreamTest, MissingIvIsChosenAtRandom) {
  const std::string first = Encipher("abc", nullptr);
  // A value of size 0 counts as missing just like nullptr, whereas one with some other wrong
  // length is refused, as RefusesWrongKeyAndIvLengths shows with 8 bytes.
  const std::string second = Encipher("abc", std::make_shared<ZqCryptoValueHeapBuffer>(0));
  // Two random 16-byte IVs are equal with a chance of 1 in 2^128, so this comparison does not fail
  // by accident.
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_EQ(ReadAll(*Decipher(first, Mode::UsePKCS7PaddingScheme)), "abc");
  EXPECT_EQ(ReadAll(*Decipher(second, Mode::UsePKCS7PaddingScheme)), "abc");
}

TEST(ZqCipherStreamTest, ReadsTheLengthHeaderLayout) {
  // The header layout already fills whole blocks, so Encipher adds a full block of padding behind
  // it. The reader must stop at the 5 bytes the header announces and hand out neither fill nor
  // padding.
  const std::string cipher = Encipher(LengthHeaderPlaintext("hello"));
  auto stream = Decipher(cipher, Mode::UseLengthHeader);
  EXPECT_EQ(stream->Length(), 5);
  EXPECT_EQ(stream->Available(), 5);
  char text[6];
  try {
    // Asking for one byte more than the header allows has to fail, yet the 5 valid bytes must be
    // in the buffer by then.
    stream->Read(text, 6);
    FAIL();
  } catch (const ZqEndOfStreamException& e) {
    EXPECT_EQ(e.GetBytesRead(), 5);
  }
  EXPECT_EQ(std::string(text, 5), "hello");
  for (size_t size : {0, 1, 16, 100, 3000}) {
    const std::string plain = Pattern(size);
    EXPECT_EQ(ReadAll(*Decipher(Encipher(LengthHeaderPlaintext(plain, 'x')), Mode::UseLengthHeader)), plain);
  }
  // A header that begins with no digit reads as length 0.
  EXPECT_EQ(Decipher(Encipher(std::string(32, 'z')), Mode::UseLengthHeader)->Length(), 0);
}

TEST(ZqCipherStreamTest, RefusesWrongKeyAndIvLengths) {
  const std::string input =
      "ZqAES128CBCInputStream::ZqAES128CBCInputStream(const std::shared_ptr<ZqInputStream> &, "
      "std::shared_ptr<ZqCryptoValue>, ZqCipherStreamLengthEncodingMode)";
  const std::string output =
      "ZqAES128CBCOutputStream::ZqAES128CBCOutputStream(const std::shared_ptr<ZqOutputStream> &, "
      "std::shared_ptr<const ZqCryptoValue>, std::shared_ptr<const ZqCryptoValue>, ZqCipherStreamLengthEncodingMode)";
  const std::string cipher = Encipher("abc");
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  // 15 bytes is just too short. 32 bytes would be a valid AES-256 key, but this cipher takes
  // exactly 16.
  for (size_t size : {15, 32}) {
    auto key = std::make_shared<ZqCryptoValueHeapBuffer>(size);
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Decipher(cipher, Mode::UsePKCS7PaddingScheme, key); }),
              input + " key length is not correct for the chosen cipher");
    EXPECT_EQ(ZqErrorText<std::runtime_error>(
                  [&] { ZqAES128CBCOutputStream(target, key, Iv(), Mode::UsePKCS7PaddingScheme); }),
              output + " key length is not correct for the chosen cipher");
  }
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              ZqAES128CBCOutputStream(target, Key(), std::make_shared<ZqCryptoValueHeapBuffer>(8),
                                      Mode::UsePKCS7PaddingScheme);
            }),
            output + " IV length is not correct for the chosen cipher");
  EXPECT_EQ(
      ZqErrorText<std::runtime_error>([&] { ZqAES128CBCOutputStream(target, Key(), Iv(), Mode::UseLengthHeader); }),
      output + " only ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme is supported");
  // The value 2 is neither of the two modes used here, so the reader must reject it instead of
  // falling back to one of them.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Decipher(cipher, static_cast<Mode>(2)); }),
            input + " unsupported ZqCipherStreamLengthEncodingMode");
  // The checks come before any output: a refused constructor must not leave even an IV in the
  // target.
  EXPECT_EQ(target->Length(), 0);
}

TEST(ZqCipherStreamTest, WrongKeyFailsAtThePadding) {
  // CBC has no check of its own for a wrong key. It only turns the text into garbage, which
  // usually ends in invalid padding, though about one garbled block in 256 would pass. Because
  // key, IV and text are fixed, the outcome here is the same on each run.
  auto wrongKey = ZqCryptoValueHeapBuffer::FromHex("ffeeddccbbaa99887766554433221100");
  auto stream = Decipher(Encipher(Pattern(40)), Mode::UsePKCS7PaddingScheme, wrongKey);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ReadAll(*stream); }),
            "void ZqAES128CBCInputStreamImpl::FillBufferIfNeeded(const std::shared_ptr<ZqInputStream> &) error "
            "EVP_DecryptFinal_ex");
}

// What the process writes to its standard error stream while body runs (the log's console
// output switched off).
std::string StandardErrorOf(const std::function<void()>& body) {
  // The redirection acts on the file descriptor, so it also catches output that libraries write
  // without going through this code. The body has to return normally, because the steps that
  // restore the descriptor and the console level follow it.
  const ZqPrintLevel console = ZqPrintGetConsoleLevel();
  ZqPrintSetConsoleLevel(0);
  // Text still buffered from earlier would otherwise be flushed into the capture file and counted
  // as the body's output.
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  // This duplicate keeps the real standard error reachable while its descriptor number points to
  // the capture file.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(capture), STDERR_FILENO);
  body();
  // Must happen before the descriptor is put back, or the body's buffered text would go to the
  // real standard error and be missed.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ZqPrintSetConsoleLevel(console);
  std::string text;
  // The duplicated descriptors share one file position, which stands behind the captured text
  // after the body has written.
  std::rewind(capture);
  // The variable is an int so that a byte of 0xFF can be told from EOF.
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

TEST(ZqCipherStreamTest, OpensslsErrorsGoIntoOneLogLineNotToStandardError) {
  ZqLogCapture log;
  const auto wrongKey = ZqCryptoValueHeapBuffer::FromHex("ffeeddccbbaa99887766554433221100");
  const std::string cipher = Encipher(Pattern(40));
  std::string error;
  // ZqErrorText catches the exception inside the body, so StandardErrorOf gets to restore the
  // descriptor.
  EXPECT_EQ(StandardErrorOf([&] {
              error = ZqErrorText<std::runtime_error>(
                  [&] { ReadAll(*Decipher(cipher, Mode::UsePKCS7PaddingScheme, wrongKey)); });
            }),
            "");
  EXPECT_EQ(error,
            "void ZqAES128CBCInputStreamImpl::FillBufferIfNeeded(const std::shared_ptr<ZqInputStream> &) error "
            "EVP_DecryptFinal_ex");
  EXPECT_EQ(log.Count("OpenSSL: "), 1u);
  EXPECT_EQ(log.Count("bad decrypt"), 1u);
  // The queue was emptied: the next failure logs only its own errors.
  EXPECT_ANY_THROW(ReadAll(*Decipher(cipher, Mode::UsePKCS7PaddingScheme, wrongKey)));
  // The log still holds the first failure, so a count of 2 means that the second one added exactly
  // one entry.
  EXPECT_EQ(log.Count("OpenSSL: "), 2u);
  EXPECT_EQ(log.Count("bad decrypt"), 2u);
}

// Callers can tell errors apart by kind as well as by text. Input that is wrong in itself, such as
// a short key or an unknown cipher number, is InvalidInput, while a known operation or format that
// the stream does not offer is Unsupported.
TEST(ZqCipherStreamTest, FailuresCarryTheirKinds) {
  const std::string cipher = Encipher(Pattern(40));
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  auto input = Decipher(cipher, Mode::UsePKCS7PaddingScheme);
  // The actions run only in the loop below and capture by reference, so target and input have to
  // be declared before the table and outlive it.
  struct Case {
    const char* name;
    std::function<void()> action;
    const char* expected;
  };
  const Case cases[] = {
      {"short key",
       [&] { Decipher(cipher, Mode::UsePKCS7PaddingScheme, std::make_shared<ZqCryptoValueHeapBuffer>(15)); },
       "InvalidInput"},
      {"short IV",
       [&] {
         ZqAES128CBCOutputStream(target, Key(), std::make_shared<ZqCryptoValueHeapBuffer>(8),
                                 Mode::UsePKCS7PaddingScheme);
       },
       "InvalidInput"},
      {"length header written", [&] { ZqAES128CBCOutputStream(target, Key(), Iv(), Mode::UseLengthHeader); },
       "Unsupported"},
      {"wrong key",
       [&] {
         // Constructing the reader succeeds here, because the key has the right length. The
         // failure needs ReadAll, which gets as far as the padding.
         ReadAll(*Decipher(cipher, Mode::UsePKCS7PaddingScheme,
                           ZqCryptoValueHeapBuffer::FromHex("ffeeddccbbaa99887766554433221100")));
       },
       "InvalidInput"},
      {"seek", [&] { input->SetReadPosition(0); }, "Unsupported"},
      {"length header cipher written",
       [&] { ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher::AES128CBC_ConfigFileFormat, Key(), target, nullptr); },
       "Unsupported"},
      {"unknown cipher",
       [&] { ZqCryptoUtils::GetOutputStreamForCipher(static_cast<ZqCipher>(7), Key(), target, nullptr); },
       "InvalidInput"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorKindText(c.action), c.expected) << c.name;
  }
}

TEST(ZqCipherStreamTest, ShortLastBlockEndsWithTheSourcesEndOfStream) {
  // 40 bytes encipher to 48, so with the IV there are 64 bytes. The cut keeps 53 of them: the IV,
  // two whole blocks and 5 bytes of the third.
  const std::string cipher = Encipher(Pattern(40)).substr(0, 16 + 32 + 5);
  auto stream = Decipher(cipher, Mode::UsePKCS7PaddingScheme);
  char buffer[40];
  try {
    stream->Read(buffer, 40);
    FAIL();
  } catch (const ZqEndOfStreamException& e) {
    // The source's exception arrives unchanged. Its 5 is the number of ciphertext bytes found for
    // the last block, not the number of plaintext bytes placed in the buffer.
    EXPECT_EQ(e.GetBytesRead(), 5);
    EXPECT_EQ(std::string(e.what()).rfind("memoryBuffer:", 0), 0u) << e.what();
  }
}

TEST(ZqCipherStreamTest, PositionsCannotChange) {
  auto input = Decipher(Encipher("abc"), Mode::UsePKCS7PaddingScheme);
  EXPECT_FALSE(input->IsSeekable());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { input->SetReadPosition(0); }),
            "virtual void ZqStreamCipherInputStream::SetReadPosition(int64_t) Changing read position is not possible "
            "on encrypted stream");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { input->OffsetReadPosition(1); }),
            "virtual void ZqStreamCipherInputStream::OffsetReadPosition(int64_t) Changing read position is not "
            "possible on encrypted stream");
  ZqAES128CBCOutputStream output(ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite), Key(), Iv(),
                                 Mode::UsePKCS7PaddingScheme);
  EXPECT_FALSE(output.IsSeekable());
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { output.SetWritePosition(0); }),
            "virtual void ZqAES128CBCOutputStream::SetWritePosition(int64_t) stream is not seekable");
  // Even an offset of 0, which would move nothing, is refused.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { output.OffsetWritePosition(0); }),
            "virtual void ZqAES128CBCOutputStream::OffsetWritePosition(int64_t) stream is not seekable");
}

TEST(ZqCipherStreamTest, ReadsBlockByBlockFromSourcesThatCannotTellTheirLength) {
  class UnmeasuredSource : public ZqBufferIoStream {
   public:
    explicit UnmeasuredSource(const std::string& text)
        : ZqBufferIoStream(std::shared_ptr<const ZqDataBlock>(ZqHeapDataBlock::CreateFromString(text))) {}
    // A source that is not seekable cannot say how much is left, so the cipher stream has no basis
    // for a larger request.
    bool IsSeekable() const override { return false; }
    void Read(void* buffer, int64_t size) override {
      // Asking for more than one block could run past the end of such a source. 500 bytes encipher
      // to 512, and with the IV the 528 bytes split into exactly 33 blocks.
      EXPECT_EQ(size, 16);
      ZqBufferIoStream::Read(buffer, size);
    }
  };
  const std::string plain = Pattern(500);
  ZqAES128CBCInputStream stream(std::make_shared<UnmeasuredSource>(Encipher(plain)), Key(),
                                Mode::UsePKCS7PaddingScheme);
  EXPECT_EQ(ReadAll(stream), plain);
}

TEST(ZqCipherStreamTest, Factories) {
  auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  auto output = ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, Key(), target, Iv());
  output->Write("abc", 3);
  output->Close();
  // No IV is passed for reading, since the output stream has put it at the front of the target.
  auto input = ZqCryptoUtils::GetInputStreamForCipher(ZqCipher::AES128CBC_PKCS7Padding, Key(),
                                                      ZqBufferIoStream::Open(target->GetContentsAsString()));
  EXPECT_EQ(ReadAll(*input), "abc");
  // The config file format is the length-header layout. It can be read through the factory but not
  // written, as the refusal further down shows.
  EXPECT_EQ(
      ReadAll(*ZqCryptoUtils::GetInputStreamForCipher(ZqCipher::AES128CBC_ConfigFileFormat, Key(),
                                                      ZqBufferIoStream::Open(Encipher(LengthHeaderPlaintext("xyz"))))),
      "xyz");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              ZqCryptoUtils::GetInputStreamForCipher(static_cast<ZqCipher>(7), Key(), ZqBufferIoStream::Open("x"));
            }),
            "static std::shared_ptr<ZqStreamCipherInputStream> ZqCryptoUtils::GetInputStreamForCipher(ZqCipher, "
            "std::shared_ptr<ZqCryptoValue>, std::shared_ptr<ZqInputStream>) Unknown encryption");
  // The text is the same "Unknown encryption" that an undefined cipher number gets when reading.
  // Only the error kind tells a known format that cannot be written from an unknown one.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] {
              ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher::AES128CBC_ConfigFileFormat, Key(), target, Iv());
            }),
            "static std::shared_ptr<ZqStreamCipherOutputStream> ZqCryptoUtils::GetOutputStreamForCipher(ZqCipher, "
            "std::shared_ptr<ZqCryptoValue>, std::shared_ptr<ZqOutputStream>, std::shared_ptr<ZqCryptoValue>) Unknown "
            "encryption");
  // The list leaves out the config file format, which has no output stream.
  EXPECT_EQ(ZqCryptoUtils::ListSupportedCiphersForStreams(), std::list<ZqCipher>{ZqCipher::AES128CBC_PKCS7Padding});
  EXPECT_EQ(ZqCryptoUtils::GetCipherNameString(ZqCipher::AES128CBC_ConfigFileFormat), "AES128CBC_ConfigFileFormat");
  EXPECT_EQ(ZqCryptoUtils::GetCipherNameString(ZqCipher::AES128CBC_PKCS7Padding), "AES128CBC_PKCS7Padding");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqCryptoUtils::GetCipherNameString(static_cast<ZqCipher>(9)); }),
            "GetCipherNameString invalide cipher enum value 9");
}

// googletest builds a new fixture for each test, so each one starts with its own folder and the
// file names can be reused between tests.
class ZqCipherStreamOpensslTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_TOOL("openssl"); }
  // openssl enc over the file `in`, writing `out`.
  void OpensslEnc(const std::string& options, const std::string& in, const std::string& out) {
    // With key and IV given directly, openssl writes bare ciphertext without salt or IV. Callers
    // therefore add or remove the 16 IV bytes that our streams keep at the front.
    const auto result =
        zqtest::Run("openssl enc -aes-128-cbc " + options + " -K " + kKeyHex + " -iv " + kIvHex + " -in " +
                    zqtest::Quoted((mFolder / in).string()) + " -out " + zqtest::Quoted((mFolder / out).string()));
    // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own
    // comparison too.
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
  ZqTestTempFolder mFolder;
};

TEST_F(ZqCipherStreamOpensslTest, OpensslDecipherWhatWeWrite) {
  for (size_t size : {0, 3, 16, 5000}) {
    const std::string plain = Pattern(size);
    const std::string cipher = Encipher(plain);
    // openssl gets the IV on its command line, so the copy at the front has to go, or it would be
    // deciphered as a first block of text.
    ZqTestTempFolder::WriteFile(mFolder / "cipher.bin", cipher.substr(16));
    OpensslEnc("-d", "cipher.bin", "plain.bin");
    EXPECT_EQ(ZqTestTempFolder::ReadFile(mFolder / "plain.bin"), plain) << size;
  }
}

TEST_F(ZqCipherStreamOpensslTest, AnySplitOfTheWritesGivesOpensslCiphertext) {
  // 300001 bytes are 18750 whole blocks and a single byte, so the last block carries 15 bytes of
  // padding.
  const std::string plain = Pattern(300001);
  ZqTestTempFolder::WriteFile(mFolder / "plain.bin", plain);
  OpensslEnc("", "plain.bin", "cipher.bin");
  const std::string expected = ZqTestTempFolder::ReadFile(mFolder / "cipher.bin");
  // Each row adds up to 300001. The splits leave a block half full (8), complete one with a single
  // byte (15, 1), or hit the kilobyte and 64 KiB steps exactly (1024, 65536).
  const std::vector<std::vector<size_t>> splits = {
      {300001}, {8, 299993}, {1000, 150000, 149001}, {1024, 65536, 233441}, {15, 1, 70000, 1, 229984}};
  for (const auto& split : splits) {
    auto target = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
    ZqAES128CBCOutputStream stream(target, Key(), Iv(), Mode::UsePKCS7PaddingScheme);
    size_t offset = 0;
    for (size_t size : split) {
      stream.Write(plain.data() + offset, static_cast<int64_t>(size));
      offset += size;
    }
    // Guards the table itself: a row that does not cover the whole text would otherwise look like
    // a cipher error.
    ASSERT_EQ(offset, plain.size());
    stream.Close();
    EXPECT_EQ(target->GetContentsAsString().substr(16), expected) << split.size() << " writes, first " << split[0];
  }
}

TEST_F(ZqCipherStreamOpensslTest, WeReadWhatOpensslEnciphers) {
  const std::string iv(reinterpret_cast<const char*>(Iv()->Value()), 16);
  for (size_t size : {0, 3, 16, 100000}) {
    const std::string plain = Pattern(size);
    ZqTestTempFolder::WriteFile(mFolder / "plain.bin", plain);
    OpensslEnc("", "plain.bin", "cipher.bin");
    auto file = ZqFileIoStream::Open(mFolder / "cipher.bin", ZqStream::Mode::ReadWrite);
    file->SetWritePosition(0);
    // The ciphertext has to be read before the writes below, which overwrite the file from its
    // start to put the IV in front and so make it 16 bytes longer.
    const std::string body = ZqTestTempFolder::ReadFile(mFolder / "cipher.bin");
    file->Write(iv.data(), 16);
    file->Write(body.data(), static_cast<int64_t>(body.size()));
    // The same file object is now read from its beginning, so its read position must not have
    // moved with the writes.
    ZqAES128CBCInputStream stream(file, Key(), Mode::UsePKCS7PaddingScheme);
    EXPECT_EQ(ReadAll(stream), plain) << size;
  }
}

TEST_F(ZqCipherStreamOpensslTest, WeReadTheLengthHeaderLayoutOpensslEnciphers) {
  const std::string plain = Pattern(777);
  // Header and text make 793 bytes, filled with zero bytes to 800. The whole blocks are essential,
  // since openssl refuses other lengths with -nopad.
  ZqTestTempFolder::WriteFile(mFolder / "plain.bin", LengthHeaderPlaintext(plain, '\0'));
  OpensslEnc("-nopad", "plain.bin", "cipher.bin");
  const std::string iv(reinterpret_cast<const char*>(Iv()->Value()), 16);
  // Unlike the output of Encipher, this ciphertext has no padding block at its end, so the reader
  // must not expect one in this mode.
  auto stream = Decipher(iv + ZqTestTempFolder::ReadFile(mFolder / "cipher.bin"), Mode::UseLengthHeader);
  EXPECT_EQ(stream->Length(), 777);
  EXPECT_EQ(ReadAll(*stream), plain);
}

}  // namespace
