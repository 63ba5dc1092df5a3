#include "ziplib/extract/extractor.h"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "ziplib/common/ascii.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/cp437.h"
#include "ziplib/container/member_name.h"
#include "ziplib/container/zip_format.h"
#include "ziplib/extract/safe_path.h"

namespace ziplib {

namespace {

// "Version made by": the high byte names the system whose attributes the
// external attribute field holds. On Unix and OS X, the high 16 bits of
// that field are st_mode.
bool made_on_unix(std::uint16_t version_made_by) {
  const std::uint8_t host = made_by_host(version_made_by);
  return host == kHostUnix || host == kHostOsX;
}

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeDirectory = 0040000;
constexpr std::uint32_t kTypeSymlink = 0120000;
constexpr std::uint32_t kDosDirectory = 0x10;

// Takes the decoded bytes into the output file, refusing anything past the
// declared size so a lying stream can never grow a file beyond what the
// archive announced.
class FileSink : public Sink {
 public:
  FileSink(OutputFile& file, std::uint64_t limit) : file_(file), limit_(limit) {}

  bool write(const std::uint8_t* data, std::size_t size) override {
    if (size > limit_ - written_) {
      too_long_ = true;
      return false;
    }
    IoStatus st = file_.write(data, size);
    if (!st.ok) {
      error_ = std::move(st);
      return false;
    }
    written_ += size;
    return true;
  }

  std::uint64_t written() const { return written_; }
  bool too_long() const { return too_long_; }
  const IoStatus& error() const { return error_; }

