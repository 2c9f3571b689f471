/*
 * Checks a cache of deflate-compressed files from three sides: the bytes it produces, its refusal
 * of paths that are not readable files, and its bookkeeping. The output is judged by Python's
 * zlib, an independent decoder, through files in a temporary folder. The lookup tests go through
 * the instance from GetInstance, whose counters outlive a single test.
 */
#include <zqf/staticweb/ZqHttpCompressedCache.h>

#include <support/ZqLogCapture.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(ZqHttpCompressedCacheTest, CompressesToRawDeflateThatZlibReads) {
  ZQ_REQUIRE_TOOL("python3");
  ZqTestTempFolder folder;
  struct Case {
    const char* name;
    std::string content;
  };
  std::string mixed;
  // Steps by 7919 % 251 = 138, so the bytes run 0, 138, 25 and so on, repeating after 251. The
  // largest product, 199999 * 7919 = 1583792081, still fits a 32-bit int.
  for (int i = 0; i < 200000; ++i) mixed += static_cast<char>((i * 7919) % 251);
  const Case cases[] = {{"empty", ""}, {"text", std::string(100000, 'a') + "tail"}, {"mixed", mixed}};
  for (const Case& c : cases) {
    const auto file = folder.Path() / "input.bin";
    std::ofstream(file, std::ios::binary) << c.content;
    const auto stream = ZqHttpCompressedCache::CreateDeflateStream(file);
    // The buffer may be longer than the stream, so only the first `size` bytes are written out
    // below.
    ASSERT_LE(stream->size, stream->data.size()) << c.name;
    const auto compressed = folder.Path() / "output.deflate";
    // The temporary stream closes at the end of the statement, so the bytes are on file before
    // Python opens it.
    std::ofstream(compressed, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream->data.data()), static_cast<std::streamsize>(stream->size));
    // A window value of -15 makes zlib expect raw deflate, with no header or checksum around it.
    const auto result = zqtest::Run(
        "/usr/bin/python3 -c \"import zlib,sys; d=zlib.decompress(open(sys.argv[1],'rb').read(), -15); "
        "print('SAME' if d == open(sys.argv[2],'rb').read() else 'DIFFERENT')\" " +
        compressed.string() + " " + file.string());
    EXPECT_EQ(result.output, "SAME\n") << c.name;
  }
}

TEST(ZqHttpCompressedCacheTest, RefusesAFolderOrAMissingFile) {
  ZqTestTempFolder folder;
  EXPECT_THROW(ZqHttpCompressedCache::CreateDeflateStream(folder.Path()), std::filesystem::filesystem_error);
  EXPECT_THROW(ZqHttpCompressedCache::GetInstance()->GetDeflateStream(folder.Path() / "missing"),
               std::filesystem::filesystem_error);
}

// A miss, then hits while the file stays as it was; a changed file is a miss again.
TEST(ZqHttpCompressedCacheTest, CountsHitsAndMissesAndLogsTheRatio) {
  ZqTestTempFolder folder;
  auto* cache = ZqHttpCompressedCache::GetInstance();
  const auto file = folder.Path() / "page.html";
  std::ofstream(file) << "first";
  // Earlier lookups in the same process may have counted already, so the checks compare with these
  // starting values.
  const int64_t hits = cache->GetHits();
  const int64_t misses = cache->GetMisses();
  const auto first = cache->GetDeflateStream(file);
  EXPECT_EQ(cache->GetDeflateStream(file), first);
  EXPECT_EQ(cache->GetDeflateStream(file), first);
  EXPECT_EQ(cache->GetHits(), hits + 2);
  EXPECT_EQ(cache->GetMisses(), misses + 1);
  // The length changes too, from 5 to 14 bytes, so the change shows in more than the modification
  // time.
  std::ofstream(file) << "second, longer";
  EXPECT_NE(cache->GetDeflateStream(file), first);
  EXPECT_EQ(cache->GetMisses(), misses + 2);
  ZqLogCapture log;
  cache->PrintRatio();
  // At least 4 after the lookups above, so the division below is never by zero. With 2 hits and 2
  // misses the line ends in "2/4 (50%)"; fractions are cut off.
  const int64_t total = cache->GetHits() + cache->GetMisses();
  EXPECT_EQ(log.Count("ZqLRUCache cache hit ratio: " + std::to_string(cache->GetHits()) + "/" + std::to_string(total) +
                      " (" + std::to_string(cache->GetHits() * 100 / total) + "%)"),
            1u);
}

}  // namespace
