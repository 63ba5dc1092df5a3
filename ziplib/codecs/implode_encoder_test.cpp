#include "ziplib/codecs/implode_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_program.h"
#include "tests/temp_folder.h"
#include "ziplib/codecs/bit_reader.h"
#include "ziplib/codecs/implode.h"
#include "ziplib/codecs/shannon_fano.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/memory_stream.h"
#include "ziplib/io/random_access_file.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t next_random(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  Bytes v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(next_random(seed) >> 11);
  return v;
}

Bytes repeated(const std::string& unit, std::size_t n) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(unit[i % unit.size()]);
  return v;
}

Bytes block_twice(std::size_t block, std::uint32_t seed) {
  Bytes v = random_bytes(block, seed);
  Bytes w = v;
  v.insert(v.end(), w.begin(), w.end());
  v.insert(v.end(), w.begin(), w.begin() + 500);
  return v;
}

// Text-like input from a fixed vocabulary: compressible, with matches at
// every distance.
Bytes words(std::size_t n, std::uint32_t seed) {
  static const char* vocabulary[] = {"the ",  "quick ", "brown ", "fox ",   "jumps ", "over ",
                                     "lazy ", "dog ",   "and ",   "then ",  "runs ",  "away ",
                                     "from ", "a ",     "big ",   "cat. \n"};
  Bytes v;
  while (v.size() < n) {
    const char* w = vocabulary[next_random(seed) % 16];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

// Runs of every length from 1 to 400: each length code and the raw bits of
// the longest ones.
Bytes runs_of_every_length() {
  Bytes v;
  std::uint32_t seed = 5;
  for (unsigned k = 1; k <= 400; ++k) {
    v.push_back(static_cast<std::uint8_t>(next_random(seed)));
    v.insert(v.end(), k, v.back());
  }
  return v;
}

Bytes read_prefix(const fs::path& path, std::size_t limit) {
  std::ifstream f(path, std::ios::binary);
  Bytes v((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (v.size() > limit) v.resize(limit);
  return v;
}

// Byte b occurs fib(b + 1) times, shuffled: an unlimited Huffman code for
// these literals would need 23 bits, so the literal tree must be limited.
Bytes fibonacci_counts() {
  Bytes v;
  std::uint32_t a = 1, b = 1;
  for (unsigned sym = 0; sym < 24; ++sym) {
    v.insert(v.end(), a, static_cast<std::uint8_t>(sym * 10));
    std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  std::uint32_t seed = 99;
  for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[next_random(seed) % i]);
  return v;
}

struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> test_inputs() {
  std::vector<Input> in = {
      {"empty", {}},
      {"one byte", {'A'}},
      {"one zero byte", {0}},
      {"two bytes", {'A', 'A'}},
      {"short text", repeated("hello, hello, world! ", 77)},
      {"words", words(40000, 1)},
      {"1 MB of one byte", Bytes(1 << 20, 0)},
      {"period 2", repeated("ab", 200000)},
      {"period 3", repeated("xyz", 200000)},
      {"incompressible", random_bytes(70000, 12345)},
      {"block at 4K", block_twice(4096, 2)},
      {"block at 8K", block_twice(8192, 3)},
      {"block just past 8K", block_twice(8193, 4)},
      {"runs of every length", runs_of_every_length()},
      {"fibonacci byte counts", fibonacci_counts()},
  };
  Bytes text = read_prefix(fs::path(TOOLS_CORPUS_DIR) / "hamlet.txt", 60000);
  if (!text.empty()) in.push_back({"hamlet", text});
  Bytes binary =
      read_prefix(fs::path(TOOLS_FIXTURES_DIR) / "defacto2-server/uncompress/TEST.EXE", 100000);
  if (binary.empty()) binary = read_prefix("/usr/bin/bash", 100000);
  if (!binary.empty()) in.push_back({"executable", binary});
  return in;
}

struct Encoding {
  std::string label;
  ImplodeStream stream;
};

std::vector<Encoding> all_encodings(const Bytes& data) {
  std::vector<Encoding> e;
  for (int v = 0; v < 4; ++v) {
    bool dict8k = v & 2, literal_tree = v & 1;
    e.push_back({std::string(dict8k ? "8K" : "4K") + (literal_tree ? "-3trees" : "-2trees"),
                 implode_encode(data, dict8k, literal_tree)});
  }
  e.push_back({"best", implode_best(data, 4)});
  e.push_back(
      {"best, level 9", implode_best(data, 4, implode_options_for_level(kImplodeLevelMax))});
  return e;
}

// Decodes with this library's decoder.
CodecResult decode(const ImplodeStream& s, std::size_t size, Bytes& out) {
  MemorySource src(s.data, 777);  // odd chunks exercise the reader's refills
  VectorSink sink;
  CodecResult r = implode_decode(src, sink, size, s.flags);
  out = std::move(sink.bytes);
  return r;
}

// The trees at the start of the stream: each code length 1-16 and every
// tree complete (Kraft sum exactly 1), as the peers' decoders need. Stores
// the longest code length found in longest.
void expect_complete_trees(const ImplodeStream& s, const std::string& label, unsigned& longest) {
  longest = 0;
  std::size_t at = 0;
  std::vector<std::size_t> sizes;
  if (s.flags & kImplodeFlagLiteralTree) sizes.push_back(256);
  sizes.push_back(64);
  sizes.push_back(64);
  for (std::size_t n : sizes) {
    std::vector<std::uint8_t> lengths(n);
    std::size_t used = 0;
    ASSERT_TRUE(shannon_fano::parse_description(std::span(s.data).subspan(at), lengths, used))
        << label;
    at += used;
    std::uint64_t kraft = 0;  // in units of 2^-16
    for (auto l : lengths) {
      ASSERT_GE(l, 1u) << label;
      ASSERT_LE(l, 16u) << label;
      longest = std::max<unsigned>(longest, l);
      kraft += std::uint64_t{1} << (16 - l);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 16) << label << ": incomplete tree of " << n;
  }
}

// Walks the tokens of a stream and checks each copy: it reaches no further
// back than the bytes already produced and no further than the dictionary.
// (Decoders treat bytes before the start as zeros, so decoding alone cannot
// see such a copy where the data starts with zeros.)
void expect_copies_inside_data(const ImplodeStream& s, std::size_t size, const std::string& label) {
  MemorySource src(s.data);
  BitReader br(src);
  const bool literal_tree = s.flags & kImplodeFlagLiteralTree;
  const bool dict8k = s.flags & kImplodeFlag8K;
  shannon_fano::Decoder literal, length, distance;
  std::vector<std::uint8_t> lengths256(256), lengths64(64);
  if (literal_tree) {
    ASSERT_TRUE(shannon_fano::read_description(br, lengths256) && literal.build(lengths256))
        << label;
  }
  ASSERT_TRUE(shannon_fano::read_description(br, lengths64) && length.build(lengths64)) << label;
  ASSERT_TRUE(shannon_fano::read_description(br, lengths64) && distance.build(lengths64)) << label;
  const unsigned low_bits = dict8k ? 7 : 6, min_length = literal_tree ? 3 : 2;
  std::size_t pos = 0;
  while (pos < size) {
    if (br.bits(1)) {
      if (literal_tree) {
        ASSERT_GE(literal.decode(br), 0) << label;
      } else {
        br.bits(8);
      }
      ++pos;
      continue;
    }
    std::size_t d = br.bits(low_bits);
    int high = distance.decode(br);
    int len = length.decode(br);
    ASSERT_TRUE(high >= 0 && len >= 0) << label;
    d += (static_cast<std::size_t>(high) << low_bits) + 1;
    std::size_t n = static_cast<std::size_t>(len) + min_length;
    if (len == 63) n += br.bits(8);
    ASSERT_LE(d, pos) << label << ": copy reaches before the start at " << pos;
    ASSERT_LE(d, dict8k ? 8192u : 4096u) << label;
    ASSERT_LE(pos + n, size) << label << ": copy runs past the end";
    pos += n;
  }
  EXPECT_FALSE(br.overrun()) << label;
}

void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A minimal archive holding the given imploded members: local headers with
// the data, the central directory, the end record.
void write_zip(const fs::path& path, const Bytes& original, const std::vector<Encoding>& members) {
  std::string body, directory;
  std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, original.data(), static_cast<uInt>(original.size())));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const ImplodeStream& s = members[i].stream;
    std::string name = "m" + std::to_string(i);
    std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    auto fields = [&](std::string& h) {
      put16(h, 10);  // version needed to extract: 1.0
      put16(h, s.flags);
      put16(h, 6);  // method: imploded
      put16(h, 0);
      put16(h, 0x21);  // 1980-01-01
      put32(h, crc);
      put32(h, static_cast<std::uint32_t>(s.data.size()));
      put32(h, static_cast<std::uint32_t>(original.size()));
      put16(h, static_cast<unsigned>(name.size()));
      put16(h, 0);
    };
    put32(body, 0x04034b50);
    fields(body);
    body += name;
    body.append(s.data.begin(), s.data.end());
    put32(directory, 0x02014b50);
    put16(directory, 10);
    fields(directory);
    for (int k = 0; k < 3; ++k) put16(directory, 0);  // comment, disk, internal attributes
    put32(directory, 0);                              // external attributes
    put32(directory, offset);
    directory += name;
  }
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<unsigned>(members.size()));
  put16(end, static_cast<unsigned>(members.size()));
  put32(end, static_cast<std::uint32_t>(directory.size()));
  put32(end, static_cast<std::uint32_t>(body.size()));
  put16(end, 0);
  std::ofstream f(path, std::ios::binary);
  f << body << directory << end;
}