 private:
  OutputFile& file_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool too_long_ = false;
  IoStatus error_;
};

ExtractOutcome outcome(ExtractStatus status, std::string path, std::string message = {}) {
  return {status, std::move(path), std::move(message)};
}

// A failure of the file system, with its reason's number.
ExtractOutcome io_failure(std::string path, const IoStatus& st, std::string message) {
  ExtractOutcome o = outcome(ExtractStatus::failed, std::move(path), std::move(message));
  o.error_number = st.error_number;
  return o;
}

}  // namespace

ExtractEntry make_extract_entry(const ZipEntry& entry) {
  ExtractEntry e;
  e.raw_name = entry.name;
  e.utf8_name = entry.utf8();
  e.version_made_by = entry.version_made_by;
  e.external_attributes = entry.external_attributes;
  e.dos_time = entry.dos_time;
  e.dos_date = entry.dos_date;
  e.extra.assign(entry.extra.begin(), entry.extra.end());
  e.uncompressed_size = entry.uncompressed_size;
  return e;
}

MemberKind member_kind(const ExtractEntry& entry) {
  const std::string& n = entry.raw_name;
  if (!n.empty() && (n.back() == '/' || n.back() == '\\')) return MemberKind::folder;
  if (made_on_unix(entry.version_made_by)) {
    std::uint32_t type = (entry.external_attributes >> 16) & kTypeMask;
    if (type == kTypeSymlink) return MemberKind::symlink;
    if (type == kTypeDirectory) return MemberKind::folder;
  }
  // Every system writes DOS attributes into the low byte.
  if ((entry.external_attributes & kDosDirectory) && entry.uncompressed_size == 0) {
    return MemberKind::folder;
  }
  return MemberKind::file;
}

int member_permissions(const ExtractEntry& entry) {
  if (!made_on_unix(entry.version_made_by)) return -1;
  std::uint32_t mode = entry.external_attributes >> 16;
  if (mode == 0) return -1;  // some zippers claim Unix and leave the field empty
  return static_cast<int>(mode & 0777);
}

std::time_t dos_to_unix_time(std::uint16_t dos_date, std::uint16_t dos_time) {
  // Date: bits 15-9 years since 1980, 8-5 month, 4-0 day.
  // Time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
  struct tm t = {};
  t.tm_year = 80 + (dos_date >> 9);
  t.tm_mon = ((dos_date >> 5) & 15) - 1;
  t.tm_mday = dos_date & 31;
  t.tm_hour = dos_time >> 11;
  t.tm_min = (dos_time >> 5) & 63;
  t.tm_sec = (dos_time & 31) * 2;
  t.tm_isdst = -1;  // let the C library decide whether summer time applied
  // A zero date (month 0, day 0) is what some zippers write for "no date";
  // mktime normalises it to a day in late 1979, which is harmless.
  std::time_t r = std::mktime(&t);
  return r == static_cast<std::time_t>(-1) ? 0 : r;
}

std::optional<std::time_t> extended_timestamp_mtime(std::span<const std::uint8_t> extra) {
  // The 0x5455 block starts with a flags byte; bit 0 says a 4-byte signed
  // modification time (seconds since 1970, UTC) follows.
  bool found = false;
  std::span<const std::uint8_t> b = find_extra_block(extra, kExtraExtendedTimestamp, &found);
  if (!found || b.size() < 5 || (b[0] & 1) == 0) return std::nullopt;
  std::uint32_t v = get32(b.data() + 1);
  return static_cast<std::time_t>(static_cast<std::int32_t>(v));
}

std::optional<std::time_t> unix_extra_mtime(std::span<const std::uint8_t> extra) {
  for (std::uint16_t id : {kExtraInfoZipUnixOld, kExtraPkwareUnix}) {
    bool found = false;
    std::span<const std::uint8_t> b = find_extra_block(extra, id, &found);
    if (!found || b.size() < 8) continue;
    std::uint32_t v = get32(b.data() + 4);
    return static_cast<std::time_t>(v);
  }
  return std::nullopt;
}

std::time_t member_mtime(const ExtractEntry& entry) {
  auto extra =
      std::span(reinterpret_cast<const std::uint8_t*>(entry.extra.data()), entry.extra.size());
  if (auto t = extended_timestamp_mtime(extra)) return *t;
  if (auto t = unix_extra_mtime(extra)) return *t;
  return dos_to_unix_time(entry.dos_date, entry.dos_time);
}

bool member_is_newer(const ExtractEntry& entry, std::time_t existing) {
  auto extra =
      std::span(reinterpret_cast<const std::uint8_t*>(entry.extra.data()), entry.extra.size());
  std::optional<std::time_t> unix_time = extended_timestamp_mtime(extra);
  if (!unix_time) unix_time = unix_extra_mtime(extra);
  if (unix_time) return *unix_time > existing;
  if (existing & 1) ++existing;
  return dos_to_unix_time(entry.dos_date, entry.dos_time) > existing;
}

LinkTarget resolve_link_target(const std::vector<std::string>& folder, const std::string& target) {
  LinkTarget r;
  if (target.empty()) {
    r.reason = "empty link target";
    return r;
  }
  if (target[0] == '/') {
    r.reason = "link target is an absolute path";
    return r;
  }
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) {
      r.reason = "link target holds a control character";
      return r;
    }
  }
  r.resolved = folder;
  // ".." only in front: "b/../x" would go through "b", which may be a
  // link to anywhere, while the text says it stays here; the check of the
  // components on the way (LinksAndFolders::finish) sees only the path
  // without them.
  bool named = false;
  std::size_t begin = 0;
  while (begin <= target.size()) {
    std::size_t end = target.find('/', begin);
    if (end == std::string::npos) end = target.size();
    std::string part = target.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (named) {
        r.reason = "link target goes back up with '..' after a name";
        return r;
      }
      if (r.resolved.empty()) {
        r.reason = "link target leads outside the folder";
        return r;
      }
      r.resolved.pop_back();
    } else {
      r.resolved.push_back(part);
      named = true;
    }
  }
  r.ok = true;
  return r;
}

