/*
 * Maps the key of every recorded path prefix to its spelling, under one mutex, so lookups can
 * report a clash.
 */
#include "ziplib/extract/extracted_names.h"

#include "ziplib/io/output_file.h"

namespace ziplib {

ExtractedNames::ExtractedNames() : key_(output_name_key) {}

std::string ExtractedNames::twin_of(const std::vector<std::string>& components) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  for (const std::string& c : components) {
    if (!path.empty()) path += '/';
    path += c;
    auto found = spelling_.find(key_(path));
    // With an upper-casing key and "docs" recorded, "DOCS/b.txt" stops here at its first
    // component.
    if (found != spelling_.end() && found->second != path) return found->second;
  }
  return {};
}

void ExtractedNames::add(const std::vector<std::string>& components, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string path;
  for (std::size_t i = 0; i < count && i < components.size(); ++i) {
    if (!path.empty()) path += '/';
    path += components[i];
    // emplace keeps an existing entry, so the first spelling stays.
    spelling_.emplace(key_(path), path);
  }
}

}  // namespace ziplib
