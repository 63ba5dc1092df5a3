// Scratch files: what is written reads back in order, writing after a read
// still appends, and nothing is left in the folder once the file is closed.
#include "ziplib/io/scratch_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace ziplib {
namespace {

namespace fs = std::filesystem;

// Each call makes a new Reader with its own position, so it starts at byte 0 whatever was read
// before. `piece` is the most that one read may return, and must be above zero.
std::string read_all(const ScratchFile& file, std::size_t piece) {
  ScratchFile::Reader reader(file);
  std::string out;
  std::vector<std::uint8_t> buf(piece);
  while (std::size_t n = reader.read(buf.data(), buf.size()))
    out.append(reinterpret_cast<const char*>(buf.data()), n);
  // read() returns 0 both at the end and on failure; only failed() tells a complete result from
  // one cut short.
  EXPECT_FALSE(reader.failed());
  return out;
}

bool write(ScratchFile& file, const std::string& s) {
  return file.write(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(ScratchFile, ReadsBackWhatWasWrittenAndLeavesNothingBehind) {
  fs::path dir = tools_testing::make_temp_folder("scratch_file_test");
  std::string error;
  {
    auto file = ScratchFile::create_beside((dir / "a.zip").string(), &error);
    ASSERT_TRUE(file) << error;
    std::string first, second;
    // Numbered lines up to just over 3 MiB, so a lost, repeated or misplaced piece changes the
    // text; it takes many reads of 65536 bytes to get through.
    for (int i = 0; first.size() < (3u << 20); ++i) first += "piece " + std::to_string(i) + "\n";
    for (int i = 0; second.size() < 70000; ++i) second += std::to_string(i * 7);
    ASSERT_TRUE(write(*file, first));
    EXPECT_EQ(read_all(*file, 65536), first);
    // Reading does not move where the next write goes.
    ASSERT_TRUE(write(*file, second));
    EXPECT_EQ(file->size(), first.size() + second.size());
    // Reads across the place where the second write joined the first, now in smaller pieces.
    EXPECT_EQ(read_all(*file, 1000), first + second);
  }
  // Checked after the inner block, since the file is closed by the destructor and on Windows its
  // name exists until then.
  EXPECT_TRUE(fs::is_empty(dir)) << "the scratch file must go with the object";
  fs::remove_all(dir);
}

TEST(ScratchFile, ACounterReadsBackAsZeros) {
  auto counter = ScratchFile::counter();
  ASSERT_TRUE(write(*counter, "abc"));
  ASSERT_TRUE(write(*counter, "defg"));
  EXPECT_EQ(counter->size(), 7u);
  // Seven bytes in pieces of 3 come back as 3, 3 and 1, so the count must end the data rather than
  // the buffer size.
  EXPECT_EQ(read_all(*counter, 3), std::string(7, '\0'));
}

TEST(ScratchFile, AFolderThatIsNotThereSaysSo) {
  fs::path dir = tools_testing::make_temp_folder("scratch_file_test");
  std::string error;
  // The scratch file goes in the folder of the given path, here "missing", which was not created;
  // a.zip itself need not exist in either case.
  EXPECT_FALSE(ScratchFile::create_beside((dir / "missing" / "a.zip").string(), &error));
  EXPECT_NE(error.find("cannot make a temporary file in"), std::string::npos) << error;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ziplib