namespace {

// The name a member (or a new name from the user) becomes, checked.
struct CheckedName {
  SafePath path;
  std::string problem;  // when refused
};

CheckedName check_name(const std::string& text) {
  CheckedName c{make_safe_path(text), {}};
  if (!c.path.ok) {
    c.problem = c.path.reason;
    return c;
  }
  for (const std::string& part : c.path.components) {
    c.problem = output_name_problem(part);
    if (!c.problem.empty()) return c;
  }
  return c;
}

std::string joined(const std::vector<std::string>& components, std::size_t count) {
  std::string r;
  for (std::size_t i = 0; i < count; ++i) r += (i ? "/" : "") + components[i];
  return r;
}

// Walks from `root` to the folder holding the last component of `path` (or,
// for a folder, to the folder itself), creating what is missing (recorded
// in `later`) and entering nothing that is a link. With `create` false a
// missing folder ends the walk: *missing is set. Only the folder being
// entered and its parent are open at any time, so a name of thousands of
// components cannot run out of descriptors.
IoStatus walk(const OutputDirectory& root, const std::vector<std::string>& components,
              std::size_t folders, bool create, LinksAndFolders& later, OutputDirectory& out,
              bool* missing) {
  OutputDirectory current;
  const OutputDirectory* here = &root;
  for (std::size_t i = 0; i < folders; ++i) {
    if (!here->look_up(components[i]).exists) {
      if (!create) {
        *missing = true;
        return IoStatus::success();
      }
      later.created(joined(components, i + 1));
    }
    OutputDirectory next;
    IoStatus st = here->open_child(components[i], next);
    if (!st.ok) return st;
    current = std::move(next);
    here = &current;
  }
  out = std::move(current);  // not open when the walk stayed at the root
  return IoStatus::success();
}

// What to do about the entry at `name` in `dir` before a member is
// written there.
struct Decision {
  enum Kind { create, replace, keep, report, rename };
  Kind kind = create;
  std::string new_name;
  std::string why;  // with keep
};

Decision decide(const OutputDirectory& dir, const std::string& name, const std::string& shown,
                const ExtractEntry& entry, const ExtractOptions& options, bool may_rename) {
  OutputDirectory::Entry there = dir.look_up(name);
  // A folder is never replaced: creation says so.
  if (!there.exists || there.is_folder) {
    if (!there.exists && options.existing == ExistingFile::freshen)
      return {Decision::keep, {}, "does not exist, not created (-f)"};
    return {Decision::create, {}, {}};
  }
  switch (options.existing) {
    case ExistingFile::replace:
      return {Decision::replace, {}, {}};
    case ExistingFile::keep:
      return {Decision::keep, {}, "exists, not overwritten (-n)"};
    case ExistingFile::update:
    case ExistingFile::freshen:
      if (member_is_newer(entry, there.mtime)) return {Decision::replace, {}, {}};
      return {Decision::keep, {}, "exists and is not older, not overwritten"};
    case ExistingFile::report:
      break;
  }
  if (!options.ask) return {Decision::report, {}, {}};
  ReplaceAnswer a = options.ask(shown, may_rename);
  switch (a.kind) {
    case ReplaceAnswer::replace:
      return {Decision::replace, {}, {}};
    case ReplaceAnswer::rename:
      return {Decision::rename, a.new_name, {}};
    case ReplaceAnswer::keep:
      break;
  }
  return {Decision::keep, {}, "exists, not overwritten"};
}

ExtractOutcome exists_outcome(const std::string& shown) {
  ExtractOutcome kept = outcome(ExtractStatus::skipped, shown, "exists, not overwritten (use -o)");
  kept.exists = true;
  return kept;
}

// The bytes of a link member: its target, no longer than a path may be.
class TargetSink : public Sink {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    if (size > kLongest - text_.size()) {
      too_long_ = true;
      return false;
    }
    text_.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  static constexpr std::size_t kLongest = 4095;
  std::string text_;
  bool too_long_ = false;
};

}  // namespace

bool LinksAndFolders::was_created(const std::string& path) const {
  return created_.count(path) != 0;
}

std::vector<std::string> output_path_keys(const ExtractEntry& entry, bool junk_folders) {
  const auto* extra = reinterpret_cast<const std::uint8_t*>(entry.extra.data());
  MemberName text = member_name(entry.raw_name, entry.utf8_name, entry.version_made_by,
                                {extra, entry.extra.size()});
  if (!text.ok) return {};
  SafePath path = make_safe_path(text.text);
  if (!path.ok || path.components.empty()) return {};
  if (junk_folders) path.components.erase(path.components.begin(), path.components.end() - 1);
  std::vector<std::string> keys;
  std::string joined_path;
  for (const std::string& c : path.components) {
    if (!joined_path.empty()) joined_path += '/';
    joined_path += c;
    keys.push_back(ascii_uppercased(output_name_key(joined_path)));
  }
  return keys;
}

