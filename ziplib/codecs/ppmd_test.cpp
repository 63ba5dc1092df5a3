// The PPMd decoder on streams that 7-Zip writes: orders and memory sizes
// across their range, both ways of going on when the model's memory is
// full (many times over, on inputs larger than the model), then cut,
// lengthened, damaged and made-up streams.
#include "ziplib/codecs/ppmd.h"

#include <gtest/gtest.h>

#include <random>

#include "ziplib/io/memory_stream.h"
#include "ziplib/member/member_test_support.h"

namespace ziplib {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::read_file;
using testing::run;
using testing::sample_data;
using testing::shell_quote;
using testing::TempDir;
using testing::write_file;

std::uint32_t get_le(const Bytes& b, std::size_t at, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + i];
  return v;
}

// A PPMd stream of 7-Zip's, and the size it decodes to.
struct Stream {
  Bytes data;
  std::size_t size = 0;
};

// 7-Zip's PPMd stream for `plain` with `args`: the data of the one member
// of the archive it writes (the sizes are in its local header).
Stream seven_zip_ppmd(const TempDir& dir, const Bytes& plain, const std::string& args) {
  write_file(dir / "plain", plain);
  std::string archive = dir / "ppmd.zip";
  std::filesystem::remove(archive);
  EXPECT_EQ(run("cd " + shell_quote(dir.path().string()) + " && 7zz a -tzip " + args +
                " ppmd.zip plain >/dev/null"),
            0);
  Bytes zip = read_file(archive);
  EXPECT_GE(zip.size(), 30u);
  if (zip.size() < 30) return {};
  EXPECT_EQ(get_le(zip, 8, 2), 98u);
  std::size_t data = 30 + get_le(zip, 26, 2) + get_le(zip, 28, 2);
  std::size_t compressed = get_le(zip, 18, 4);
  EXPECT_LE(data + compressed, zip.size());
  Stream s;
  s.data.assign(zip.begin() + data, zip.begin() + data + compressed);
  s.size = get_le(zip, 22, 4);
  return s;
}

CodecResult decode(const Bytes& data, std::size_t size, Bytes* out, std::size_t chunk = SIZE_MAX) {
  MemorySource in(data, chunk);
  VectorSink sink;
  CodecResult r = ppmd_decode(in, sink, size);
  *out = std::move(sink.bytes);
  return r;
}

// Text of several kinds and binary stretches: far more contexts than a
// small model holds.
Bytes varied_input(std::size_t text_size) {
  Bytes plain = sample_data(text_size, 5);
  std::mt19937 rng(9);
  for (int i = 0; i < 200000; ++i) plain.push_back(static_cast<std::uint8_t>(rng() % 64 + 32));
  for (int i = 0; i < 100000; ++i) plain.push_back(static_cast<std::uint8_t>(rng()));
  Bytes more = sample_data(text_size / 2, 6);
  for (std::size_t i = 0; i < more.size(); ++i) plain.push_back(more[i] ^ (i % 7 == 0 ? 0x40 : 0));
  return plain;
}

// 7-Zip writes the restart way below level 7 and cuts off from there; it
// takes a smaller model than asked for when the input is under a sixteenth
// of it, so the largest models get the largest input.
TEST(Ppmd, DecodesWhatSevenZipWritesAcrossOrdersAndMemorySizes) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  const Bytes inputs[] = {varied_input(150000), varied_input(1500000), varied_input(5500000)};
  struct Case {
    unsigned order, mib;
    int level;          // 5: restart, 9: cut-off
    std::size_t input;  // 0, 1 or 2: about 0.5, 2.6 or 8.6 MB
  } cases[] = {
      {2, 1, 5, 1},   {2, 1, 9, 1},  {3, 2, 5, 1},  {3, 16, 9, 0},   {4, 1, 9, 1},  {4, 256, 5, 2},
      {6, 2, 5, 1},   {6, 2, 9, 1},  {8, 1, 5, 1},  {8, 1, 9, 1},    {8, 16, 5, 0}, {12, 2, 9, 1},
      {12, 16, 9, 1}, {16, 1, 5, 1}, {16, 1, 9, 1}, {16, 256, 9, 2},
  };
  for (const Case& c : cases) {
    std::string args = "-mm=PPMd:o=" + std::to_string(c.order) + ":mem=" + std::to_string(c.mib) +
                       "m -mx=" + std::to_string(c.level);
    SCOPED_TRACE(args);
    const Bytes& input = inputs[c.input];
    Stream s = seven_zip_ppmd(dir, input, args);
    ASSERT_GE(s.data.size(), 2u);
    unsigned header = s.data[0] | s.data[1] << 8;
    ASSERT_EQ((header & 0xF) + 1, c.order);
    ASSERT_EQ((header >> 4 & 0xFF) + 1, c.mib);
    ASSERT_EQ(header >> 12, c.level >= 7 ? 1u : 0u);
    Bytes out;
    CodecResult r = decode(s.data, s.size, &out);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(out == input) << "decoded " << out.size() << " bytes that differ";
    EXPECT_GE(ppmd_decoder_memory(s.data).bytes, std::uint64_t{c.mib} << 20);
    EXPECT_LE(ppmd_decoder_memory(s.data).bytes, std::uint64_t{c.mib + 2} << 20);
  }
}

