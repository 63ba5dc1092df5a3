// What the Windows tests need to start a program: text in UTF-16, one word
// of a command line quoted so that the C run-time of the program started
// (and CommandLineToArgvW) splits it back into that word, the start itself
// (start_process), and the child's standard handles with its output read
// back.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>

#include "ziplib/io/win32_text.h"

namespace tools_testing {

// UTF-8 and UTF-16: the library's own conversions.
using ziplib::win32::narrow;
using ziplib::win32::wide;

// Quoted when it is empty or holds a blank or a quote; backslashes doubled
// only before a quote (and before the closing one).
inline std::wstring crt_word(const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) return word;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

// CreateProcessW with these arguments. A start that fails with
// ERROR_INTERNAL_ERROR (the system failed to set the new process up; wine,
// under load, now and then does) is tried again, up to 5 times in all, each
// failed try logged on standard error with its reason: such a start leaves
// no process behind, so trying again cannot run the program twice, and the
// start is not what the tests check. Any other failure is returned at once
// (with GetLastError() telling why), as is the last one.
inline BOOL start_process(const wchar_t* application, std::wstring* line, BOOL inherit_handles,
                          DWORD flags, void* environment, const wchar_t* folder,
                          STARTUPINFOW* startup, PROCESS_INFORMATION* child) {
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(application, line->data(), nullptr, nullptr, inherit_handles, flags,
                       environment, folder, startup, child))
      return TRUE;
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == kAttempts) return FALSE;
    std::fprintf(stderr, "start_process: try %d of %d failed with error %lu (%s), trying again\n",
                 attempt, kAttempts, static_cast<unsigned long>(error), narrow(*line).c_str());
    std::fflush(stderr);
  }
}

// A child's standard handles: input from NUL, output and errors into pipes
// that this process reads, a thread each. Pass startup() to CreateProcessW
// (with handles inherited); then read_into(), started or not, and finish()
// once the child, and whatever it started, has ended.
class ChildOutput {
 public:
  ChildOutput() {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(&out_read_, &out_write_, &inherit, 0) ||
        !CreatePipe(&err_read_, &err_write_, &inherit, 0))
      return;
    SetHandleInformation(out_read_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read_, HANDLE_FLAG_INHERIT, 0);
    null_ = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);
    start_.cb = sizeof start_;
    start_.dwFlags = STARTF_USESTDHANDLES;
    start_.hStdInput = null_;
    start_.hStdOutput = out_write_;
    start_.hStdError = err_write_;
    ok_ = true;
  }
  ChildOutput(const ChildOutput&) = delete;
  ChildOutput& operator=(const ChildOutput&) = delete;
  ~ChildOutput() {
    finish();
    close(out_write_);
    close(err_write_);
    close(null_);
  }

  bool ok() const { return ok_; }
  STARTUPINFOW* startup() { return &start_; }

  // Only the child holds the write ends from now on, so the reads end with
  // it (and with anything it started that inherited them).
  void read_into(std::string* out, std::string* err) {
    close(out_write_);
    close(err_write_);
    close(null_);
    out_reader_ = std::thread(drain, out_read_, out);
    err_reader_ = std::thread(drain, err_read_, err);
  }

  // Waits for both outputs to end.
  void finish() {
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    close(out_read_);
    close(err_read_);
  }

 private:
  static void drain(HANDLE pipe, std::string* into) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
      into->append(buffer, got);
  }
  static void close(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }

  HANDLE out_read_ = nullptr, out_write_ = nullptr, err_read_ = nullptr, err_write_ = nullptr;
  HANDLE null_ = nullptr;
  STARTUPINFOW start_ = {};
  bool ok_ = false;
  std::thread out_reader_, err_reader_;
};

}  // namespace tools_testing