ExtractOutcome begin_entry(const OutputDirectory& root, const ExtractEntry& entry,
                           const MemberDecoder& decode, const ExtractOptions& options,
                           ExtractedNames& names, LinksAndFolders& later, PendingFile& pending) {
  const auto* extra = reinterpret_cast<const std::uint8_t*>(entry.extra.data());
  MemberName text = member_name(entry.raw_name, entry.utf8_name, entry.version_made_by,
                                {extra, entry.extra.size()});
  if (!text.ok) return outcome(ExtractStatus::refused, text.text, text.reason);
  // Every component, also those -j drops, is checked.
  CheckedName checked = check_name(text.text);
  if (!checked.problem.empty()) return outcome(ExtractStatus::refused, text.text, checked.problem);
  SafePath path = std::move(checked.path);
  MemberKind kind = member_kind(entry);
  if (options.junk_folders) {
    if (kind == MemberKind::folder || path.is_directory)
      return outcome(ExtractStatus::folder_dropped, path.relative());
    if (kind == MemberKind::symlink)
      return outcome(ExtractStatus::skipped, path.relative(),
                     "symbolic link, not created without its folders (-j)");
    path.components.erase(path.components.begin(), path.components.end() - 1);
  }
  std::string shown = path.relative();

  if (kind == MemberKind::symlink) {
    if (!symbolic_links_supported())
      return outcome(ExtractStatus::skipped, shown, "symbolic link, not created on this system");
    std::string twin = names.twin_of(path.components);
    if (!twin.empty()) {
      return outcome(ExtractStatus::refused, shown,
                     "differs only in case from " + twin + ", extracted earlier in this run");
    }
    TargetSink sink;
    CodecResult result = decode(sink);
    if (sink.too_long_) return outcome(ExtractStatus::refused, shown, "link target too long");
    if (!result.ok()) {
      return outcome(ExtractStatus::failed, shown,
                     result.message.empty() ? codec_status_text(result.status) : result.message);
    }
    std::vector<std::string> folder(path.components.begin(), path.components.end() - 1);
    LinkTarget target = resolve_link_target(folder, sink.text_);
    if (!target.ok) {
      return outcome(
          ExtractStatus::skipped, shown,
          "symbolic link to " + printable_text(sink.text_) + ", not created: " + target.reason);
    }
    later.add_link({path.components, target.resolved, sink.text_, entry});
    names.add(path.components, path.components.size());
    return outcome(ExtractStatus::link_pending, shown, sink.text_);
  }
  if (kind == MemberKind::folder) path.is_directory = true;

  // With a new name from the user, the whole name again.
  for (;;) {
    std::string twin = names.twin_of(path.components);
    if (!twin.empty()) {
      return outcome(ExtractStatus::refused, shown,
                     "differs only in case from " + twin + ", extracted earlier in this run");
    }
    const bool freshen = options.existing == ExistingFile::freshen;
    if (path.is_directory && freshen)
      return outcome(ExtractStatus::kept, shown, "folder not created (-f)");
    std::size_t folders = path.components.size() - (path.is_directory ? 0 : 1);
    OutputDirectory here;
    bool missing = false;
    IoStatus st = walk(root, path.components, folders, !freshen, later, here, &missing);
    if (!st.ok) return io_failure(shown, st, st.message);
    if (missing) return outcome(ExtractStatus::kept, shown, "does not exist, not created (-f)");
    const OutputDirectory& dir = folders == 0 ? root : here;
    names.add(path.components, folders);
    if (path.is_directory) {
      later.add_folder(
          {path.components,
           member_permissions(entry) < 0 ? -1 : member_permissions(entry) & ~creation_mask() & 0777,
           member_mtime(entry)});
      return outcome(ExtractStatus::folder_created, shown);
    }

    const std::string& name = path.components.back();
    Decision d = decide(dir, name, shown, entry, options, true);
    if (d.kind == Decision::keep) return outcome(ExtractStatus::kept, shown, d.why);
    if (d.kind == Decision::rename) {
      CheckedName again = check_name(d.new_name);
      const std::string new_name = "new name " + printable_text(d.new_name);
      if (!again.problem.empty())
        return outcome(ExtractStatus::refused, shown, new_name + ": " + again.problem);
      if (again.path.is_directory)
        return outcome(ExtractStatus::refused, shown, new_name + ": a folder's name");
      path = std::move(again.path);
      shown = path.relative();
      continue;
    }

    OutputFile& file = pending.file_;
    st = file.create(dir, name, d.kind == Decision::replace);
    if (!st.ok) {
      if (st.error_number == EEXIST && d.kind != Decision::replace) return exists_outcome(shown);
      return io_failure(shown, st, st.message);
    }
    // The file's folder stays open with it.
    if (folders != 0) pending.folder_ = std::move(here);
    pending.components_ = path.components;
    pending.shown_ = shown;
    pending.size_ = entry.uncompressed_size;
    pending.mode_ = member_permissions(entry);
    pending.mtime_ = member_mtime(entry);
    return outcome(ExtractStatus::failed, shown);  // write_entry() tells
  }
}

