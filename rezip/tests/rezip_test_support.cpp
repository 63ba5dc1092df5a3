/*
 * Runs shell commands for the tests and turns what they did into strings and exit codes. The
 * archive helpers quote their arguments with shell_quoted(), hand one command line to run() and
 * reduce its RunResult to a text. Those commands start in /, so archive and folder names must be
 * absolute. run() and describe_archive() share one scratch folder and keep plain static state, so
 * calls must not overlap between threads.
 */
#include "rezip/tests/rezip_test_support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "tests/program_folder.h"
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

// Nothing can be escaped inside single quotes, so each quote closes the text, adds \' and opens it
// again: it's becomes 'it'\''s'. An empty text becomes '', still a word.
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

// A file that cannot be opened reads as "", like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat() looks at the link itself, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_folder(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult run(const std::string& folder, const std::string& command) {
  static int counter = 0;
  std::string err_path = scratch_folder() / ("stderr." + std::to_string(counter++));
  // The parentheses put the redirections on the whole command, so "a; b" has both parts covered.
  // When cd fails, the command does not run at all.
  std::string full = "cd " + shell_quoted(folder) + " && (" + command + ") </dev/null 2>" + shell_quoted(err_path);
  RunResult r;
  FILE* p = popen(full.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // Waits for the shell, so the error file is complete before it is read. Errors go to a file
  // because a second, undrained pipe could fill up and block the command.
  int status = pclose(p);
  r.err = read_file(err_path);
  unlink(err_path.c_str());
  // Follows the shell's own convention: death by signal 11 gives 139.
  if (WIFEXITED(status))
    r.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.status = 128 + WTERMSIG(status);
  return r;
}

std::string prose(std::size_t size, unsigned seed) {
  static const char* words[] = {"the", "archive", "member", "of", "and", "a", "compressed", "data", "to", "is",
                                "in", "that", "Implode", "window", "tree", "with", "for", "length", "distance",
                                "code", "literal", "byte", "file", "disk", "old", "new", "directory", "name",
                                "PKWARE", "bits", "table", "Shannon-Fano", "match", "lazy", "parse", "zero"};
  std::mt19937 rng(seed);
  std::string out;
  std::size_t column = 0;
  while (out.size() < size) {
    // mt19937 gives the same numbers with every library, the standard distributions need not,
    // hence the plain remainder.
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
  // 0x801 keeps flag bits 0 (encrypted) and 11 (UTF-8 name) and drops the rest, some of which
  // depend on the compression method. extras() advances 4 + n bytes per record, leaves out tag 1
  // (Zip64) and still shows a tail too short for a header.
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
  if (script_path.empty()) {
    script_path = scratch_folder() / "describe.py";
    write_file(script_path, script);
  }
  RunResult r = run("/", "python3 " + shell_quoted(script_path) + " " + shell_quoted(path));
  if (r.status != 0) return "python could not read the archive: " + r.err;
  return r.out;
}

std::string extract_all(const std::string& archive, const std::string& into, const std::string& password) {
  std::string pw = password.empty() ? "" : "-P " + shell_quoted(password) + " ";
  // -o, because a question about overwriting could get no answer from the empty standard input.
  RunResult r = run("/", "mkdir -p " + shell_quoted(into) + " && unzip -qq -o " + pw + shell_quoted(archive) + " -d " + shell_quoted(into));
  // Status 1 is a warning only, such as bytes in front of an archive whose
  // offsets do not count them: everything was still extracted.
  return r.status == 0 || r.status == 1 ? "" : "unzip: " + r.out + r.err;
}

std::string peers_check(const std::string& archive, const std::string& password) {
  std::string said;
  std::string pw = password.empty() ? "" : "-P " + shell_quoted(password) + " ";
  RunResult u = run("/", "unzip -tqq " + pw + shell_quoted(archive));
  // Stricter than extract_all(): a warning, status 1, is reported too.
  if (u.status != 0) said += "unzip -t: " + u.out + u.err;
  // 7zz takes the password joined to -p, unzip as a separate word.
  std::string pw7 = password.empty() ? "-p-" : "-p" + shell_quoted(password);
  RunResult s = run("/", "7zz t " + pw7 + " " + shell_quoted(archive));
  if (s.status != 0) said += "7zz t: " + s.out + s.err;
  return said;
}

std::string program(const std::string& name) {
  std::string p = tools_testing::program_path(name);
  return access(p.c_str(), X_OK) == 0 ? p : "";
}

}  // namespace rezip_test
