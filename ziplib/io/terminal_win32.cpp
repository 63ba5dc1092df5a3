// Asking the user at the console on Windows: the console input's echo is
// turned off while the line is read (ReadConsoleW, so that any character
// can be typed), and put back when the line is read, and also when Ctrl-C
// or closing the console ends the program meanwhile (a handler routine).
#include <windows.h>

#include <cstdio>

#include "ziplib/io/terminal.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {

namespace {

using win32::narrow;

// The mode to put back: `restore_pending` is set only while the echo is off.
HANDLE saved_input = nullptr;
DWORD saved_mode = 0;
volatile LONG restore_pending = 0;

BOOL WINAPI restore_console(DWORD) {
  if (InterlockedExchange(&restore_pending, 0)) SetConsoleMode(saved_input, saved_mode);
  return FALSE;  // the next handler (at the end, the system's) goes on
}

bool is_console(HANDLE h, DWORD* mode) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, mode);
}

}  // namespace

bool standard_input_is_terminal() {
  DWORD mode;
  return is_console(GetStdHandle(STD_INPUT_HANDLE), &mode);
}

bool standard_error_is_terminal() {
  DWORD mode;
  return is_console(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

std::optional<std::string> read_secret_line(const std::string& prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!is_console(in, &mode)) return std::nullopt;
  saved_input = in;
  saved_mode = mode;
  SetConsoleCtrlHandler(restore_console, TRUE);
  InterlockedExchange(&restore_pending, 1);
  DWORD quiet = (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
  bool ok = SetConsoleMode(in, quiet);
  std::wstring line;
  bool ended = false;
  if (ok) {
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    constexpr std::size_t kLongest = 4096;
    for (;;) {
      wchar_t c;
      DWORD got = 0;
      if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) {
        ended = line.empty();
        break;
      }
      if (c == L'\n') break;
      if (line.size() < kLongest) line += c;
    }
    std::fputc('\n', stderr);  // the line end the user typed was not echoed
  }
  if (InterlockedExchange(&restore_pending, 0)) SetConsoleMode(in, mode);
  SetConsoleCtrlHandler(restore_console, FALSE);
  if (!ok || ended) return std::nullopt;
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return narrow(line);
}

namespace {

// The console's input, opened by name: it is the user's even when standard
// input is redirected. nullptr when there is no console.
HANDLE open_console_input() {
  HANDLE h = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode;
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  if (!GetConsoleMode(h, &mode)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

}  // namespace

bool user_terminal_available() {
  HANDLE h = open_console_input();
  if (!h) return false;
  CloseHandle(h);
  return true;
}

std::optional<std::string> ask_user_terminal(const std::string& prompt) {
  HANDLE in = open_console_input();
  if (!in) return std::nullopt;
  std::fflush(stderr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    std::wstring text = win32::wide(prompt);
    DWORD written;
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
  }
  std::wstring line;
  bool ended = false;
  constexpr std::size_t kLongest = 4096;
  for (;;) {
    wchar_t c;
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    if (c == L'\n') break;
    if (line.size() < kLongest) line += c;
  }
  CloseHandle(in);
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  // Ctrl-Z at the start of a line is the console's end of input.
  if ((ended && line.empty()) || (!line.empty() && line[0] == L'\x1a')) return std::nullopt;
  return narrow(line);
}

}  // namespace ziplib
