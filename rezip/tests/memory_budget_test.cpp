// rezip within its memory budget: archives whose members declare huge LZMA
// dictionaries, measured with getrusage.
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "ziplib/container/archive_writer.h"
#include "ziplib/io/memory_stream.h"

namespace rezip_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ZIP LZMA data (its header, then a stream with an end marker) for `size`
// zeros, made with a small dictionary, then declaring `dict` bytes: the
// stream decodes the same with any dictionary at least as large.
Bytes lzma_zeros(std::uint64_t size, std::uint32_t dict, std::uint32_t* crc) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  options.dict_size = 1 << 16;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t props[5];
  EXPECT_EQ(lzma_properties_encode(filters, props), LZMA_OK);
  Bytes out = {9, 20, 5, 0, props[0]};
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(dict >> (8 * i)));

  lzma_stream s = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
  Bytes zeros(1 << 20, 0), buf(1 << 16);
  *crc = 0;
  std::uint64_t left = size;
  lzma_ret rc = LZMA_OK;
  while (rc != LZMA_STREAM_END) {
    if (s.avail_in == 0 && left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      left -= n;
      *crc = static_cast<std::uint32_t>(crc32(*crc, zeros.data(), static_cast<uInt>(n)));
      s.next_in = zeros.data();
      s.avail_in = n;
    }
    s.next_out = buf.data();
    s.avail_out = buf.size();
    rc = lzma_code(&s, left == 0 && s.avail_in == 0 ? LZMA_FINISH : LZMA_RUN);
    EXPECT_TRUE(rc == LZMA_OK || rc == LZMA_STREAM_END) << rc;
    if (rc != LZMA_OK && rc != LZMA_STREAM_END) break;
    out.insert(out.end(), buf.data(), buf.data() + (buf.size() - s.avail_out));
  }
  lzma_end(&s);
  return out;
}

ziplib::WriterEntry lzma_entry(const std::string& name, std::uint64_t size, std::uint32_t crc,
                               std::size_t packed) {
  ziplib::WriterEntry e;
  e.name = name;
  e.method = 14;
  e.version_needed = 63;
  e.flags = 0x0002;  // end marker
  e.crc32 = crc;
  e.uncompressed_size = size;
  e.compressed_size = packed;
  return e;
}

std::uint64_t children_peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) << 10;  // kilobytes on Linux
}

constexpr std::uint32_t kHugeDictionary = 1536u << 20;  // 1.5 GiB
constexpr std::uint64_t kMiB = 1 << 20;

// Twelve LZMA members of zeros, each declaring a 1.5 GiB dictionary. The
// decoder uses it only as far as its output goes, so each needs about its
// size: 96 MiB, more than the budget of 64 MiB, so each runs alone however
// many threads there are. Twelve at once (or two, on two cores) would take
// far more.
TEST(RezipMemory, MembersThatNeedMoreThanTheBudgetRunAlone) {
  TempFolder t;
  const std::uint64_t size = 96 * kMiB;
  std::uint32_t crc = 0;
  Bytes packed = lzma_zeros(size, kHugeDictionary, &crc);
  ziplib::VectorSink sink;
  ziplib::ArchiveWriter w(sink);
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(
        w.add_member(lzma_entry("zeros" + std::to_string(i), size, crc, packed.size()), packed));
  ASSERT_TRUE(w.finish({}));
  write_file(t / "big.zip", std::string(sink.bytes.begin(), sink.bytes.end()));
  const std::string before = read_file(t / "big.zip");

  RunResult r = run(t.path(), "REZIP_MEMORY_MB=64 " + rezip() + " big.zip");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("left as it is, nothing smaller"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(t / "big.zip"), before);
  // The larger of the budget and the biggest single need, with room for the
  // program itself and its buffers.
  const std::uint64_t bound = std::max<std::uint64_t>(64 * kMiB, size) + 48 * kMiB;
  const std::uint64_t peak = children_peak_rss();
  // AddressSanitizer keeps freed memory in quarantine and ThreadSanitizer
  // adds its shadow memory: their RSS says nothing.
  if (kSlowdown > 1) GTEST_SKIP() << "no memory measure under the sanitizers";
  std::printf("peak RSS %llu MiB, bound %llu MiB\n", static_cast<unsigned long long>(peak / kMiB),
              static_cast<unsigned long long>(bound / kMiB));
  EXPECT_LT(peak, bound);
  EXPECT_GT(peak, size / 2) << "the decoder did not use its dictionary: the test measures nothing";
}

