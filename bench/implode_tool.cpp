// implode_tool: implodes files and reports sizes and time, for the
// benchmark and for experiments with the encoder's settings.
//
//   implode_tool [--threads N] [--level N] [--passes N] [--chain N] [--nice N]
//                [--variant 4k2|4k3|8k2|8k3] [--stream JOBS] [--zip OUT.ZIP] FILE...
//
// --level sets the settings of that level (implode_options_for_level(), as
// rezip's REZIP_LEVEL does); --passes, --chain and --nice after it change
// one of them.
// --zip writes the imploded files as the members of a new archive, to be
// checked with unzip -t or 7zz t.
// One line per file: "NAME SIZE IMPLODED FLAGS SECONDS", then a line
// "total SIZE IMPLODED - SECONDS". Without --variant the best of the four
// variants is kept (implode_best). Files are read whole before the clock
// starts; the time is the encoder's alone.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ziplib/codecs/implode_encoder.h"
#include "ziplib/common/parallel.h"
#include "ziplib/container/archive_writer.h"
#include "ziplib/container/zip_methods.h"
#include "ziplib/io/memory_stream.h"

namespace {

bool read_file(const char* name, std::vector<std::uint8_t>& out) {
  std::ifstream f(name, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

// The imploded files as the members of a plain archive, kept in memory
// until it is written.
struct ZipWriter {
  ziplib::VectorSink bytes;
  ziplib::ArchiveWriter archive{bytes};

  void add(const std::string& name, const std::vector<std::uint8_t>& data,
           const ziplib::ImplodeStream& s) {
    ziplib::WriterEntry e;
    e.version_made_by = 10;  // MS-DOS, 1.0
    e.version_needed = ziplib::kVersionBase;
    e.flags = s.flags;
    e.method = ziplib::kMethodImplode;
    e.dos_date = 0x21;  // 1980-01-01, midnight
    e.crc32 = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
    e.compressed_size = s.data.size();
    e.uncompressed_size = data.size();
    e.name = name;
    archive.add_member(e, s.data);
  }

  bool write(const char* path) {
    if (!archive.finish({})) return false;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.bytes.data()),
            static_cast<std::streamsize>(bytes.bytes.size()));
    return static_cast<bool>(f.flush());
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: implode_tool [--threads N] [--level N] [--passes N] [--chain N] [--nice N] "
               "[--variant 4k2|4k3|8k2|8k3] [--stream JOBS] [--zip OUT.ZIP] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = ziplib::hardware_threads();
  ziplib::ImplodeEncodeOptions options;
  const char* variant = nullptr;
  const char* zip_path = nullptr;
  unsigned stream_jobs = 0;  // > 0: the streaming encoder, this many segments at once
  ZipWriter zip;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    auto number = [&](unsigned& slot) {
      if (i + 1 >= argc) return false;
      slot = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
      return true;
    };
    bool ok = true;
    unsigned level = 0;
    if (!std::strcmp(argv[i], "--threads"))
      ok = number(threads);
    else if (!std::strcmp(argv[i], "--level") && (ok = number(level)))
      options = ziplib::implode_options_for_level(level);
    else if (!std::strcmp(argv[i], "--passes"))
      ok = number(options.passes);
    else if (!std::strcmp(argv[i], "--chain"))
      ok = number(options.max_chain);
    else if (!std::strcmp(argv[i], "--nice"))
      ok = number(options.nice_length);
    else if (!std::strcmp(argv[i], "--variant") && i + 1 < argc)
      variant = argv[++i];
    else if (!std::strcmp(argv[i], "--stream"))
      ok = number(stream_jobs);
    else if (!std::strcmp(argv[i], "--zip") && i + 1 < argc)
      zip_path = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1] == '-')
      ok = false;
    else
      files.push_back(argv[i]);
    if (!ok) return usage();
  }
  if (files.empty()) return usage();
  if (variant && std::strcmp(variant, "4k2") && std::strcmp(variant, "4k3") &&
      std::strcmp(variant, "8k2") && std::strcmp(variant, "8k3"))
    return usage();

  std::uint64_t total_in = 0, total_out = 0;
  double total_seconds = 0;
  for (const char* name : files) {
    std::vector<std::uint8_t> data;
    if (!read_file(name, data)) {
      std::fprintf(stderr, "implode_tool: cannot read %s\n", name);
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    ziplib::ImplodeStream s;
    if (stream_jobs > 0) {
      auto feed = [&](ziplib::Sink& sink) {
        for (std::size_t at = 0; at < data.size(); at += 1 << 16)
          if (!sink.write(data.data() + at, std::min<std::size_t>(1 << 16, data.size() - at)))
            return false;
        return true;
      };
      ziplib::VectorSink out;
      ziplib::StreamImplodeResult r =
          ziplib::implode_streaming(feed, out, UINT64_MAX, stream_jobs, threads, options);
      s.data = std::move(out.bytes);
      s.flags = r.flags;
    } else {
      s = variant ? ziplib::implode_encode(data, variant[0] == '8', variant[2] == '3', options)
                  : ziplib::implode_best(data, threads, options);
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %zu %zu 0x%04x %.4f\n", name, data.size(), s.data.size(), s.flags, seconds);
    if (zip_path) {
      std::string base = name;
      if (auto slash = base.rfind('/'); slash != std::string::npos) base.erase(0, slash + 1);
      zip.add(base, data, s);
    }
    total_in += data.size();
    total_out += s.data.size();
    total_seconds += seconds;
  }
  std::printf("total %llu %llu - %.4f\n", static_cast<unsigned long long>(total_in),
              static_cast<unsigned long long>(total_out), total_seconds);
  if (zip_path && !zip.write(zip_path)) {
    std::fprintf(stderr, "implode_tool: cannot write %s\n", zip_path);
    return 1;
  }
  return 0;
}
