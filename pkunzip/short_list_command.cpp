/*
 * Builds the short listings as text and prints them one archive at a time. short_list_command()
 * opens each match, has short_listing() compose the whole text for the chosen mode, and writes it
 * in one call. An archive that cannot be opened gives only its status to the run, and the others
 * are still listed.
 */
#include "pkunzip/short_list_command.h"

#include <cstdio>

#include "pkunzip/extract_command.h"
#include "ziplib/container/cp437.h"
#include "ziplib/io/archive_spec.h"
#include "ziplib/io/standard_streams.h"

namespace pkunzip {

namespace {

void append_header(std::string* out, const std::string& shown, const ziplib::ZipArchive& archive) {
  out->append("Archive:  " + shown + "\n");
  out->append(shown_comment(archive.comment));
}

// Nine columns, right-aligned, to sit under the heading's dashes; a longer number widens its row
// and is not cut.
std::string length_column(unsigned long long length) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%9llu", length);
  return buf;
}

void append_members(std::string* out, const ziplib::ZipArchive& archive) {
  out->append(
      "  Length      Date    Time    Name\n"
      "---------  ---------- -----   ----\n");
  unsigned long long total = 0;
  for (const ziplib::ZipEntry& e : archive.entries) {
    // The DOS date packs day, month and years since 1980 from the low bits up: 0x583F is day 31,
    // month 1, year 1980 + 44, so 2024-01-31. In the time, 0x60A0 is 12:05; its low five bits, the
    // seconds, are not shown. Out-of-range fields, such as month 0, print as they stand.
    const unsigned day = e.dos_date & 0x1F, month = (e.dos_date >> 5) & 0x0F,
                   year = 1980 + (e.dos_date >> 9);
    const unsigned hour = e.dos_time >> 11, minute = (e.dos_time >> 5) & 0x3F;
    char when[32];
    std::snprintf(when, sizeof when, "  %04u-%02u-%02u %02u:%02u   ", year, month, day, hour,
                  minute);
    out->append(length_column(e.uncompressed_size) + when + shown_name(e) + "\n");
    total += e.uncompressed_size;
  }
  const std::size_t count = archive.entries.size();
  out->append("---------                     -------\n");
  out->append(length_column(total) + "                     " + std::to_string(count) +
              (count == 1 ? " file\n" : " files\n"));
}

}  // namespace

std::string shown_comment(const std::string& raw) {
  // UTF-8 when it is, else code page 437: the whole comment one way.
  const std::string comment = ziplib::is_valid_utf8(raw) ? raw : ziplib::cp437_to_utf8(raw);
  std::string out;
  std::size_t at = 0;
  while (at < comment.size()) {
    // Each turn takes one line and its break, so "a\r\r\nb" gives two lines and "a\n\nb" keeps its
    // empty one.
    std::size_t end = comment.find_first_of("\r\n", at);
    if (end == std::string::npos) end = comment.size();
    out += ziplib::printable_text(comment.substr(at, end - at)) + "\n";
    // One line break: LF, or CRs with or without an LF after them (Info-ZIP
    // zip writes CR CR LF for a CR LF typed to it).
    at = end;
    while (at < comment.size() && comment[at] == '\r') ++at;
    if (at < comment.size() && comment[at] == '\n') ++at;
  }
  return out;
}

std::string short_listing(Mode mode, const std::string& shown, const ziplib::ZipArchive& archive) {
  std::string out;
  if (mode == Mode::names) {
    for (const ziplib::ZipEntry& e : archive.entries) out += shown_name(e) + "\n";
    return out;
  }
  append_header(&out, shown, archive);
  if (mode == Mode::short_list) append_members(&out, archive);
  return out;
}

int short_list_command(const Options& options) {
  RunStatus run;
  bool first = true;
  for_each_archive(
      options.specs,
      [&](const ziplib::SpecMatch& match) {
        const std::string shown = ziplib::printable_text(match.display);
        ziplib::OpenedArchive opened;
        int status = kExitOk;
        if (!open_for_command(match, shown, &opened, &status)) return status;
        std::string text = short_listing(options.mode, shown, opened.archive);
        if (!first) text.insert(0, "\n");
        // Cleared only once an archive has opened, so one that failed leaves no blank line at the
        // top.
        first = false;
        ziplib::write_standard_output(text.data(), text.size());
        return kExitOk;
      },
      &run);
  run.add(output_status());
  return run.status(false);
}

}  // namespace pkunzip