TEST(ImplodeEncoder, EveryVariantRoundTripsAndPeersAgree) {
  const bool peers = tools_testing::program_found("unzip") && tools_testing::program_found("7zz");
  if (!peers)
    std::fprintf(stderr, "unzip or 7zz missing: checking with this library's decoder only\n");
  tools_testing::TempFolder tmp("implode_encoder_test");
  ASSERT_FALSE(tmp.path().empty());
  for (const Input& input : test_inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<Encoding> encodings = all_encodings(input.data);
    for (const Encoding& e : encodings) {
      SCOPED_TRACE(e.label);
      Bytes back;
      CodecResult r = decode(e.stream, input.data.size(), back);
      ASSERT_TRUE(r.ok()) << r.message;
      ASSERT_TRUE(back == input.data);
      unsigned longest = 0;
      expect_complete_trees(e.stream, e.label, longest);
      // Here the literal tree needs the length limit, and reaches it.
      if (input.name == "fibonacci byte counts" && (e.stream.flags & kImplodeFlagLiteralTree)) {
        EXPECT_EQ(longest, 16u);
      }
      expect_copies_inside_data(e.stream, input.data.size(), e.label);
    }
    // The flag bits say which variant each stream is.
    EXPECT_EQ(encodings[0].stream.flags, 0);
    EXPECT_EQ(encodings[1].stream.flags, kImplodeFlagLiteralTree);
    EXPECT_EQ(encodings[2].stream.flags, kImplodeFlag8K);
    EXPECT_EQ(encodings[3].stream.flags, kImplodeFlag8K | kImplodeFlagLiteralTree);
    if (!peers) continue;

    fs::path zip = tmp.location() / "t.zip";
    write_zip(zip, input.data, encodings);
    tools_testing::ProgramResult t = tools_testing::run_program({"unzip", "-tqq", zip.string()});
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    t = tools_testing::run_program({"7zz", "t", zip.string()});
    EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
    for (std::size_t i = 0; i < encodings.size(); ++i) {
      tools_testing::ProgramResult extracted =
          tools_testing::run_program({"unzip", "-p", zip.string(), "m" + std::to_string(i)});
      EXPECT_EQ(extracted.exit_code, 0) << encodings[i].label << ": " << extracted.err;
      EXPECT_TRUE(Bytes(extracted.out.begin(), extracted.out.end()) == input.data)
          << encodings[i].label << ": unzip -p differs";
    }
  }
}