// A member that asks for more than any decoder may take (a dictionary of
// 2 GiB used in full) is kept as it is with a message, and counts as a
// failure; the rest of the archive is still recompressed.
TEST(RezipMemory, AMemberThatCannotHaveItsMemoryIsKeptWithAMessage) {
  TempFolder t;
  std::uint32_t crc = 0;
  Bytes packed = lzma_zeros(1000, 0xffffffffu, &crc);
  const std::uint64_t declared = std::uint64_t{2048} * kMiB;
  std::string text = prose(40000, 7);
  Bytes plain(text.begin(), text.end());
  ziplib::WriterEntry s;
  s.name = "prose.txt";
  s.crc32 = static_cast<std::uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size())));
  s.uncompressed_size = s.compressed_size = plain.size();
  ziplib::VectorSink sink;
  ziplib::ArchiveWriter w(sink);
  ASSERT_TRUE(w.add_member(lzma_entry("huge.bin", declared, crc, packed.size()), packed));
  ASSERT_TRUE(w.add_member(s, plain));
  ASSERT_TRUE(w.finish({}));
  write_file(t / "a.zip", std::string(sink.bytes.begin(), sink.bytes.end()));

  RunResult r = run(t.path(), rezip() + " -v a.zip");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("huge.bin: LZMA "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" (not enough memory)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("a.zip: member huge.bin: kept as it is: LZMA: a dictionary of 2048 MiB"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("a.zip: recompressed"), std::string::npos) << r.out;
  std::string after = read_file(t / "a.zip");
  EXPECT_NE(after.find(std::string(packed.begin(), packed.end())), std::string::npos)
      << "the member's data is not kept byte for byte";
}

}  // namespace
}  // namespace rezip_test

namespace rezip_test {
namespace {

// With a budget of 1 MiB no member fits the in-memory encoder: every one
// goes through the streaming encoder, in a real archive of PKZIP 1.10 and
// one of Info-ZIP zip -9 made from the same files. The peers accept the
// results, and everything the archive held is kept.
TEST(RezipMemory, TheStreamingEncoderOnRealArchives) {
  const std::string fixtures = std::string(TOOLS_FIXTURES_DIR) + "/defacto2-server";
  if (!exists(fixtures + "/PKZ110EI.ZIP")) GTEST_SKIP() << "no PKZ110EI.ZIP in " << fixtures;
  TempFolder t;
  ASSERT_EQ(
      run(t.path(), "cp " + shell_quoted(fixtures + "/PKZ110EI.ZIP") + " pk.zip && cp -r " +
                        shell_quoted(fixtures + "/uncompress") + " u && zip -q -9 -j z.zip u/*")
          .status,
      0);
  for (const char* name : {"pk.zip", "z.zip"}) {
    SCOPED_TRACE(name);
    const std::string before = describe_archive(t / name);
    RunResult r = run(t.path(), "REZIP_MEMORY_MB=1 REZIP_THREADS=4 " + rezip() + " " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(peers_check(t / name), "");
    EXPECT_EQ(describe_archive(t / name), before);
    // PKZIP's own imploded members are beaten by the streaming encoder too.
    if (std::string(name) == "pk.zip") {
      EXPECT_NE(r.out.find("pk.zip: recompressed"), std::string::npos) << r.out;
    }
  }
}

}  // namespace
}  // namespace rezip_test
