// Writing the recompressed archive: part of recompress_archive()
// (recompress.h). The members go out in their order, each as its plan says,
// into a temporary file beside the original (io/atomic_file.h) that replaces
// it only on commit; a dry run only counts the bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ziplib/container/archive_writer.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/io/atomic_file.h"
#include "ziplib/recompress/member_plan.h"

namespace ziplib {

class NewArchive {
 public:
  // Starts the replacement of `path`, opened as `original`; with `dry_run`
  // nothing is written. False with the reason in error() when the archive
  // may not be replaced (`lost`: an attribute the new one cannot have) or no
  // temporary file can be made beside it.
  bool begin(const std::string& path, const FileIdentity& original, bool dry_run,
             LostAttributes lost);

  // Each returns false with the reason in error().
  // The bytes before the first member, copied from the original.
  bool write_prefix(RandomAccess& file, const ZipArchive& archive);
  // One member as `plan` says (its new data is let go), described by `w`:
  // the member as read, extra fields trimmed to their whole blocks. On
  // success `w` is the member as written.
  bool write_member(RandomAccess& file, const ZipArchive& archive, MemberPlan& plan,
                    WriterEntry& w);
  // The central directory and the end records, with the archive's comment.
  bool finish(const ZipArchive& archive);

  // Bytes written (or counted) so far.
  std::uint64_t size() const { return writer_.position(); }
  const std::string& error() const { return error_; }

  // The temporary file, to read back and then commit: null for a dry run.
  AtomicFile* temp() const { return temp_.get(); }

 private:
  bool fail(std::string message);
  bool write_stored(RandomAccess& file, const ZipArchive& archive, const MemberPlan& plan,
                    const WriterEntry& w);
  bool write_scratch_file(const MemberPlan& plan, const WriterEntry& w);

  // The writer's output: the temporary file, with its reasons for a failed
  // write, or nothing but a count.
  class Output : public Sink {
   public:
    bool write(const std::uint8_t* data, std::size_t size) override {
      return !file || file->write(data, size);
    }
    std::string failure() const override { return file ? file->error() : std::string(); }
    AtomicFile* file = nullptr;
  };

  std::unique_ptr<AtomicFile> temp_;
  Output output_;
  ArchiveWriter writer_{output_};
  std::string error_;
};

}  // namespace ziplib