TEST(ImplodeEncoder, CompressesWhatRepeats) {
  // Sizes that show the parse and the trees at work, with room to spare.
  struct Case {
    const char* name;
    Bytes data;
    std::size_t at_most;
  } cases[] = {
      // 320-byte copies of 17 bits each: flag, 6 low distance bits, two
      // 1-bit codes and the 8 extra length bits.
      {"1 MB of one byte", Bytes(1 << 20, 'z'), 7000},
      {"period 2", repeated("ab", 200000), 1400},
      {"words", words(40000, 9), 40000 * 45 / 100},
  };
  for (const Case& c : cases) {
    ImplodeStream s = implode_best(c.data, 2);
    EXPECT_LE(s.data.size(), c.at_most) << c.name;
  }
  // Random bytes cannot shrink; the flag bit per literal makes them grow by
  // about 1/8 (2 trees) at most.
  Bytes noise = random_bytes(50000, 77);
  ImplodeStream s = implode_best(noise, 2);
  EXPECT_LE(s.data.size(), noise.size() * 9 / 8 + 300);
}

TEST(ImplodeEncoder, SameBytesWhateverTheThreadCount) {
  // Longer than one match-search segment, so the search itself is split.
  Bytes data = words(700000, 3);
  Bytes noise = random_bytes(30000, 8);
  data.insert(data.begin() + 300000, noise.begin(), noise.end());
  ImplodeStream one = implode_best(data, 1);
  ImplodeStream many = implode_best(data, 8);
  EXPECT_EQ(one.flags, many.flags);
  EXPECT_TRUE(one.data == many.data);
  Bytes back;
  ASSERT_TRUE(decode(many, data.size(), back).ok());
  EXPECT_TRUE(back == data);
}

