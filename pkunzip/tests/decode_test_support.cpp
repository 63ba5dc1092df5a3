#include "pkunzip/tests/decode_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/program_folder.h"

namespace pkunzip_test {

namespace {

double now_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

RunResult run(const std::vector<std::string>& argv, const fs::path& cwd, int timeout_seconds) {
  RunResult r;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return r;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
  }
  const double deadline = now_seconds() + timeout_seconds;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    int left_ms = static_cast<int>((deadline - now_seconds()) * 1000);
    if (left_ms <= 0) {
      r.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, left_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.exit_code = 128 + WTERMSIG(status);
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int run_python(const std::string& program, const std::vector<std::string>& args,
               const fs::path& cwd) {
  std::vector<std::string> argv = {"python3", "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, cwd, 60);
  if (r.exit_code != 0) {
    throw std::runtime_error("python3 failed (" + std::to_string(r.exit_code) + "): " + r.err);
  }
  return r.exit_code;
}

namespace {

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

void write_crafted_zip(const fs::path& archive, const std::vector<CraftedMember>& members) {
  // A stored-only writer with every field under our control: names as raw
  // bytes (python's zipfile would re-encode them), the UTF-8 flag, the Unix
  // mode and extra fields. Everything travels as hex so any byte survives.
  static const char* program = R"(
import struct, sys, zlib
out = sys.argv[1]
fields = open(sys.argv[2]).read().split("\n")[:-1]
local, central = b"", b""
for i in range(0, len(fields), 6):
    name, data, extra = (bytes.fromhex(fields[i + k]) for k in (0, 1, 4))
    mode, flags, method = int(fields[i + 2]), int(fields[i + 3]), int(fields[i + 5])
    crc = zlib.crc32(data)
    dos_time, dos_date = (4 << 11) | (5 << 5) | 3, ((2001 - 1980) << 9) | (2 << 5) | 3
    made_by = (3 << 8 | 30) if mode else 20
    offset = len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, dos_time, dos_date, crc,
                         len(data), len(data), len(name), len(extra)) + name + extra + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, made_by, 20, flags, method, dos_time,
                           dos_date, crc, len(data), len(data), len(name), len(extra), 0, 0, 0,
                           mode << 16, offset) + name + extra
count = len(fields) // 6
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), len(local), 0)
open(out, "wb").write(local + central + end)
)";
  // The fields go through a file, one per line: a big member would not fit
  // on a command line.
  std::string fields;
  for (const CraftedMember& m : members) {
    fields += hex(m.name) + "\n" + hex(m.data) + "\n" + std::to_string(m.unix_mode) + "\n" +
              std::to_string(m.flags) + "\n" + hex(m.extra) + "\n" + std::to_string(m.method) +
              "\n";
  }
  fs::path list = archive.string() + ".fields";
  write_file(list, fields);
  run_python(program, {archive.string(), list.string()}, archive.parent_path());
  fs::remove(list);
}

std::string pkunzip_binary() { return tools_testing::program_path("pkunzip"); }

RunResult pkunzip(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv = {pkunzip_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd, 60);
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

fs::path fixtures_dir() {
  fs::path p = TOOLS_FIXTURES_DIR;
  return fs::is_directory(p) ? p : fs::path();
}

}  // namespace pkunzip_test
