#include "pkunzip/tests/list_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/program_folder.h"

namespace list_test {

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd,
                  const std::map<std::string, std::string>& env, int timeout_seconds) {
  ProcessResult result;
  Folder io;
  const fs::path out = io / "out", err = io / "err";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

int shell(const std::string& command, const fs::path& cwd) {
  std::string line = "cd '" + cwd.string() + "' && { " + command + " ; } >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string bin_dir() { return tools_testing::program_folder(); }
std::string pkunzip_binary() { return bin_dir() + "/pkunzip"; }

fs::path fixtures_dir() {
  fs::path p = TOOLS_FIXTURES_DIR;
  return fs::is_directory(p) ? p : fs::path();
}

bool have(const std::string& program) {
  return shell("command -v " + program, fs::temp_directory_path()) == 0;
}

std::vector<std::string> listing_items(const std::string& listing) {
  std::vector<std::string> items;
  std::size_t end = listing.find('\x1A');
  if (end == std::string::npos) end = listing.size();
  std::size_t pos = 0;
  while (pos < end) {
    while (pos < end && listing[pos] == ' ') ++pos;
    if (pos == end) break;  // the real reader fails here; listings never end in blanks
    std::string text;
    if (listing[pos] == '"') {
      std::size_t close = listing.find('"', pos + 1);
      if (close == std::string::npos || close > end) close = end;
      text = listing.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      while (pos < end && listing[pos] == ' ') ++pos;
      if (pos < end && listing[pos] == ',')
        ++pos;
      else if (pos + 1 < end && listing[pos] == '\r' && listing[pos + 1] == '\n')
        pos += 2;
      items.push_back(text);
      continue;
    }
    bool after_lf = false;
    while (pos < end) {
      char c = listing[pos++];
      if (c == ',') break;
      if (c == '\n') {
        after_lf = true;
        continue;
      }
      if (c == '\r') {
        if (after_lf) {
          after_lf = false;
          continue;
        }
        if (pos < end && listing[pos] == '\n') ++pos;
        break;
      }
      after_lf = false;
      if (c == '\0') continue;
      text += c;
    }
    std::size_t first = text.find_first_not_of(" \t\n");
    text = first == std::string::npos ? "" : text.substr(first);
    if (!text.empty() && text[0] == '"') {
      std::size_t close = text.find('"', 1);
      text = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
      std::size_t last = text.find_last_not_of(' ');
      text = last == std::string::npos ? "" : text.substr(0, last + 1);
    }
    items.push_back(text);
  }
  return items;
}

Decision decide(const std::string& listing) {
  Decision d;
  int dash_count = 0;
  bool implode_seen = false;
  std::string archive_name;
  for (const std::string& item : listing_items(listing)) {
    char first = item.empty() ? '\0' : item[0];
    if (first == '-') {
      if (++dash_count == 2) {
        dash_count = 0;
        if (!implode_seen) d.candidates.push_back(archive_name);
      }
    } else if (first == 'S') {
      if (item.compare(0, 5, "Searc") != 0) continue;
      implode_seen = false;
      std::string window = item.size() >= 16 ? item.substr(15, 8) : "";
      archive_name = window.substr(0, window.find('.'));
      d.shown.push_back(archive_name);
    } else if (first >= '0' && first <= '9') {
      if (item.size() >= 10 && item[9] == ' ') continue;
      if (!implode_seen && item.find("Implode") != std::string::npos) implode_seen = true;
    }
  }
  return d;
}

}  // namespace list_test