TEST(ImplodeEncoder, SameBytesWhateverTheThreadCountOnSmallInputs) {
  // Small inputs are cut into smaller search segments and parse blocks
  // (16K and 32K here, with cuts inside long matches and between them);
  // the bytes still must not depend on how many threads share them out.
  for (std::size_t size : {std::size_t{40000}, std::size_t{100000}, std::size_t{205000}}) {
    Bytes data = words(size, 11);
    Bytes run(5000, 'q');
    data.insert(data.begin() + 16000, run.begin(), run.end());
    ImplodeStream one = implode_best(data, 1);
    for (unsigned threads : {2u, 5u, 15u}) {
      ImplodeStream many = implode_best(data, threads);
      EXPECT_EQ(one.flags, many.flags) << size << " bytes, " << threads << " threads";
      EXPECT_TRUE(one.data == many.data) << size << " bytes, " << threads << " threads";
    }
    Bytes back;
    ASSERT_TRUE(decode(one, data.size(), back).ok()) << size;
    EXPECT_TRUE(back == data) << size;
  }
}

TEST(ImplodeEncoder, SameBytesWhetherThe4KVariantIsParsedBesideThe8KOneOrAfterIt) {
  // Enough threads parse the 4K variant beside the 8K one and drop it where
  // the 8K one copies much from beyond 4K; with few it is parsed after, or
  // not at all. Copies 6000 back (dropped) and near ones (kept).
  auto repeated = [](const Bytes& block, int times) {
    Bytes v;
    for (int k = 0; k < times; ++k) v.insert(v.end(), block.begin(), block.end());
    for (std::size_t i = 0; i < v.size(); i += 97) v[i] ^= 0x20;  // not one long copy
    return v;
  };
  for (const Bytes& data : {repeated(words(6000, 5), 10), repeated(random_bytes(1000, 6), 60)}) {
    ImplodeStream one = implode_best(data, 1);
    for (unsigned threads : {3u, 64u}) {
      ImplodeStream many = implode_best(data, threads);
      EXPECT_EQ(one.flags, many.flags) << threads << " threads";
      EXPECT_TRUE(one.data == many.data) << threads << " threads";
    }
    Bytes back;
    ASSERT_TRUE(decode(one, data.size(), back).ok());
    EXPECT_TRUE(back == data);
  }
}

// The streaming encoder, fed in pieces of odd sizes.
ImplodeStream implode_streamed(const Bytes& data, unsigned jobs, unsigned threads,
                               std::uint64_t worth_below, StreamImplodeResult* result,
                               const ImplodeEncodeOptions& options = {}) {
  auto feed = [&](Sink& sink) {
    std::size_t at = 0, piece = 1;
    while (at < data.size()) {
      std::size_t n = std::min(piece, data.size() - at);
      if (!sink.write(data.data() + at, n)) return false;
      at += n;
      piece = piece * 7 + 3;
    }
    return true;
  };
  VectorSink out;
  *result = implode_streaming(feed, out, worth_below, jobs, threads, options);
  ImplodeStream s;
  s.data = std::move(out.bytes);
  s.flags = result->flags;
  return s;
}

