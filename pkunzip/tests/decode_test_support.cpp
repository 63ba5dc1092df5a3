/*
 * Gives the end-to-end tests their common steps: build an archive, run a program on it, then look
 * at its output and at the files it left. Archives are assembled in memory from little-endian
 * fields and written in one go. Both pkunzip and python3 go through the same run call, with the
 * argument list passed on as it is.
 */
#include "pkunzip/tests/decode_test_support.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "tests/program_folder.h"

namespace pkunzip_test {

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd) {
  tools_testing::RunOptions options;
  options.cwd = cwd;
  return tools_testing::run_program(argv, options);
}

std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    auto text = [](const fs::path& p) {
      // Taken as UTF-8 and copied byte by byte into a plain string, so the expected names in a
      // test read the same on every system.
      std::u8string t = p.generic_u8string();
      return std::string(t.begin(), t.end());
    };
    std::string rel = text(it->path().lexically_relative(root));
    if (it->is_symlink()) rel += " -> " + text(fs::read_symlink(it->path()));
    out.push_back(rel);
  }
  // Folder iteration has no fixed order; sorting lets a test compare the whole list with a literal
  // one.
  std::sort(out.begin(), out.end());
  return out;
}

int run_python(const std::string& program, const std::vector<std::string>& args,
               const fs::path& cwd) {
  std::vector<std::string> argv = {"python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, cwd);
  // A failing script raises an exception carrying its error output, so a caller that gets a value
  // back always gets 0.
  if (r.exit_code != 0) {
    throw std::runtime_error("python3 failed (" + std::to_string(r.exit_code) + "): " + r.err);
  }
  return r.exit_code;
}

namespace {

// Low byte first; bits above the 16th are dropped. Through put32, 0x04034B50 comes out as 50 4B 03
// 04, "PK" and two signature bytes.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

}  // namespace

void write_crafted_zip(const fs::path& archive, const std::vector<CraftedMember>& members) {
  // A stored-only writer with every field under our control: names as raw
  // bytes, the UTF-8 flag, the Unix mode and extra fields, written field by
  // field as the format lays them out.
  const std::uint32_t dos_time = (4 << 11) | (5 << 5) | 3;
  // Years count from 1980, so 2001 is stored as 21 and the whole word is 0x2A43. The time above
  // counts seconds in twos: its 3 means 06.
  const std::uint32_t dos_date = ((2001 - 1980) << 9) | (2 << 5) | 3;
  std::string local, central;
  for (const CraftedMember& m : members) {
    // CRC and sizes describe the data as given, whatever the method: for a member passed in
    // already deflated they cover the compressed bytes.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    // Must be read before this member's header is appended. A first member "a.txt" holding "alpha"
    // takes 30 + 5 + 5 bytes, so the second starts at 40.
    const auto offset = static_cast<std::uint32_t>(local.size());
    const auto size = static_cast<std::uint32_t>(m.data.size());
    put32(local, 0x04034B50);
    for (std::uint32_t v :
         {20u, std::uint32_t{m.flags}, std::uint32_t{m.method}, dos_time, dos_date})
      put16(local, v);
    for (std::uint32_t v : {crc, size, size}) put32(local, v);
    put16(local, static_cast<std::uint32_t>(m.name.size()));
    put16(local, static_cast<std::uint32_t>(m.extra.size()));
    local += m.name + m.extra + m.data;

    put32(central, 0x02014B50);
    // The high byte names the host system, 3 for Unix and 0 for DOS; it tells a reader whether the
    // upper attribute bits hold a mode.
    const std::uint32_t made_by = m.unix_mode ? (3 << 8 | 30) : 20;
    for (std::uint32_t v :
         {made_by, 20u, std::uint32_t{m.flags}, std::uint32_t{m.method}, dos_time, dos_date})
      put16(central, v);
    for (std::uint32_t v : {crc, size, size}) put32(central, v);
    put16(central, static_cast<std::uint32_t>(m.name.size()));
    put16(central, static_cast<std::uint32_t>(m.extra.size()));
    for (int i = 0; i < 3; ++i) put16(central, 0);  // comment, disk, internal attributes
    // The mode sits in the upper 16 bits: 040755 becomes 0x41ED0000.
    put32(central, m.unix_mode << 16);
    put32(central, offset);
    central += m.name + m.extra;
  }
  std::string end;
  put32(end, 0x06054B50);
  const auto count = static_cast<std::uint32_t>(members.size());
  for (std::uint32_t v : {0u, 0u, count, count}) put16(end, v);
  put32(end, static_cast<std::uint32_t>(central.size()));
  // The central directory directly follows the local part, so the length of that part is its
  // offset.
  put32(end, static_cast<std::uint32_t>(local.size()));
  put16(end, 0);
  write_file(archive, local + central + end);
}

std::string pkunzip_binary() { return tools_testing::program_path("pkunzip"); }

RunResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd);
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

fs::path fixtures_dir() {
  // Absolute, so that it names the same folder from any working folder
  // (on Windows, from any drive).
  fs::path p = fs::absolute(TOOLS_FIXTURES_DIR);
  return fs::is_directory(p) ? p : fs::path();
}

std::vector<std::string> tested(const std::string& out) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while ((pos = out.find("  testing: ", pos)) != std::string::npos) {
    // Skips the 11 characters of the marker. In "  testing: a.txt   OK" the name runs from 11 to
    // the three spaces at 16; without them it would run to the end of the text.
    pos += 11;
    names.push_back(out.substr(pos, out.find("   ", pos) - pos));
  }
  return names;
}

}  // namespace pkunzip_test