ExtractOutcome write_entry(PendingFile& pending, const MemberDecoder& decode,
                           ExtractedNames& names) {
  OutputFile& file = pending.file_;
  const std::string& shown = pending.shown_;
  FileSink sink(file, pending.size_);
  CodecResult result = decode(sink);
  std::string failure;
  if (!sink.error().ok) {
    failure = sink.error().message;  // the disk's reason beats the codec's "write failed"
  } else if (sink.too_long()) {
    failure = "data longer than the declared size";
  } else if (!result.ok()) {
    failure = result.message.empty() ? codec_status_text(result.status) : result.message;
  } else if (sink.written() != pending.size_) {
    failure = "data shorter than the declared size";
  }
  if (!failure.empty()) {
    if (file.replacing()) {
      failure += "; the existing file is kept";
    } else if (sink.written() > 0 || sink.too_long()) {
      failure += "; partial file removed";
    }
    file.discard();
    return io_failure(shown, sink.error(), failure);
  }
  IoStatus st = file.finish(pending.mode_, pending.mtime_);
  if (!st.ok) return io_failure(shown, st, st.message);
  names.add(pending.components_, pending.components_.size());
  return outcome(ExtractStatus::file_written, shown);
}

ExtractOutcome extract_entry(const OutputDirectory& root, const ExtractEntry& entry,
                             const MemberDecoder& decode, const ExtractOptions& options,
                             ExtractedNames& names, LinksAndFolders& later) {
  PendingFile file;
  ExtractOutcome o = begin_entry(root, entry, decode, options, names, later, file);
  if (!file.pending()) return o;
  return write_entry(file, decode, names);
}

std::vector<ExtractOutcome> LinksAndFolders::finish(const OutputDirectory& root,
                                                    const ExtractOptions& options) {
  std::vector<ExtractOutcome> outcomes;
  for (const Link& link : links_) {
    const std::string shown = joined(link.components, link.components.size());
    // No component of the target that exists may be a link; what is
    // missing may be missing (a link to nothing yet).
    std::string through;
    {
      OutputDirectory current;
      const OutputDirectory* here = &root;
      for (std::size_t i = 0; i < link.resolved.size(); ++i) {
        OutputDirectory::Entry e = here->look_up(link.resolved[i]);
        if (!e.exists) break;
        if (e.is_link) {
          through = joined(link.resolved, i + 1);
          break;
        }
        if (!e.is_folder || i + 1 == link.resolved.size()) break;
        OutputDirectory next;
        if (!here->open_child(link.resolved[i], next).ok) break;
        current = std::move(next);
        here = &current;
      }
    }
    if (!through.empty()) {
      outcomes.push_back(outcome(ExtractStatus::skipped, shown,
                                 "symbolic link to " + printable_text(link.target) +
                                     ", not created: its target goes through the link " + through));
      continue;
    }
    OutputDirectory here;
    bool missing = false;
    IoStatus st =
        walk(root, link.components, link.components.size() - 1, true, *this, here, &missing);
    if (!st.ok) {
      outcomes.push_back(io_failure(shown, st, st.message));
      continue;
    }
    const OutputDirectory& dir = link.components.size() == 1 ? root : here;
    Decision d = decide(dir, link.components.back(), shown, link.entry, options, false);
    if (d.kind == Decision::keep || d.kind == Decision::rename) {
      outcomes.push_back(outcome(ExtractStatus::kept, shown, d.why));
      continue;
    }
    st = dir.create_symlink(link.components.back(), link.target, d.kind == Decision::replace);
    if (!st.ok) {
      outcomes.push_back(st.error_number == EEXIST && d.kind != Decision::replace
                             ? exists_outcome(shown)
                             : io_failure(shown, st, st.message));
      continue;
    }
    outcomes.push_back(outcome(ExtractStatus::link_created, shown, link.target));
  }
  // Deepest first: giving a folder its time after the folders inside it,
  // and its mode (which may take away its owner's write permission) last.
  std::vector<const Folder*> order;
  for (const Folder& f : folders_) order.push_back(&f);
  std::stable_sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
    return a->components.size() > b->components.size();
  });
  for (const Folder* f : order) {
    if (f->components.empty()) continue;
    const std::string shown = joined(f->components, f->components.size());
    if (!was_created(shown)) continue;
    OutputDirectory here;
    bool missing = false;
    IoStatus st = walk(root, f->components, f->components.size(), false, *this, here, &missing);
    if (st.ok && !missing) st = here.set_mode_and_time(f->mode, f->mtime);
    if (!st.ok) outcomes.push_back(outcome(ExtractStatus::failed, shown + "/", st.message));
  }
  links_.clear();
  folders_.clear();
  return outcomes;
}

}  // namespace ziplib