// Inputs around the segment size, a long run across a cut, noise: every
// stream decodes, its trees are complete, no copy reaches before the data,
// and the bytes are the same for any number of jobs and threads.
TEST(ImplodeEncoder, StreamingRoundTripsWithTheSameBytesForAnyJobsAndThreads) {
  const std::size_t seg = kImplodeStreamSegment;
  Bytes mixed = words(2 * seg + seg / 2, 5);
  std::fill(mixed.begin() + seg - 1000, mixed.begin() + seg + 5000, 'z');
  Bytes noise = random_bytes(100000, 6);
  std::copy(noise.begin(), noise.end(), mixed.begin() + 2 * seg - 50000);
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {{"empty", {}},
               {"one byte", Bytes(1, 'a')},
               {"one segment", words(seg, 1)},
               {"a segment and a byte", words(seg + 1, 2)},
               {"two and a half segments, mixed", mixed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamImplodeResult r1, r2;
    ImplodeStream one = implode_streamed(c.data, 1, 1, UINT64_MAX, &r1);
    ImplodeStream many = implode_streamed(c.data, 3, 4, UINT64_MAX, &r2);
    ASSERT_TRUE(r1.ok && r1.worth_it && r2.ok && r2.worth_it);
    EXPECT_EQ(r1.bytes, one.data.size());
    EXPECT_EQ(one.flags, many.flags);
    EXPECT_TRUE(one.data == many.data) << "the bytes depend on jobs or threads";
    Bytes back;
    CodecResult d = decode(many, c.data.size(), back);
    ASSERT_TRUE(d.ok()) << d.message;
    EXPECT_TRUE(back == c.data);
    unsigned longest = 0;
    expect_complete_trees(many, c.name, longest);
    expect_copies_inside_data(many, c.data.size(), c.name);
    EXPECT_GE(many.data.size(), implode_least_bytes(c.data.size()));
    // Segments of 16K: many joins, pieces ending at every bit position.
    ImplodeEncodeOptions small;
    small.stream_segment = 1 << 14;
    Bytes part(c.data.begin(), c.data.begin() + std::min<std::size_t>(c.data.size(), 300000));
    ImplodeStream a = implode_streamed(part, 1, 1, UINT64_MAX, &r1, small);
    ImplodeStream b = implode_streamed(part, 5, 3, UINT64_MAX, &r2, small);
    EXPECT_TRUE(a.data == b.data) << "16K segments: the bytes depend on jobs or threads";
    back.clear();
    d = decode(b, part.size(), back);
    ASSERT_TRUE(d.ok()) << d.message;
    EXPECT_TRUE(back == part);
  }
  // Close to the in-memory encoder, and nothing written when the first
  // pass already shows no gain.
  StreamImplodeResult r;
  ImplodeStream streamed = implode_streamed(mixed, 2, 2, UINT64_MAX, &r);
  ImplodeStream whole = implode_best(mixed, 4);
  EXPECT_LT(streamed.data.size(), whole.data.size() + whole.data.size() / 50);
  ImplodeStream none = implode_streamed(mixed, 2, 2, streamed.data.size() / 2, &r);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.worth_it);
  EXPECT_TRUE(none.data.empty());
}

TEST(ImplodeEncoder, BestIsNoLargerThanAnySinglePassVariant) {
  for (const Bytes& data : {words(30000, 4), runs_of_every_length(), random_bytes(3000, 5)}) {
    ImplodeEncodeOptions one_pass;
    one_pass.passes = 1;
    std::size_t best = implode_best(data, 1).data.size();
    for (int v = 0; v < 4; ++v)
      EXPECT_LE(best, implode_encode(data, v & 2, v & 1, one_pass).data.size()) << "variant " << v;
  }
}

// The first passes of implode_best parse a sample of the blocks; whatever is
// refined or not, and however many passes, the stream must still cover the
// whole input.
TEST(ImplodeEncoder, BestRoundTripsWithAnyPassCountWhetherRefinedOrNot) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"text, refined", words(150000, 9)},
                        {"noise, not refined", random_bytes(150000, 10)}};
  for (const Case& c : cases) {
    for (unsigned passes : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::string(c.name) + ", passes " + std::to_string(passes));
      ImplodeEncodeOptions options;
      options.passes = passes;
      ImplodeStream s = implode_best(c.data, 2, options);
      Bytes back;
      CodecResult r = decode(s, c.data.size(), back);
      ASSERT_TRUE(r.ok()) << r.message;
      EXPECT_TRUE(back == c.data);
    }
  }
}

