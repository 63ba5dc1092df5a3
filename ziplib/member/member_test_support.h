// Helpers for the decoder and member tests: a temporary folder per test,
// running the peer tools (Info-ZIP zip/unzip, 7-Zip) and reading files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/run_program.h"
#include "tests/temp_folder.h"
#include "ziplib/test_support/exit_status.h"

namespace ziplib::testing {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  const std::filesystem::path& path() const { return folder_.location(); }
  std::string operator/(const std::string& name) const { return (path() / name).string(); }

 private:
  tools_testing::TempFolder folder_{"ziplib-member"};
};

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

#ifdef _WIN32
// Runs a command through cmd.exe; returns its exit status. (Reached only
// where the peer tools are on PATH, which under wine they are not.)
inline int run(const std::string& command) {
  int rc = std::system(command.c_str());
  return exit_status(rc);
}

// Runs a command and returns its standard output.
inline std::vector<std::uint8_t> run_output(const std::string& command, int* status = nullptr) {
  std::vector<std::uint8_t> out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  int rc = pclose(p);
  if (status != nullptr) *status = exit_status(rc);
  return out;
}

inline bool have_tool(const std::string& name) {
  return run("command -v " + name + " >/dev/null 2>&1") == 0;
}
#else
// Runs a shell command under the deadline of tests/run_program.h; returns
// its exit status (128 + N when signal N ended it). What it printed is
// shown on this process's outputs.
inline int run(const std::string& command) {
  tools_testing::ProgramResult r = tools_testing::run_shell(command);
  std::fwrite(r.out.data(), 1, r.out.size(), stdout);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  return r.exit_code;
}

// Runs a shell command and returns its standard output.
inline std::vector<std::uint8_t> run_output(const std::string& command, int* status = nullptr) {
  tools_testing::ProgramResult r = tools_testing::run_shell(command);
  std::fwrite(r.err.data(), 1, r.err.size(), stderr);
  if (status != nullptr) *status = r.exit_code;
  return {r.out.begin(), r.out.end()};
}

inline bool have_tool(const std::string& name) { return tools_testing::program_found(name); }
#endif

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Text-like bytes that compress, with some noise so that every codec has
// literals, short and long matches to code.
inline std::vector<std::uint8_t> sample_data(std::size_t size, unsigned seed = 1) {
  static const char* words[] = {"archive ", "member ",  "deflate ",   "window ", "the ",
                                "of ",      "header\n", "0123456789", "PKZIP ",  "data "};
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  while (out.size() < size) {
    if (rng() % 16 == 0) {
      out.push_back(static_cast<std::uint8_t>(rng()));
      continue;
    }
    const char* w = words[rng() % 10];
    while (*w && out.size() < size) out.push_back(static_cast<std::uint8_t>(*w++));
  }
  return out;
}

inline std::string fixtures_dir() { return TOOLS_FIXTURES_DIR; }

inline bool have_fixtures() { return std::filesystem::is_directory(fixtures_dir()); }

#define ZIPLIB_REQUIRE_FIXTURES()                                                             \
  do {                                                                                        \
    if (!::ziplib::testing::have_fixtures())                                                  \
      GTEST_SKIP() << "fixture folder " << ::ziplib::testing::fixtures_dir() << " is absent"; \
  } while (0)

#define ZIPLIB_REQUIRE_TOOL(name)                                                         \
  do {                                                                                    \
    if (!::ziplib::testing::have_tool(name)) GTEST_SKIP() << name << " is not installed"; \
  } while (0)

}  // namespace ziplib::testing
