#include "ziplib/codecs/deflate_encoder.h"

// Zopfli's headers below zopfli.h and deflate.h are plain C without
// extern "C" of their own; symbols.h defines static functions this file
// uses only some of (where its folder is not a system one, as in the
// Windows build, the compiler would warn about the others).
extern "C" {
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/squeeze.h>
#include <zopfli/zopfli.h>
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <zopfli/symbols.h>
#pragma GCC diagnostic pop
}

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ziplib/codecs/bit_writer.h"
#include "ziplib/codecs/deflate_block_writer.h"
#include "ziplib/codecs/segment_feeder.h"

namespace ziplib {

namespace {

constexpr std::size_t kHistory = 32768;  // Deflate's window
constexpr std::size_t kMinSegment = std::size_t{1} << 14;
constexpr std::size_t kMaxSegment = std::size_t{1} << 30;  // positions fit 32 bits

// ---------------------------------------------------------------------------
// Where the blocks end.
//
// Each block of a Deflate stream brings its own prefix codes, so a block
// boundary pays for a code table (tens of bytes) and buys codes fitted to
// the data after it. Zopfli finds boundaries by recursive bisection, pricing
// every candidate with real prefix codes: on mixed data (programs) that is
// three quarters of its time, and its limit of 15 blocks per call leaves
// bytes behind. Here the segment is parsed greedily once, and the cuts are
// chosen by dynamic programming over candidates every kGrain symbols, each
// block priced by its symbols' entropy plus an estimate of its code table;
// then each cut moves to its best symbol within kGrain either way, and a
// cut whose two blocks cost less as one (priced by zopfli, real codes) goes.
// A block's zopfli tables take about kTableBytesPerByte per byte and
// kTableBytesPerSymbol per symbol: blocks are kept within kBlockMemory of
// them (about 128K of text), which costs almost nothing: a code fitted to
// that much data is rarely much worse than one fitted to more.

constexpr int kLitLenSymbols = 286, kSymbols = 286 + 30;
constexpr std::size_t kGrain = 256;
constexpr std::size_t kGreedyChunk = std::size_t{1} << 18;  // bytes per greedy pass
constexpr double kTableBytesPerByte = 34, kTableBytesPerSymbol = 128;
constexpr double kBlockMemory = static_cast<double>(kDeflateBlockTables);
// The code table's estimate: a fixed part, and bits per symbol used and
// per run of unused ones (measured on text and programs against zopfli's
// real tables: these give the smallest streams).
constexpr double kTableBits = 20, kBitsPerUsedSymbol = 2, kBitsPerUnusedRun = 3;

// One symbol of the greedy parse, as zopfli stores it.
using ParsedSymbol = LzSymbol;

double c_log2_c(std::uint32_t c) {
  static const std::vector<double> table = [] {
    std::vector<double> t(std::size_t{1} << 16);
    for (std::size_t i = 1; i < t.size(); ++i) t[i] = static_cast<double>(i) * std::log2(i);
    return t;
  }();
  return c < table.size() ? table[c] : c * std::log2(static_cast<double>(c));
}

// Estimated bits of a block with these symbol counts (the end-of-block
// symbol not counted), its length and distance extra bits, and its bytes:
// coded with prefix codes, or stored when that is smaller.
double estimate_bits(const std::uint32_t* count, double extra_bits, double bytes) {
  double litlens = 0, literal_sum = 0, distances = 0, distance_sum = 0;
  int used = 0, unused_runs = 0;
  bool last_used = true;
  for (int i = 0; i < kSymbols; ++i) {
    if (i == kLitLenSymbols) last_used = true;
    std::uint32_t c = count[i] + (i == 256 ? 1 : 0);
    if (c == 0) {
      if (last_used) ++unused_runs;
      last_used = false;
      continue;
    }
    last_used = true;
    ++used;
    if (i < kLitLenSymbols) {
      litlens += c;
      literal_sum += c_log2_c(c);
    } else {
      distances += c;
      distance_sum += c_log2_c(c);
    }
  }
  double coded = litlens * std::log2(litlens) - literal_sum + extra_bits + kTableBits +
                 kBitsPerUsedSymbol * used + kBitsPerUnusedRun * unused_runs;
  if (distances > 0) coded += distances * std::log2(distances) - distance_sum;
  // Stored: a 5-byte header per 65535 bytes.
  double stored = 8 * bytes + 40 * (1 + std::floor(bytes / 65535));
  return std::min(coded, stored);
}

std::size_t symbol_bytes(const ParsedSymbol& s) { return s.dist == 0 ? 1 : s.litlen; }

// The counts of a run of parsed symbols, moved one symbol at a time.
struct SymbolCounts {
  std::array<std::uint32_t, kSymbols> count{};
  double extra_bits = 0, bytes = 0;
  void add(const ParsedSymbol& s, int sign) {
    if (s.dist == 0) {
      count[s.litlen] += sign;
      bytes += sign;
      return;
    }
    count[ZopfliGetLengthSymbol(s.litlen)] += sign;
    count[kLitLenSymbols + ZopfliGetDistSymbol(s.dist)] += sign;
    extra_bits += sign * (ZopfliGetLengthExtraBits(s.litlen) + ZopfliGetDistExtraBits(s.dist));
    bytes += sign * s.litlen;
  }
  double bits() const { return estimate_bits(count.data(), extra_bits, bytes); }
};

// Zopfli's greedy parse of data[begin, end), a chunk at a time.
std::vector<ParsedSymbol> greedy_parse(const ZopfliOptions& options, const std::uint8_t* data,
                                       std::size_t begin, std::size_t end) {
  std::vector<ParsedSymbol> symbols;
  ZopfliHash hash;
  ZopfliAllocHash(kHistory, &hash);
  for (std::size_t at = begin; at < end; at += kGreedyChunk) {
    std::size_t stop = std::min(end, at + kGreedyChunk);
    ZopfliBlockState state;
    ZopfliInitBlockState(&options, at, stop, 0, &state);
    ZopfliLZ77Store store;
    ZopfliInitLZ77Store(data, &store);
    ZopfliLZ77Greedy(&state, data, at, stop, &store, &hash);
    for (std::size_t i = 0; i < store.size; ++i)
      symbols.push_back(
          {store.litlens[i], store.dists[i], static_cast<std::uint32_t>(store.pos[i])});
    ZopfliCleanLZ77Store(&store);
    ZopfliCleanBlockState(&state);
  }
  ZopfliCleanHash(&hash);
  return symbols;
}

// Zopfli's price of symbols[begin, end) as one block, with real codes.
double zopfli_bits(const std::vector<ParsedSymbol>& symbols, const std::uint8_t* data,
                   std::size_t begin, std::size_t end) {
  ZopfliLZ77Store store;
  ZopfliInitLZ77Store(data, &store);
  for (std::size_t i = begin; i < end; ++i)
    ZopfliStoreLitLenDist(symbols[i].litlen, symbols[i].dist, symbols[i].pos, &store);
  double bits = ZopfliCalculateBlockSizeAutoType(&store, 0, store.size);
  ZopfliCleanLZ77Store(&store);
  return bits;
}

// What zopfli's tables take for a block of these bytes and symbols.
double block_memory(double bytes, std::size_t symbols) {
  return kTableBytesPerByte * bytes + kTableBytesPerSymbol * static_cast<double>(symbols);
}

// The cuts (as indices into `symbols`), no block much over kBlockMemory.
std::vector<std::size_t> choose_cuts(const std::vector<ParsedSymbol>& symbols,
                                     const std::uint8_t* data) {
  const std::size_t n = symbols.size();
  // The candidates and the counts before each.
  std::vector<std::size_t> candidate;
  for (std::size_t i = 0; i < n; i += kGrain) candidate.push_back(i);
  candidate.push_back(n);
  const std::size_t k_count = candidate.size();
  std::vector<std::uint32_t> before(k_count * kSymbols);
  std::vector<double> extra_before(k_count), bytes_before(k_count);
  {
    SymbolCounts running;
    for (std::size_t k = 0; k < k_count; ++k) {
      if (k > 0)
        for (std::size_t i = candidate[k - 1]; i < candidate[k]; ++i) running.add(symbols[i], 1);
      std::copy(running.count.begin(), running.count.end(), before.begin() + k * kSymbols);
      extra_before[k] = running.extra_bits;
      bytes_before[k] = running.bytes;
    }
  }
  std::vector<std::uint32_t> between(kSymbols);
  auto cost = [&](std::size_t a, std::size_t b) {
    const std::uint32_t* from = &before[a * kSymbols];
    const std::uint32_t* to = &before[b * kSymbols];
    for (int i = 0; i < kSymbols; ++i) between[i] = to[i] - from[i];
    return estimate_bits(between.data(), extra_before[b] - extra_before[a],
                         bytes_before[b] - bytes_before[a]);
  };
  // best[k]: the cheapest blocks for the symbols before candidate k; a
  // block spans one candidate step whatever its bytes.
  std::vector<double> best(k_count, 0);
  std::vector<std::size_t> previous(k_count, 0);
  for (std::size_t k = 1; k < k_count; ++k) {
    best[k] = HUGE_VAL;
    for (std::size_t j = k; j-- > 0;) {
      if (j + 1 < k && block_memory(bytes_before[k] - bytes_before[j],
                                    candidate[k] - candidate[j]) > kBlockMemory)
        break;
      double c = best[j] + cost(j, k);
      if (c < best[k]) {
        best[k] = c;
        previous[k] = j;
      }
    }
  }
  std::vector<std::size_t> cuts;
  for (std::size_t k = previous[k_count - 1]; k != 0; k = previous[k]) cuts.push_back(candidate[k]);
  std::reverse(cuts.begin(), cuts.end());

  // Each cut to its best symbol between its neighbours, within kGrain.
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    std::size_t begin = c > 0 ? cuts[c - 1] : 0, end = c + 1 < cuts.size() ? cuts[c + 1] : n;
    std::size_t low = std::max(begin + 1, cuts[c] > kGrain ? cuts[c] - kGrain : 0);
    std::size_t high = std::min(end - 1, cuts[c] + kGrain);
    SymbolCounts left, right;
    for (std::size_t i = begin; i < low; ++i) left.add(symbols[i], 1);
    for (std::size_t i = low; i < end; ++i) right.add(symbols[i], 1);
    double cheapest = HUGE_VAL;
    for (std::size_t x = low; x <= high; ++x) {
      double bits = left.bits() + right.bits();
      if (bits < cheapest) {
        cheapest = bits;
        cuts[c] = x;
      }
      left.add(symbols[x], 1);
      right.add(symbols[x], -1);
    }
  }
  // A cut goes when its two blocks are smaller as one, and not too large.
  std::vector<std::size_t> kept;
  for (std::size_t c = 0; c < cuts.size(); ++c) {
    std::size_t begin = kept.empty() ? 0 : kept.back(), end = c + 1 < cuts.size() ? cuts[c + 1] : n;
    std::size_t end_pos =
        end < n ? symbols[end].pos : symbols[n - 1].pos + symbol_bytes(symbols[n - 1]);
    if (block_memory(static_cast<double>(end_pos - symbols[begin].pos), end - begin) >
            kBlockMemory ||
        zopfli_bits(symbols, data, begin, end) >=
            zopfli_bits(symbols, data, begin, cuts[c]) + zopfli_bits(symbols, data, cuts[c], end))
      kept.push_back(cuts[c]);
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Where zopfli's effort is wasted.
//
// Zopfli's optimal parse prices every length of the longest match at every
// position, twenty rounds over: on data that does not shrink (compressed
// data, stored JPEGs and videos) it finds nothing for its effort, and on
// long repeats (runs, periodic data) every position has a match of the
// greatest length, 256 lengths to price per byte, for a parse that a greedy
// one finds at once: matches of 258 bytes, one after another.
//
// So before zopfli: a segment that zlib's best level cannot shrink at all
// is stored (zopfli would find a few bytes at most; on such data zlib's
// chains are short and its level 9 fast, a tenth of a second for 8 MiB;
// level 1 missed what zopfli found in some gzip files), and of the blocks
// the greedy parse places, those made of matches of the greatest length
// (at least 63/64 of their bytes) are written from that parse (its
// matches at one distance joined and cut anew) with codes fitted to it,
// or stored when that is smaller.

constexpr std::uint64_t kRepeatShareOf64 = 63;  // 63/64
constexpr std::size_t kTrialChunk = std::size_t{1} << 16;

// How a block is coded.
enum class Coding {
  kZopfli,   // zopfli's optimal parse
  kStored,   // as it is
  kRepeats,  // the greedy parse, kept for it
};

// Whether zlib's best level shrinks data[history, size) at all, after
// the history as its dictionary. Only the count of its output is
// kept.
bool zlib_shrinks(const std::uint8_t* data, std::size_t history, std::size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return true;
  if (history > 0) deflateSetDictionary(&z, data, static_cast<uInt>(history));
  std::vector<std::uint8_t> out(kTrialChunk);
  const std::size_t most = size - history;
  std::size_t at = history, produced = 0;
  int rc = Z_OK;
  while (rc == Z_OK && produced < most) {
    std::size_t n = std::min(kTrialChunk, size - at);
    z.next_in = const_cast<std::uint8_t*>(data + at);
    z.avail_in = static_cast<uInt>(n);
    at += n;
    const int flush = at == size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      rc = deflate(&z, flush);
      produced += out.size() - z.avail_out;
    } while (rc == Z_OK && z.avail_out == 0);
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return rc != Z_STREAM_ERROR && produced < most;
}

Coding classify(const std::vector<ParsedSymbol>& symbols, std::size_t begin, std::size_t end) {
  std::uint64_t bytes = 0, longest = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const ParsedSymbol& s = symbols[i];
    bytes += symbol_bytes(s);
    if (s.dist != 0 && s.litlen == ZOPFLI_MAX_MATCH) longest += s.litlen;
  }
  return longest * 64 >= bytes * kRepeatShareOf64 ? Coding::kRepeats : Coding::kZopfli;
}

// ---------------------------------------------------------------------------
// One block as coded (by zopfli or from our own parse), starting at bit 0 of its first byte: its
// whole bytes, then `tail_bits` bits more in `tail`. A stored block must
// start its data on a byte boundary of the stream, which the block does not
// know: it keeps its bytes and is written where it lands.
struct Block {
  std::vector<std::uint8_t> bytes;  // coded; or the data of a stored block
  std::uint8_t tail = 0;
  unsigned tail_bits = 0;
  bool stored = false;
  bool final = false;
};

// One segment: the buffer it came in (the history, then its bytes), where
// its blocks end, how each is coded (with the greedy parse of those coded
// from it), and the blocks once coded.
struct Piece {
  std::span<const std::uint8_t> buffer;
  std::size_t history = 0;
  bool last = false;
  std::vector<std::size_t> ends;
  std::vector<Coding> coding;
  std::vector<std::vector<ParsedSymbol>> parse;
  std::vector<Block> blocks;
};

// The piece's blocks: where they end and how each is coded.
void plan_blocks(const ZopfliOptions& options, Piece& piece) {
  const std::uint8_t* data = piece.buffer.data();
  const std::size_t begin = piece.history, end = piece.buffer.size();
  piece.ends.clear();
  piece.coding.clear();
  piece.parse.clear();
  if (!zlib_shrinks(data, begin, end)) {
    piece.ends.push_back(end);
    piece.coding.push_back(Coding::kStored);
    piece.parse.emplace_back();
    return;
  }
  std::vector<ParsedSymbol> symbols = greedy_parse(options, data, begin, end);
  std::vector<std::size_t> cuts = choose_cuts(symbols, data);
  cuts.push_back(symbols.size());
  // Blocks of repeats that follow each other become one: their cuts were
  // placed for zopfli's tables, which they do not take.
  std::vector<std::size_t> starts;  // each block's first symbol
  for (std::size_t c = 0, from = 0; c < cuts.size(); from = cuts[c++]) {
    Coding coding = classify(symbols, from, cuts[c]);
    if (coding == Coding::kRepeats && !piece.coding.empty() &&
        piece.coding.back() == Coding::kRepeats) {
      from = starts.back();
      starts.pop_back();
      piece.ends.pop_back();
      piece.coding.pop_back();
    }
    starts.push_back(from);
    piece.ends.push_back(cuts[c] < symbols.size() ? symbols[cuts[c]].pos : end);
    piece.coding.push_back(coding);
  }
  piece.parse.resize(piece.ends.size());
  for (std::size_t k = 0; k < starts.size(); ++k)
    if (piece.coding[k] == Coding::kRepeats)
      piece.parse[k].assign(
          symbols.begin() + static_cast<std::ptrdiff_t>(starts[k]),
          symbols.begin() +
              static_cast<std::ptrdiff_t>(k + 1 < starts.size() ? starts[k + 1] : symbols.size()));
}

ZopfliOptions zopfli_options(const DeflateEncodeOptions& options) {
  ZopfliOptions z;
  ZopfliInitOptions(&z);
  z.numiterations = static_cast<int>(std::max(options.iterations, 1u));
  z.blocksplitting = 0;  // one block per call: the boundaries are ours
  return z;
}

// Bits of data[begin, end) in stored blocks, at most (with their padding).
std::uint64_t stored_bits(std::size_t bytes) {
  return 8 * std::uint64_t{bytes} + (3 + 7 + 32) * (1 + std::uint64_t{bytes} / 65535);
}

// A block written from `symbols` with codes fitted to them, or stored when
// that is no larger.
void code_directly(std::span<const ParsedSymbol> symbols, const std::uint8_t* data,
                   std::size_t bytes, Block& block) {
  BitWriter writer(block.bytes);
  write_dynamic_block(symbols, block.final, writer);
  const std::uint64_t bits = writer.bit_count();
  if (bits >= stored_bits(bytes)) {
    block.stored = true;
    block.bytes.assign(data, data + bytes);
    return;
  }
  writer.flush();
  block.tail_bits = static_cast<unsigned>(bits % 8);
  if (block.tail_bits != 0) {
    block.tail = block.bytes.back();
    block.bytes.pop_back();
  }
}

// The parse with each stretch of matches at one distance cut anew into
// matches of the greatest length and one shorter one (two when the rest is
// under 3 bytes): the greedy parse cuts them where its chunks end, and
// each other length costs its own code.
std::vector<ParsedSymbol> longest_matches(const std::vector<ParsedSymbol>& parse) {
  std::vector<ParsedSymbol> out;
  for (std::size_t i = 0; i < parse.size();) {
    if (parse[i].dist == 0) {
      out.push_back(parse[i++]);
      continue;
    }
    // The matches at this distance that follow each other: the bytes they
    // cover equal the bytes that distance before them, as one match.
    const ParsedSymbol& first = parse[i];
    std::size_t bytes = 0;
    for (; i < parse.size() && parse[i].dist == first.dist && parse[i].pos == first.pos + bytes;
         ++i)
      bytes += parse[i].litlen;
    std::uint32_t pos = first.pos;
    auto put = [&](std::size_t n) {
      out.push_back({static_cast<std::uint16_t>(n), first.dist, pos});
      pos += static_cast<std::uint32_t>(n);
      bytes -= n;
    };
    while (bytes > ZOPFLI_MAX_MATCH) {
      const std::size_t rest = bytes - ZOPFLI_MAX_MATCH;
      put(rest >= ZOPFLI_MIN_MATCH ? ZOPFLI_MAX_MATCH : bytes - ZOPFLI_MIN_MATCH);
    }
    put(bytes);
  }
  return out;
}

// Codes the piece's block k as planned.
void code_planned(const ZopfliOptions& z, Piece& piece, std::size_t k) {
  const std::size_t begin = k > 0 ? piece.ends[k - 1] : piece.history, end = piece.ends[k];
  Block& block = piece.blocks[k];
  block.final = piece.last && end == piece.buffer.size();
  const std::uint8_t* data = piece.buffer.data();
  switch (piece.coding[k]) {
    case Coding::kStored:
      block.stored = true;
      block.bytes.assign(data + begin, data + end);
      return;
    case Coding::kRepeats:
      code_directly(longest_matches(piece.parse[k]), data + begin, end - begin, block);
      std::vector<ParsedSymbol>().swap(piece.parse[k]);
      return;
    case Coding::kZopfli:
      break;
  }
  unsigned char bp = 0;
  unsigned char* out = nullptr;
  std::size_t size = 0;
  ZopfliDeflatePart(&z, 2, block.final ? 1 : 0, data, begin, end, &bp, &out, &size);
  // BTYPE, the block's second and third bits: 00 for stored.
  block.stored = size > 0 && ((out[0] >> 1) & 3) == 0;
  if (block.stored) {
    block.bytes.assign(data + begin, data + end);
  } else {
    // bp: the bits used in the last byte, 0 when it is full.
    block.bytes.assign(out, out + size - (bp != 0 ? 1 : 0));
    if (bp != 0) block.tail = out[size - 1];
    block.tail_bits = bp;
  }
  std::free(out);
}

// Codes the piece's block k, and counts its bytes as done.
void code_block(const ZopfliOptions& z, Piece& piece, std::size_t k, ProgressCount* progress) {
  code_planned(z, piece, k);
  if (progress) progress->add(piece.ends[k] - (k > 0 ? piece.ends[k - 1] : piece.history));
}

}  // namespace

struct DeflateStreamEncoder::State {
  // Each group of segments in two rounds: the segments' block boundaries
  // (one job per segment), then their blocks, one job each, so that a
  // member of one segment still keeps every thread busy. A job's memory is
  // one segment's parse or one block's zopfli tables: no more than `jobs`
  // run at once.
  State(Sink& out, unsigned jobs, unsigned threads, const DeflateEncodeOptions& options)
      : z(zopfli_options(options)),
        joiner(out),
        pieces(std::max(jobs, 1u)),
        feeder(
            std::clamp(options.segment, kMinSegment, kMaxSegment), kHistory, std::max(jobs, 1u),
            std::max(std::min(jobs, threads), 1u),
            [this](std::size_t slot, std::span<const std::uint8_t> buffer, std::size_t history,
                   bool last) {
              Piece& piece = pieces[slot];
              piece.buffer = buffer;
              piece.history = history;
              piece.last = last;
              plan_blocks(z, piece);
              piece.blocks.assign(piece.ends.size(), Block{});
            },
            [this, jobs, threads, progress = options.progress](std::size_t count) {
              std::vector<std::pair<std::size_t, std::size_t>> blocks;
              for (std::size_t i = 0; i < count; ++i)
                for (std::size_t k = 0; k < pieces[i].ends.size(); ++k) blocks.emplace_back(i, k);
              run_parallel(blocks.size(), std::max(std::min(jobs, threads), 1u),
                           [&](std::size_t b) {
                             code_block(z, pieces[blocks[b].first], blocks[b].second, progress);
                           });
              for (std::size_t i = 0; i < count; ++i) {
                const Piece& piece = pieces[i];
                for (std::size_t k = 0; k < piece.ends.size(); ++k)
                  if (piece.coding[k] == Coding::kZopfli)
                    optimized += piece.ends[k] - (k > 0 ? piece.ends[k - 1] : piece.history);
                for (Block& block : pieces[i].blocks)
                  if (!put(block)) return false;
                std::vector<Block>().swap(pieces[i].blocks);
              }
              return true;
            }) {}