TEST(ImplodeEncoder, VectorParseGivesThePortableParsesBytes) {
  // The vector form of the optimal parse must find the very same paths, in
  // every variant, under the prices of several passes, and with the long
  // matches that a short nice length leaves to the tails.
  if (!implode_vector_parse()) GTEST_SKIP() << "no vector form of the parse on this processor";
  ImplodeEncodeOptions three_passes;
  three_passes.passes = 3;
  ImplodeEncodeOptions short_search;
  short_search.nice_length = 12;
  short_search.max_chain = 4;
  for (const ImplodeEncodeOptions& vector : {three_passes, short_search}) {
    ImplodeEncodeOptions portable = vector;
    portable.vector_parse = false;
    for (const Input& in : test_inputs()) {
      for (int v = 0; v < 4; ++v) {
        bool dict8k = v & 2, literal_tree = v & 1;
        EXPECT_TRUE(implode_encode(in.data, dict8k, literal_tree, vector).data ==
                    implode_encode(in.data, dict8k, literal_tree, portable).data)
            << in.name << ", variant " << v << ", nice length " << vector.nice_length;
      }
      EXPECT_TRUE(implode_best(in.data, 1, vector).data == implode_best(in.data, 1, portable).data)
          << in.name << ", nice length " << vector.nice_length;
    }
  }
}

TEST(ImplodeEncoder, LiteralTreeOnlyWhereItPays) {
  // Few distinct bytes with skewed frequencies and no repeats: a literal
  // tree beats 8 raw bits. Random bytes: it cannot.
  Bytes skewed;
  std::uint32_t seed = 11;
  for (int i = 0; i < 20000; ++i) {
    std::uint32_t r = next_random(seed) % 100;
    skewed.push_back(static_cast<std::uint8_t>(r < 60   ? 'e'
                                               : r < 85 ? 't'
                                               : r < 95 ? 'a'
                                                        : 'a' + r % 26));
  }
  EXPECT_TRUE(implode_best(skewed, 2).flags & kImplodeFlagLiteralTree);
  EXPECT_FALSE(implode_best(random_bytes(20000, 3), 2).flags & kImplodeFlagLiteralTree);
}

TEST(ImplodeEncoder, SmallerThanPkzip110OnItsOwnMembers) {
  // PKZIP 1.10's imploded members of PKZ110EI.ZIP against ours from the
  // original files (the small ones, to keep the test fast): the optimal
  // parse and compact tree descriptions must win on each.
  fs::path folder = fs::path(TOOLS_FIXTURES_DIR) / "defacto2-server";
  std::string error;
  auto file = RandomAccessFile::open((folder / "PKZ110EI.ZIP").string(), &error);
  if (!file) GTEST_SKIP() << "fixture PKZ110EI.ZIP not available: " << error;
  DirectoryResult dir = read_central_directory(*file);
  ASSERT_TRUE(dir.ok()) << dir.error;
  int compared = 0;
  for (const ZipEntry& e : dir.archive.entries) {
    if (e.method != 6 || e.uncompressed_size > 100000) continue;
    std::string name = e.name == "TEST~1.JPE" ? "TEST.JPEG" : e.name;
    Bytes original = read_prefix(folder / "uncompress" / name, SIZE_MAX);
    ASSERT_EQ(original.size(), e.uncompressed_size) << name;
    ImplodeStream ours = implode_best(original, 2);
    EXPECT_LT(ours.data.size(), e.compressed_size) << name;
    Bytes back;
    ASSERT_TRUE(decode(ours, original.size(), back).ok()) << name;
    EXPECT_TRUE(back == original) << name;
    ++compared;
  }
  EXPECT_GE(compared, 4);  // GIF, JPG, PCX, PNG, TEST~1.JPE
}

TEST(ImplodeEncoder, LevelNineBeatsEveryOtherEncoderOnPkzip110sTestFiles) {
  // The smallest member any other Implode encoder (PKZIP 1.10, Info-ZIP Zip
  // 1.1 -9, hwzip 2.0) made of each original file: the greatest effort must
  // reach it (TEST.BMP's long runs want matches followed to their end),
  // decode and not depend on the threads, and all of them together be no
  // larger than the default makes them (a single file may come out a few
  // bytes larger: the trees the parse is priced by settle elsewhere).
  struct Case {
    const char* name;
    std::size_t best_other;
  };
  const Case cases[] = {{"TEST.BMP", 6387},
                        {"TEST.PCX", 3740},
                        {"TEST.JPG", 9885},
                        {"TEST.PNG", 2859},
                        {"TEST.GIF", 2215}};
  fs::path folder = fs::path(TOOLS_FIXTURES_DIR) / "defacto2-server/uncompress";
  if (!fs::exists(folder / "TEST.BMP")) GTEST_SKIP() << "fixture folder " << folder << " missing";
  const ImplodeEncodeOptions nine = implode_options_for_level(kImplodeLevelMax);
  std::size_t total_nine = 0, total_default = 0;
  for (const Case& c : cases) {
    Bytes original = read_prefix(folder / c.name, SIZE_MAX);
    ImplodeStream ours = implode_best(original, 1, nine);
    EXPECT_LE(ours.data.size(), c.best_other) << c.name;
    total_nine += ours.data.size();
    total_default += implode_best(original, 1).data.size();
    ImplodeStream many = implode_best(original, 6, nine);
    EXPECT_EQ(ours.flags, many.flags) << c.name;
    EXPECT_TRUE(ours.data == many.data) << c.name;
    Bytes back;
    ASSERT_TRUE(decode(ours, original.size(), back).ok()) << c.name;
    EXPECT_TRUE(back == original) << c.name;
  }
  EXPECT_LE(total_nine, total_default);
}