// A stream of 7-Zip's (order 6, 1 MiB) kept here, for systems without it.
TEST(Ppmd, DecodesAStreamOfSevenZipsKeptHere) {
  const Bytes stream = {0x05, 0x00, 0x73, 0xF2, 0x6F, 0x2C, 0xE2, 0xD3, 0x9A, 0xB0, 0x6A, 0x90,
                        0x38, 0x1B, 0xC1, 0x7B, 0xDA, 0xD6, 0xD0, 0xA8, 0xC0, 0xFF, 0x0A, 0x96,
                        0x3E, 0x77, 0x4D, 0x93, 0x43, 0x6B, 0x22, 0x85, 0x34, 0x3B, 0xD4, 0xE1,
                        0xEA, 0xF3, 0x6E, 0xFE, 0x88, 0xC8, 0x9A, 0x50, 0xB6, 0x70, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0xE6, 0x2A, 0xF6, 0x9A, 0x00};
  std::string text;
  for (int i = 0; i < 20; ++i) text += "the quick brown fox jumps over the lazy dog. ";
  Bytes out;
  CodecResult r = decode(stream, text.size(), &out);
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(Ppmd, ReadsItsInputInPiecesOfAnySize) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  const Bytes plain = sample_data(20000, 2);
  Stream s = seven_zip_ppmd(dir, plain, "-mm=PPMd:o=6:mem=1m");
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    Bytes out;
    CodecResult r = decode(s.data, s.size, &out, chunk);
    EXPECT_TRUE(r.ok()) << chunk << ": " << r.message;
    EXPECT_TRUE(out == plain) << chunk;
  }
}

// The data must end exactly with the end mark and its flush: a stream cut
// anywhere, or with anything after it, or told a size other than its own, is
// an error, and the decoder never hands out more than the size it was told.
TEST(Ppmd, CutLengthenedAndMisSizedStreamsAreErrors) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  const Bytes plain = sample_data(3000, 4);
  Stream s = seven_zip_ppmd(dir, plain, "-mm=PPMd:o=8:mem=1m");
  ASSERT_GT(s.data.size(), 100u);
  for (std::size_t cut = 0; cut < s.data.size(); ++cut) {
    SCOPED_TRACE(cut);
    Bytes shorter(s.data.begin(), s.data.begin() + cut), out;
    CodecResult r = decode(shorter, s.size, &out);
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.message.empty());
    EXPECT_LE(out.size(), s.size);
  }
  for (const Bytes& tail : {Bytes{0}, Bytes{0x55, 0xAA}, Bytes(1000, 7)}) {
    Bytes longer = s.data, out;
    longer.insert(longer.end(), tail.begin(), tail.end());
    CodecResult r = decode(longer, s.size, &out);
    EXPECT_EQ(r.status, CodecStatus::corrupt) << r.message;
    EXPECT_EQ(r.message, "PPMd: data after the end mark");
  }
  Bytes out;
  CodecResult r = decode(s.data, s.size - 1, &out);
  EXPECT_EQ(r.status, CodecStatus::too_long) << r.message;
  EXPECT_EQ(out.size(), s.size - 1);
  // Told more than the stream holds, the decoder stops at the end mark
  // with what it had; the member's size check reports the difference.
  r = decode(s.data, s.size + 10, &out);
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(out == plain);
}

