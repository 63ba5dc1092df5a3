// The paths one run of extraction has written, to catch names that the
// target's file system would take for one already written.
//
// Where a file system ignores case (Windows), a member "README" after a
// member "readme" would land on that same file: replacing it with -o, or
// merging folder "DOCS/" into the folder "docs/" an earlier member made.
// Neither is what the archive holds, so such a member is refused, and the
// same name written again follows the usual rules (kept, or replaced with
// -o). Where names differ by case (POSIX) both are files of their own and
// nothing is refused: the comparison goes through the system's own
// output_name_key.
//
// Members extracted on several threads at once share one: its calls may
// come from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ziplib {

class ExtractedNames {
 public:
  // `key` maps a relative path to the form the file system compares.
  using Key = std::function<std::string(const std::string&)>;
  ExtractedNames();  // the system's own comparison (output_name_key)
  explicit ExtractedNames(Key key) : key_(std::move(key)) {}

  // The path written earlier in this run that `components` (or one of the
  // folders on its way) differs from only in its spelling, joined with '/';
  // empty when there is none.
  std::string twin_of(const std::vector<std::string>& components) const;

  // Records the first `count` components as written (a folder on the way,
  // or the file itself).
  void add(const std::vector<std::string>& components, std::size_t count);

 private:
  Key key_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> spelling_;  // key of each written path -> the path
};

}  // namespace ziplib