// Copies that a restart's trees may price differently: long ones (the
// extra length byte), far ones in cheap distance codes beside near ones in
// dear codes, and members too small for more than a copy or two.
std::vector<Input> restart_inputs() {
  // Pieces of the first 3000 bytes again and again, further back each time
  // (from 3.4K out past 8K), beside near copies of the noise between them.
  Bytes far_and_near = words(3000, 31);
  for (std::uint32_t k = 0; k < 12; ++k) {
    const Bytes fresh = random_bytes(460, 40 + k);
    far_and_near.insert(far_and_near.end(), fresh.begin(), fresh.end());
    const Bytes far(far_and_near.begin() + 200 * k, far_and_near.begin() + 200 * k + 60);
    far_and_near.insert(far_and_near.end(), far.begin(), far.end());
    far_and_near.insert(far_and_near.end(), fresh.begin(), fresh.begin() + 40);
  }
  return {{"runs of every length", runs_of_every_length()},
          {"words", words(60000, 21)},
          {"far and near copies", far_and_near},
          {"tiny", repeated("abcab", 13)},
          {"noise", random_bytes(3000, 23)}};
}

TEST(ImplodeEncoder, RestartsNeverEndLargerAndKeepTheBytesWhateverTheThreads) {
  // A restart begins after the descent without them has settled, and the
  // smallest round is kept: never larger, in any variant. Its shaken
  // counts come from a fixed sequence, so the bytes stay the same for any
  // thread count.
  ImplodeEncodeOptions settled;
  settled.passes = 30;
  ImplodeEncodeOptions shaken = settled;
  shaken.restarts = 4;
  for (const Input& input : restart_inputs()) {
    SCOPED_TRACE(input.name);
    for (int v = 0; v < 4; ++v) {
      ImplodeStream before = implode_encode(input.data, v & 2, v & 1, settled);
      ImplodeStream after = implode_encode(input.data, v & 2, v & 1, shaken);
      EXPECT_LE(after.data.size(), before.data.size()) << "variant " << v;
      Bytes back;
      ASSERT_TRUE(decode(after, input.data.size(), back).ok()) << "variant " << v;
      EXPECT_TRUE(back == input.data) << "variant " << v;
      expect_copies_inside_data(after, input.data.size(), "variant " + std::to_string(v));
    }
    ImplodeStream one = implode_best(input.data, 1, shaken);
    ImplodeStream many = implode_best(input.data, 7, shaken);
    EXPECT_EQ(one.flags, many.flags);
    EXPECT_TRUE(one.data == many.data);
  }
}

TEST(ImplodeEncoder, LevelNineRestartsAndRefinesEveryVariantOfSmallMembers) {
  // On these originals of PKZIP 1.10's test archive the restarts and the
  // refinement of every variant each find bytes the descent from the best
  // first pass alone does not: level 9 without them is larger, on the
  // files together, and on no file smaller.
  fs::path folder = fs::path(TOOLS_FIXTURES_DIR) / "defacto2-server/uncompress";
  if (!fs::exists(folder / "TEST.PCX")) GTEST_SKIP() << "fixture folder " << folder << " missing";
  const ImplodeEncodeOptions nine = implode_options_for_level(kImplodeLevelMax);
  ImplodeEncodeOptions no_restarts = nine, best_variants_only = nine;
  no_restarts.restarts = 0;
  best_variants_only.refine_all_below = 0;
  std::size_t total_nine = 0, total_no_restarts = 0, total_best_only = 0;
  for (const char* name : {"TEST.PCX", "TEST.JPG", "TEST.GIF", "TEST.PNG"}) {
    Bytes original = read_prefix(folder / name, SIZE_MAX);
    const std::size_t ours = implode_best(original, 2, nine).data.size();
    const std::size_t without_restarts = implode_best(original, 2, no_restarts).data.size();
    const std::size_t without_every = implode_best(original, 2, best_variants_only).data.size();
    EXPECT_LE(ours, without_restarts) << name;
    EXPECT_LE(ours, without_every) << name;
    total_nine += ours;
    total_no_restarts += without_restarts;
    total_best_only += without_every;
  }
  EXPECT_LT(total_nine, total_no_restarts);
  EXPECT_LT(total_nine, total_best_only);
}