TEST(Ppmd, HeadersOutsideTheFormatAreRefusedWithTheReason) {
  struct Case {
    unsigned header;
    CodecStatus status;
    const char* message;
  } cases[] = {
      {0x0000, CodecStatus::corrupt, "PPMd: order 1 is not valid"},
      {0x2007, CodecStatus::unsupported,
       "PPMd: the freezing model restoration (2) is not supported"},
      {0x3007, CodecStatus::corrupt, "PPMd: model restoration 3 is not valid"},
      {0xF0F7, CodecStatus::corrupt, "PPMd: model restoration 15 is not valid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Bytes data = {static_cast<std::uint8_t>(c.header),
                  static_cast<std::uint8_t>(c.header >> 8),
                  0,
                  0,
                  0,
                  0,
                  0,
                  0};
    Bytes out;
    CodecResult r = decode(data, 10, &out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(out.empty());
  }
  Bytes out;
  EXPECT_EQ(decode({0x07}, 10, &out).status, CodecStatus::truncated);
  EXPECT_EQ(decode({}, 10, &out).status, CodecStatus::truncated);
  // A range coder cannot start with all ones.
  EXPECT_EQ(decode({0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 10, &out).message,
            "PPMd: invalid start of the range coder");
}

// The model's memory is the header's, read from the first 2 bytes; without
// them (encrypted data), the most a header can ask for.
TEST(Ppmd, MemoryNeedComesFromTheHeader) {
  constexpr std::uint64_t MiB = 1 << 20;
  struct Case {
    Bytes head;
    std::uint64_t model;
  } cases[] = {
      {{0x07, 0x00}, 1 * MiB},   {{0x17, 0x00}, 2 * MiB},       {{0xF7, 0x00}, 16 * MiB},
      {{0xF7, 0x1F}, 256 * MiB}, {{0xF7, 0x0F}, 256 * MiB},     {{}, 256 * MiB},
      {{0x07}, 256 * MiB},       {{0x17, 0x00, 0xAA}, 2 * MiB},
  };
  for (const Case& c : cases) {
    DecoderMemory need = ppmd_decoder_memory(c.head);
    EXPECT_TRUE(need.refusal.empty());
    EXPECT_GE(need.bytes, c.model);
    EXPECT_LE(need.bytes, c.model + 2 * MiB);
  }
}

// Made-up and damaged streams: an error or some bytes, never more than the
// size asked for, never a crash (the sanitizer builds watch the memory).
TEST(Ppmd, RandomAndDamagedStreamsNeverCrash) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; ++round) {
    Bytes data(2 + rng() % 3000);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // A valid header most of the time: order 2 to 16, 1 MiB, either method.
    if (round % 8 != 0) {
      data[0] = static_cast<std::uint8_t>(1 + rng() % 15);
      data[1] = static_cast<std::uint8_t>((rng() % 2) << 4);
    }
    Bytes out;
    const std::size_t size = 1 + rng() % 100000;
    CodecResult r = decode(data, size, &out);
    EXPECT_LE(out.size(), size);
    EXPECT_TRUE(r.ok() || !r.message.empty());
  }
}

TEST(Ppmd, DamagedSevenZipStreamsNeverCrash) {
  ZIPLIB_REQUIRE_TOOL("7zz");
  TempDir dir;
  const Bytes plain = varied_input(100000);
  Stream s = seven_zip_ppmd(dir, plain, "-mm=PPMd:o=16:mem=1m -mx=9");
  std::mt19937 rng(23);
  int failed = 0;
  for (int round = 0; round < 40; ++round) {
    Bytes damaged = s.data, out;
    std::size_t at = 2 + rng() % (damaged.size() - 2);
    damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ (1 + rng() % 255));
    CodecResult r = decode(damaged, s.size, &out);
    EXPECT_LE(out.size(), s.size);
    failed += !r.ok() || out != plain;
  }
  EXPECT_EQ(failed, 40);
}

}  // namespace
}  // namespace ziplib
