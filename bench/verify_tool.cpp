// Times rezip's check of a new archive (ziplib/recompress/verify.h) alone:
// reads ARCHIVE back as if rezip had just written every member of it anew,
// decoding each, on THREADS threads within the default memory budget, and
// prints the seconds it took (bench/pkunzip_test_parallel.sh).
//
// Usage: verify_tool ARCHIVE THREADS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ziplib/common/memory_budget.h"
#include "ziplib/common/progress_count.h"
#include "ziplib/member/member_reader.h"
#include "ziplib/recompress/verify.h"

namespace {

class NoProgress : public ziplib::ProgressCount {
 public:
  void add(std::uint64_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: verify_tool ARCHIVE THREADS\n");
    return 2;
  }
  const std::string path = argv[1];
  const unsigned threads = static_cast<unsigned>(std::atoi(argv[2]));
  ziplib::OpenedArchive opened = ziplib::open_archive(path);
  if (!opened.ok()) {
    std::fprintf(stderr, "verify_tool: %s: %s\n", path.c_str(), opened.error.c_str());
    return 1;
  }
  // Every member as one rezip encoded: the check decodes it and compares it
  // with the original's entry, here the same archive's.
  std::vector<ziplib::MemberPlan> plans(opened.archive.entries.size());
  for (std::size_t i = 0; i < plans.size(); ++i) {
    plans[i].entry = &opened.archive.entries[i];
    plans[i].choice = ziplib::Choice::encoded;
  }
  ziplib::MemoryBudget budget(ziplib::kDefaultMemoryBudget);
  NoProgress progress;
  auto start = std::chrono::steady_clock::now();
  std::string bad = ziplib::verify_new_archive(path, plans, threads, budget, progress);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!bad.empty()) {
    std::fprintf(stderr, "verify_tool: %s: %s\n", path.c_str(), bad.c_str());
    return 1;
  }
  std::printf("%.4f\n", took.count());
  return 0;
}