TEST(ImplodeEncoder, LevelsOtherThanNineAreTheDefaults) {
  const ImplodeEncodeOptions defaults;
  for (unsigned level : {0u, 1u, 8u, 10u}) {
    ImplodeEncodeOptions o = implode_options_for_level(level);
    EXPECT_EQ(o.passes, defaults.passes) << level;
    EXPECT_EQ(o.max_chain, defaults.max_chain) << level;
    EXPECT_EQ(o.nice_length, defaults.nice_length) << level;
    EXPECT_EQ(o.restarts, defaults.restarts) << level;
    EXPECT_EQ(o.refine_all_below, defaults.refine_all_below) << level;
  }
}

// Total cost of an optimal (unlimited) Huffman code, for comparison.
std::uint64_t huffman_cost(const std::vector<std::uint32_t>& freq) {
  std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> q;
  for (auto f : freq) q.push(f);
  std::uint64_t cost = 0;
  while (q.size() > 1) {
    std::uint64_t a = q.top();
    q.pop();
    std::uint64_t b = q.top();
    q.pop();
    cost += a + b;
    q.push(a + b);
  }
  return cost;
}

TEST(LimitedCodeLengths, CompleteWithinSixteenBitsAndOptimal) {
  std::vector<std::uint32_t> fibonacci(64, 0);
  fibonacci[0] = fibonacci[1] = 1;
  for (int i = 2; i < 30; ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
  std::vector<std::uint32_t> one(64, 0), two(256, 0), uniform(256, 5), random(256);
  one[17] = 1000;
  two[0] = 3;
  two[255] = 1;
  std::uint32_t seed = 1;
  for (auto& f : random) f = 1 + next_random(seed) % 1000;
  struct Case {
    const char* name;
    std::vector<std::uint32_t> freq;
    bool huffman_fits;  // an unlimited Huffman code would be within 16 bits
  } cases[] = {
      {"fibonacci (Huffman would need 29 bits)", fibonacci, false},
      {"all unused", std::vector<std::uint32_t>(64, 0), true},
      {"one used symbol", one, true},
      {"two used symbols", two, true},
      {"uniform", uniform, true},
      {"random", random, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> len = shannon_fano::limited_code_lengths(c.freq, 16);
    ASSERT_EQ(len.size(), c.freq.size()) << c.name;
    std::uint64_t kraft = 0, cost = 0;
    for (std::size_t i = 0; i < len.size(); ++i) {
      ASSERT_GE(len[i], 1) << c.name;
      ASSERT_LE(len[i], 16) << c.name;
      kraft += std::uint64_t{1} << (16 - len[i]);
      cost += std::uint64_t{c.freq[i]} * len[i];
    }
    EXPECT_EQ(kraft, 1u << 16) << c.name;
    // Where it fits, no limit is lost: as cheap as Huffman.
    std::vector<std::uint32_t> used;
    for (auto f : c.freq)
      if (f) used.push_back(f);
    if (c.huffman_fits && used.size() == c.freq.size()) {
      EXPECT_EQ(cost, huffman_cost(used)) << c.name;
    }
    if (!c.huffman_fits) {
      EXPECT_GT(cost, huffman_cost(used)) << c.name;
    }
  }
  // One used symbol among 64 gets a 1-bit code: it costs one bit per use.
  EXPECT_EQ(shannon_fano::limited_code_lengths(one, 16)[17], 1);
  // Short limits are honoured too.
  std::vector<std::uint8_t> tight = shannon_fano::limited_code_lengths(fibonacci, 7);
  EXPECT_EQ(*std::max_element(tight.begin(), tight.end()), 7);
}

}  // namespace
}  // namespace ziplib
