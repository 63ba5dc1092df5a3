// rezip_kill_check.exe REZIP ARCHIVE FOLDER RUNS SEED
//
// Ends rezip.exe at once (its job ended, each process in it as by
// TerminateProcess) at pseudo-random moments and checks
// that the archive is then either the old one or the complete new one, byte
// for byte. FOLDER is a new folder to work in. First rezip runs to its end
// three times on copies of ARCHIVE (the slowest one's time sets how long the
// killed runs may last; the new archive must be the same each time); then,
// RUNS times, a copy is recompressed and the process ended after a delay
// drawn from SEED's sequence, between nothing and half as long again as the
// slowest whole run, and a run to the end must then give the same new
// archive.
// Each rezip runs under the deadline of the tests' library (a setting,
// TOOLS_TEST_DEADLINE). Which of the two a kill leaves depends on the
// machine's speed; that it is one of them does not. Prints one line of counts; exit status 0 when
// every run held, 1 when any did not, 2 for a usage error.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/files.h"
#include "tests/run_program.h"
#include "tests/win32_command_line.h"

namespace {

namespace fs = std::filesystem;
using tools_testing::RunningProgram;

// Starts `rezip a.zip` in `folder` under the deadline of the tests'
// library (whose start tries again one that wine failed to set up, with
// the reason logged: the start is not what is checked); nullptr when it
// could not be started.
std::unique_ptr<RunningProgram> start_rezip(const std::string& rezip, const fs::path& folder) {
  tools_testing::RunOptions options;
  options.cwd = folder;
  auto process =
      std::make_unique<RunningProgram>(std::vector<std::string>{rezip, "a.zip"}, options);
  if (!process->started()) return nullptr;
  return process;
}

// Its exit status once it ended; 1 when the deadline ended it.
int wait_for(RunningProgram& process) {
  tools_testing::ProgramResult r = process.wait();
  return r.timed_out ? 1 : r.exit_code;
}

// A fresh folder holding a copy of the archive as a.zip.
fs::path copy_into(const fs::path& work, const std::string& name, const fs::path& archive) {
  fs::path folder = work / name;
  fs::create_directories(folder);
  fs::copy_file(archive, folder / "a.zip", fs::copy_options::overwrite_existing);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: rezip_kill_check REZIP ARCHIVE FOLDER RUNS SEED\n");
    return 2;
  }
  const std::string rezip = tools_testing::narrow(fs::absolute(fs::path(argv[1])).wstring());
  const fs::path archive = argv[2], work = argv[3];
  const int runs = std::atoi(argv[4]);
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
  const std::string original = tools_testing::read_file(archive);
  fs::create_directories(work);

  std::vector<double> times;
  std::string finished;
  for (int i = 0; i < 3; ++i) {
    fs::path folder = copy_into(work, "t" + std::to_string(i), archive);
    auto start = std::chrono::steady_clock::now();
    auto process = start_rezip(rezip, folder);
    if (!process || wait_for(*process) != 0) {
      std::fprintf(stderr, "rezip did not run to its end with status 0\n");
      return 1;
    }
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::string now = tools_testing::read_file(folder / "a.zip");
    if (now == original || (!finished.empty() && now != finished)) {
      std::fprintf(stderr, "rezip did not give one new archive\n");
      return 1;
    }
    finished = now;
  }
  tools_testing::write_file(work / "new.zip", finished);
  std::sort(times.begin(), times.end());
  std::uniform_real_distribution<double> when(0.0, times[2] * 1.5);

  int saw_old = 0, saw_new = 0, strays = 0, bad = 0;
  for (int i = 0; i < runs; ++i) {
    fs::path folder = copy_into(work, "k" + std::to_string(i), archive);
    const double delay = when(rng);
    auto process = start_rezip(rezip, folder);
    if (!process) {
      std::fprintf(stderr, "cannot start rezip (error %lu)\n", GetLastError());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    process->kill();
    wait_for(*process);
    std::string now = tools_testing::read_file(folder / "a.zip");
    if (now == original) {
      ++saw_old;
    } else if (now == finished) {
      ++saw_new;
    } else {
      ++bad;
      std::fprintf(stderr, "run %d (%.3f s): the archive is neither the old nor the new one\n", i,
                   delay);
    }
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != "a.zip") ++strays;
    // What a kill leaves must not stop the next run.
    process = start_rezip(rezip, folder);
    if (!process || wait_for(*process) != 0 ||
        tools_testing::read_file(folder / "a.zip") != finished) {
      ++bad;
      std::fprintf(stderr, "run %d: rezip after the kill did not give the new archive\n", i);
    }
  }
  std::printf(
      "%d runs ended by TerminateProcess: %d left the old archive, %d the new one, "
      "%d stray temporary files, %d wrong\n",
      runs, saw_old, saw_new, strays, bad);
  return bad == 0 ? 0 : 1;
}
