/*
 * Builds test input, runs shell commands and reports what outside tools make of an archive. The
 * archive helpers build a /bin/sh command line, pass each path and password through shell_quoted,
 * and hand the line to run. They run in "/", so the paths they get must be absolute. Failures come
 * back as text in the returned string, not as exceptions or flags.
 */
#include "rezip/tests/rezip_test_support.h"

#include <unistd.h>

#include <random>
#include <utility>

#include "tests/program_folder.h"
#include "tests/run_program.h"
#include "tests/temp_folder.h"

namespace rezip_test {

namespace {

// The helpers' own scratch files, in a private folder of this process: a
// name in the shared /tmp could be a link another user planted.
const tools_testing::TempFolder& scratch_folder() {
  static const tools_testing::TempFolder folder("rezip_test_scratch");
  return folder;
}

}  // namespace

// A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and opens
// it again: it's becomes 'it'\''s'. Empty text becomes '', still one word.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

RunResult run(const std::string& folder, const std::string& command) {
  tools_testing::RunOptions options;
  options.cwd = folder;
  tools_testing::ProgramResult ended = tools_testing::run_shell(command, options);
  RunResult r;
  r.status = ended.exit_code;
  r.out = std::move(ended.out);
  r.err = std::move(ended.err);
  return r;
}

std::string prose(std::size_t size, unsigned seed) {
  static const char* words[] = {
      "the",   "archive", "member",    "of",   "and",     "a",      "compressed", "data",
      "to",    "is",      "in",        "that", "Implode", "window", "tree",       "with",
      "for",   "length",  "distance",  "code", "literal", "byte",   "file",       "disk",
      "old",   "new",     "directory", "name", "PKWARE",  "bits",   "table",      "Shannon-Fano",
      "match", "lazy",    "parse",     "zero"};
  // The standard fixes this generator's sequence, and a plain remainder picks the word, so a seed
  // gives the same text with any standard library.
  std::mt19937 rng(seed);
  std::string out;
  std::size_t column = 0;
  while (out.size() < size) {
    std::string w = words[rng() % (sizeof words / sizeof *words)];
    out += w;
    column += w.size() + 1;
    if (column > 70) {
      out += "\r\n";
      column = 0;
    } else {
      out += ' ';
    }
  }
  // The loop stops at or past the size, so the cut may fall inside a word or between \r and \n.
  out.resize(size);
  return out;
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string describe_archive(const std::string& path) {
  // The method and compressed size are not printed, since recompression changes them. The mask
  // 0x801 keeps only the encryption and UTF-8 name flags. Bytes after the last whole extra field
  // are printed too, so a malformed tail also counts.
  static const char* script = R"PY(
import sys, zipfile
def extras(b):
    out, i = [], 0
    while i + 4 <= len(b):
        tag = int.from_bytes(b[i:i+2], 'little'); n = int.from_bytes(b[i+2:i+4], 'little')
        if tag != 1: out.append(b[i:i+4+n].hex())
        i += 4 + n
    out.append(b[i:].hex())
    return ','.join(out)
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(repr(i.orig_filename), i.flag_bits & 0x801, i.date_time, '%08x' % i.CRC, i.file_size,
          i.internal_attr, i.external_attr, i.create_system, i.create_version, i.comment.hex(), extras(i.extra))
print('archive comment', z.comment.hex())
)PY";
  static std::string script_path;
  // Written on the first call only; later calls in this process reuse the file.
  if (script_path.empty()) {
    script_path = scratch_folder() / "describe.py";
    write_file(script_path, script);
  }
  RunResult r = run("/", "python3 " + shell_quoted(script_path) + " " + shell_quoted(path));
  if (r.status != 0) return "python could not read the archive: " + r.err;
  return r.out;
}

std::string extract_all(const std::string& archive, const std::string& into,
                        const std::string& password) {
  // The trailing space keeps the option apart from the archive name that follows.
  std::string pw = password.empty() ? "" : "-P " + shell_quoted(password) + " ";
  RunResult r = run("/", "mkdir -p " + shell_quoted(into) + " && unzip -qq -o " + pw +
                             shell_quoted(archive) + " -d " + shell_quoted(into));
  // Status 1 is a warning only, such as bytes in front of an archive whose
  // offsets do not count them: everything was still extracted.
  return r.status == 0 || r.status == 1 ? "" : "unzip: " + r.out + r.err;
}

std::string peers_check(const std::string& archive, const std::string& password) {
  std::string said;
  std::string pw = password.empty() ? "" : "-P " + shell_quoted(password) + " ";
  // Stricter than extract_all: a mere warning, status 1, is a complaint here. 7zz runs even after
  // unzip has failed, so the result can hold both reports.
  RunResult u = run("/", "unzip -tqq " + pw + shell_quoted(archive));
  if (u.status != 0) said += "unzip -t: " + u.out + u.err;
  // 7zz takes the password joined to -p, and a bare -p would make it ask for one.
  std::string pw7 = password.empty() ? "-p-" : "-p" + shell_quoted(password);
  RunResult s = run("/", "7zz t " + pw7 + " " + shell_quoted(archive));
  if (s.status != 0) said += "7zz t: " + s.out + s.err;
  return said;
}

std::string program(const std::string& name) {
  std::string p = tools_testing::program_path(name);
  return access(p.c_str(), X_OK) == 0 ? p : "";
}

// If rezip was not built this is '', an empty command word, so tests check program("rezip") first.
std::string rezip() { return shell_quoted(program("rezip")); }

}  // namespace rezip_test