  bool put(Block& block) {
    if (!block.stored) {
      bits += 8 * std::uint64_t{block.bytes.size()} + block.tail_bits;
      return joiner.put(block.bytes, block.tail, block.tail_bits);
    }
    // Stored blocks of up to 65535 bytes: BFINAL and BTYPE 00, zero bits to
    // the byte boundary, LEN and its complement NLEN, the bytes.
    std::size_t at = 0;
    do {
      std::size_t n = std::min<std::size_t>(block.bytes.size() - at, 65535);
      bool final = block.final && at + n == block.bytes.size();
      unsigned pad = (8 - (bits + 3) % 8) % 8;
      std::vector<std::uint8_t> stored = {
          static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
      stored.insert(stored.end(), block.bytes.begin() + at, block.bytes.begin() + at + n);
      std::vector<std::uint8_t> none;
      if (!joiner.put(none, final ? 1 : 0, 3 + pad) || !joiner.put(stored, 0, 0)) return false;
      bits += 3 + pad + 8 * std::uint64_t{stored.size()};
      at += n;
    } while (at < block.bytes.size());
    return true;
  }

  ZopfliOptions z;
  BitJoiner joiner;
  std::uint64_t bits = 0;       // written to the joiner
  std::uint64_t optimized = 0;  // bytes in blocks that zopfli coded
  std::vector<Piece> pieces;
  SegmentFeeder feeder;
  bool failed = false;
  bool any = false;  // bytes came
};

DeflateStreamEncoder::DeflateStreamEncoder(Sink& out, unsigned jobs, unsigned threads,
                                           const DeflateEncodeOptions& options)
    : state_(std::make_unique<State>(out, jobs, threads, options)) {}

DeflateStreamEncoder::~DeflateStreamEncoder() = default;

bool DeflateStreamEncoder::write(const std::uint8_t* data, std::size_t size) {
  if (state_->failed) return false;
  if (size > 0) state_->any = true;
  if (!state_->feeder.write(data, size)) state_->failed = true;
  return !state_->failed;
}

bool DeflateStreamEncoder::finish() {
  if (state_->failed) return false;
  if (!state_->any) {
    // No data: just a final block, BFINAL 1, BTYPE 01 (fixed codes), and
    // the end-of-block code 256, seven zero bits.
    std::vector<std::uint8_t> none;
    return state_->joiner.put(none, 0x3, 10) && state_->joiner.finish();
  }
  // The last segment's blocks end with the final one.
  return state_->feeder.finish() && state_->joiner.finish();
}

std::uint64_t DeflateStreamEncoder::bytes() const { return state_->joiner.count(); }

std::uint64_t DeflateStreamEncoder::optimized_bytes() const { return state_->optimized; }

}  // namespace ziplib
