#include "pkunzip/test_command.h"

#include <cstdio>
#include <string>

#include "pkunzip/extract_command.h"
#include "ziplib/io/archive_spec.h"

namespace pkunzip {

namespace {

// The member pipeline checks the CRC and size itself: the decoded bytes are
// only counted and dropped.
class DiscardSink : public ziplib::Sink {
 public:
  bool write(const std::uint8_t*, std::size_t) override { return true; }
};

// Tests one archive; true when every member is OK.
bool test_archive(const ziplib::SpecMatch& match, const ziplib::MemberOptions& member_opts) {
  ziplib::OpenedArchive opened = ziplib::open_archive(match.path);
  if (!opened.ok()) {
    std::fprintf(stderr, "pkunzip: %s: %s\n", match.display.c_str(), opened.error.c_str());
    return false;
  }
  ziplib::RandomAccessFile& file = *opened.file;
  const ziplib::ZipArchive& archive = opened.archive;
  std::printf("Testing ZIP: %s\n", match.display.c_str());
  std::size_t failed = 0;
  for (const ziplib::ZipEntry& entry : archive.entries) {
    std::string name = shown_name(entry);
    DiscardSink sink;
    ziplib::MemberResult r = ziplib::read_member(file, archive, entry, sink, member_opts);
    if (r.ok()) {
      std::printf("  testing: %s   OK\n", name.c_str());
    } else {
      ++failed;
      std::printf("  testing: %s   %s\n", name.c_str(), failure_text(r).c_str());
    }
    for (const std::string& w : r.warnings) {
      std::fflush(stdout);
      std::fprintf(stderr, "pkunzip: %s: %s: warning: %s\n", match.display.c_str(), name.c_str(),
                   w.c_str());
    }
  }
  std::size_t total = archive.entries.size();
  const char* s = total == 1 ? "" : "s";
  if (failed == 0) {
    std::printf("No errors detected in %s (%zu member%s tested)\n", match.display.c_str(), total,
                s);
  } else {
    std::printf("%zu of %zu member%s failed or could not be tested in %s\n", failed, total, s,
                match.display.c_str());
  }
  std::fflush(stdout);
  return failed == 0;
}

}  // namespace

int test_command(const Options& options) {
  const ziplib::MemberOptions member_opts = member_options(options);
  bool all_ok = for_each_archive(options.specs, [&](const ziplib::SpecMatch& match) {
    return test_archive(match, member_opts);
  });
  return all_ok ? kExitOk : kExitFailed;
}

}  // namespace pkunzip
