// The platform on Windows: the only file of veldor that includes the Windows
// headers. Text crosses the system boundary as UTF-16 through the wide API
// and is UTF-8 inside veldor.
//
// How the original system's services map onto Windows:
//   console            standard output is the console when its handle is a
//                      console screen buffer; the width is that of the
//                      buffer's visible window, the cursor is read back from
//                      the buffer after a child; text goes out through
//                      WriteConsoleW, so names show whatever the code page.
//   command tail       what follows the program's name in the raw command
//                      line (GetCommandLineW), the name quoted or not.
//   interpreter        COMSPEC, looked up without regard to case as Windows
//                      names variables; %SystemRoot%\system32\cmd.exe when
//                      it is unset. environment() supplies it as a last
//                      "COMSPEC=" entry when the process's own entry is
//                      spelled differently (Windows writes "ComSpec") or
//                      missing; children get the real environment.
//   break checking     Ctrl-C and Ctrl-Break are swallowed by a handler
//                      routine. Handler routines are not inherited, so
//                      children keep the Ctrl-C handling veldor found (the
//                      "ignore" flag that SetConsoleCtrlHandler(NULL, TRUE)
//                      sets would be passed on to them).
//   child programs     CreateProcessW of "COMSPEC /C TEXT" with the standard
//                      handles inherited, then a wait for it to end; the
//                      exit code 9009 is cmd.exe's "no such program". Words
//                      are quoted for cmd.exe (cmd_quoting.h). cmd.exe has
//                      no noclobber: its ">NAME" truncates an existing file,
//                      so here the caller's look at NAME beforehand is the
//                      only guard.
//   files              CreateFileW/ReadFile/CloseHandle/DeleteFileW, Windows
//                      error codes turned into veldor's error numbers (see
//                      error_table below). A symbolic link or junction is
//                      opened as itself, never followed: open_read refuses
//                      it (75, also when it leads nowhere), as it refuses a
//                      device. A drive letter that names no drive is 68.
//   key prompt         one key-down event (not a modifier alone) read from
//                      the console input buffer, with echo, line editing
//                      and Ctrl-C processing off meanwhile.
//   scratch folder     a folder of a random name under TMPDIR, else the
//                      system's temporary folder (GetTempPathW), made with a
//                      protected access list that lets its owner alone in,
//                      for the short-name index; named to the children by
//                      SetEnvironmentVariableW (they inherit the process's
//                      environment) and removed at exit.
//   standard streams   binary mode, so that the C library never turns LF
//                      into CR LF behind veldor's back.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "veldor/platform/cmd_quoting.h"
#include "veldor/platform/error_number.h"
#include "veldor/platform/platform.h"
#include "ziplib/common/short_name_variable.h"
#include "ziplib/io/win32_text.h"

namespace veldor {

namespace {

using ziplib::win32::narrow;
using ziplib::win32::wide;

// The operations whose failures are told apart by their error numbers.
enum class Operation { any, open, read, close, list, remove };

struct ErrorRow {
  DWORD code;
  Operation op;  // the row holds only for this operation, unless `any`
  ErrorNumber number;
};

// Windows error code -> veldor error number, the number the original system
// gave for the same condition. The first row that holds wins. A code in no
// row is "any other failure": 53 on open, list and delete, 75 on read and
// close (a failing read or close).
constexpr ErrorRow error_table[] = {
    // 53 File not found; 76 Path not found: a folder on the way is missing
    // or is a file (on delete 53, "any other failure").
    {ERROR_FILE_NOT_FOUND, Operation::any, err_file_not_found},
    {ERROR_PATH_NOT_FOUND, Operation::remove, err_file_not_found},
    {ERROR_PATH_NOT_FOUND, Operation::any, err_path_not_found},
    {ERROR_DIRECTORY, Operation::remove, err_file_not_found},
    {ERROR_DIRECTORY, Operation::any, err_path_not_found},
    // 75 Path/File access error: refused by the file's permissions or its
    // read-only attribute, or the name is a folder.
    {ERROR_ACCESS_DENIED, Operation::any, err_path_file_access},
    {ERROR_NETWORK_ACCESS_DENIED, Operation::any, err_path_file_access},
    // 70 Permission denied: the file is in use by another process in a way
    // that excludes this use (a sharing or lock violation), or the disk is
    // write-protected.
    {ERROR_SHARING_VIOLATION, Operation::any, err_permission_denied},
    {ERROR_LOCK_VIOLATION, Operation::any, err_permission_denied},
    {ERROR_DRIVE_LOCKED, Operation::any, err_permission_denied},
    {ERROR_WRITE_PROTECT, Operation::any, err_permission_denied},
    // 71 Disk not ready: no medium in the drive.
    {ERROR_NOT_READY, Operation::any, err_disk_not_ready},
    {ERROR_NO_MEDIA_IN_DRIVE, Operation::any, err_disk_not_ready},
    // 72 Disk-media error: a medium the system does not recognise.
    {ERROR_NOT_DOS_DISK, Operation::any, err_disk_media},
    {ERROR_UNRECOGNIZED_MEDIA, Operation::any, err_disk_media},
    // 68 Device unavailable: no drive or device behind the name.
    {ERROR_INVALID_DRIVE, Operation::any, err_device_unavailable},
    {ERROR_BAD_UNIT, Operation::any, err_device_unavailable},
    {ERROR_DEV_NOT_EXIST, Operation::any, err_device_unavailable},
    {ERROR_DEVICE_NOT_CONNECTED, Operation::any, err_device_unavailable},
    // 7 Out of memory.
    {ERROR_NOT_ENOUGH_MEMORY, Operation::any, err_out_of_memory},
    {ERROR_OUTOFMEMORY, Operation::any, err_out_of_memory},
    // 64 Bad file name.
    {ERROR_INVALID_NAME, Operation::any, err_bad_file_name},
    {ERROR_BAD_PATHNAME, Operation::any, err_bad_file_name},
    {ERROR_FILENAME_EXCED_RANGE, Operation::any, err_bad_file_name},
    // 57 Device I/O error: any other disk error.
    {ERROR_BAD_COMMAND, Operation::any, err_device_io},
    {ERROR_CRC, Operation::any, err_device_io},
    {ERROR_BAD_LENGTH, Operation::any, err_device_io},
    {ERROR_SEEK, Operation::any, err_device_io},
    {ERROR_SECTOR_NOT_FOUND, Operation::any, err_device_io},
    {ERROR_WRITE_FAULT, Operation::any, err_device_io},
    {ERROR_READ_FAULT, Operation::any, err_device_io},
    {ERROR_GEN_FAILURE, Operation::any, err_device_io},
    {ERROR_WRONG_DISK, Operation::any, err_device_io},
    {ERROR_IO_DEVICE, Operation::any, err_device_io},
    {ERROR_DISK_OPERATION_FAILED, Operation::any, err_device_io},
    {ERROR_FILE_CORRUPT, Operation::any, err_device_io},
    {ERROR_DISK_CORRUPT, Operation::any, err_device_io},
};

int map_error(DWORD error, Operation op) {
  for (const ErrorRow& row : error_table)
    if (row.code == error && (row.op == Operation::any || row.op == op)) return row.number;
  return op == Operation::read || op == Operation::close ? err_path_file_access
                                                         : err_file_not_found;
}

// Whether the drive that `name` begins with ("X:...") exists; true for a
// name without a drive letter.
bool drive_exists(const std::string& name) {
  if (name.size() < 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0])))
    return true;
  const wchar_t root[] = {static_cast<wchar_t>(name[0]), L':', L'\\', L'\0'};
  return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

// A normal file: not a folder, not hidden, not a system file, not a device.
// A link to a file counts, as on the other systems; a link to a folder has
// the folder attribute and does not.
bool normal_file(DWORD attributes) {
  const DWORD excluded = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_DEVICE;
  return (attributes & excluded) == 0;
}

// What follows the program's name in the raw command line. The name ends at
// the closing quote when it begins with one, otherwise at the first blank;
// the blanks after it belong to the tail, whose own rules skip them.
std::wstring raw_tail(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p == L'"') ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  return p;
}

// The console input's mode to put back if veldor is ended during the key
// prompt's wait (set only during it).
HANDLE volatile saved_input = nullptr;
DWORD saved_input_mode = 0;

// Swallows the break keys; on the other events (the console closed, the
// user logging off) puts the key prompt's console mode back and lets the
// next handler end the process.
BOOL WINAPI ignore_break(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  if (HANDLE in = saved_input) SetConsoleMode(in, saved_input_mode);
  return FALSE;
}

// Keys that only change what other keys mean: pressed alone they are not
// the key the prompt waits for (a terminal sends nothing for them either).
bool modifier_key(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

bool is_console_output(HANDLE h) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleScreenBufferInfo(h, &info);
}

bool is_console_input(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetFileType(h) == FILE_TYPE_CHAR &&
         GetConsoleMode(h, &mode);
}

class Win32Platform final : public Platform {
 public:
  Win32Platform() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::string tail = narrow(raw_tail(GetCommandLineW()));
    if (!tail.empty()) arguments_.push_back(tail);
    console_output_ = is_console_output(GetStdHandle(STD_OUTPUT_HANDLE));
  }

  ~Win32Platform() override {
    flush();
    remove_scratch();
  }

  bool stdout_is_console() override { return is_console_output(GetStdHandle(STD_OUTPUT_HANDLE)); }
  bool stdin_is_console() override { return is_console_input(GetStdHandle(STD_INPUT_HANDLE)); }

  int console_width() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  // The cursor from the screen buffer: its column within the visible
  // window, and whether it stands on the buffer's last row.
  bool console_cursor(int* column, bool* last_row) override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!console_output_ || !GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
      return false;
    *column = info.dwCursorPosition.X - info.srWindow.Left;
    if (*column < 0) *column = 0;
    *last_row = info.dwCursorPosition.Y >= info.dwSize.Y - 1;
    return true;
  }

  void write(std::string_view bytes) override {
    pending_.append(bytes);
    if (pending_.size() >= 8192) flush();
  }

  void flush() override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (console_output_) {
      write_console(out);
      return;
    }
    const char* p = pending_.data();
    std::size_t left = pending_.size();
    while (left > 0) {
      DWORD chunk = left > (1u << 20) ? (1u << 20) : static_cast<DWORD>(left);
      DWORD done = 0;
      if (!WriteFile(out, p, chunk, &done, nullptr) || done == 0) break;  // output lost
      p += done;
      left -= done;
    }
    pending_.clear();
  }

  void wait_for_key() override {
    flush();
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!is_console_input(in) || !GetConsoleMode(in, &mode)) return;
    Sleep(150);
    FlushConsoleInputBuffer(in);  // keys typed so far do not count
    // No echo, no line editing, and Ctrl-C read as a key like any other
    // rather than turned into a break event. If veldor is ended during the
    // wait, the console gets its mode back from the handler routine.
    saved_input_mode = mode;
    saved_input = in;
    SetConsoleMode(in, mode & ~(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
    for (;;) {
      INPUT_RECORD record;
      DWORD got = 0;
      if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) break;
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
          !modifier_key(record.Event.KeyEvent.wVirtualKeyCode))
        break;
    }
    SetConsoleMode(in, mode);
    saved_input = nullptr;
  }

  std::vector<std::string> arguments() override { return arguments_; }

  std::vector<std::string> environment() override {
    std::vector<std::string> entries;
    bool has_comspec = false;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
        entries.push_back(narrow(e));
        has_comspec = has_comspec || entries.back().compare(0, 8, "COMSPEC=") == 0;
      }
      FreeEnvironmentStringsW(block);
    }
    if (!has_comspec) entries.push_back("COMSPEC=" + interpreter());
    return entries;
  }

  void break_off() override { SetConsoleCtrlHandler(ignore_break, TRUE); }

  int run_interpreter(const std::string& path, const std::string& text, CommandEnd* end) override {
    flush();
    std::wstring application = wide(path);
    std::wstring line = L"\"" + application + L"\" /C " + wide(text);
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = inheritable(GetStdHandle(STD_INPUT_HANDLE));
    start.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    start.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    PROCESS_INFORMATION child = {};
    // ERROR_INTERNAL_ERROR: the system failed to set the new process up
    // (wine reports it now and then). A failed start leaves no process, so
    // trying again cannot run the command twice.
    constexpr int kStartAttempts = 3;
    bool started = false;
    for (int attempt = 1;; ++attempt) {
      started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &start, &child);
      if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
    }
    if (!started) {
      int error = map_error(GetLastError(), Operation::any);
      return error == err_out_of_memory ? err_out_of_memory : err_illegal_function_call;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    // cmd.exe ends with 9009 when it finds no program or batch file by the
    // command's name.
    *end = code == 0      ? CommandEnd::succeeded
           : code == 9009 ? CommandEnd::not_started
                          : CommandEnd::failed;
    return 0;
  }

  std::string quote_word(std::string_view word) override { return cmd::cmd_word(word); }
  std::string quote_words(std::string_view text) override { return cmd::cmd_words(text); }

  [[noreturn]] void exit(int code) override {
    flush();
    remove_scratch();
    std::exit(code);
  }

  bool offer_short_name_index() override {
    if (!scratch_folder_.empty()) return true;
    std::wstring base;
    if (const wchar_t* tmp = _wgetenv(L"TMPDIR"); tmp && *tmp) {
      base = tmp;
    } else {
      wchar_t buffer[MAX_PATH + 1];
      const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
      if (n == 0 || n > MAX_PATH) return false;
      base.assign(buffer, n);
    }
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    // The owner alone, and nothing inherited from the folder above.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;OICI;FA;;;OW)", SDDL_REVISION_1, &descriptor, nullptr))
      return false;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    std::wstring folder;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
      wchar_t name[40];
      const unsigned long long tag =
          GetTickCount64() * 2654435761u ^
          (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^
          static_cast<unsigned long long>(attempt) * 0x9E3779B97F4A7C15u;
      swprintf(name, sizeof name / sizeof name[0], L"veldor-%012llx", tag & 0xFFFFFFFFFFFFull);
      folder = base + name;
      made = CreateDirectoryW(folder.c_str(), &attributes) != 0;
      if (!made && GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    LocalFree(descriptor);
    if (!made) return false;
    scratch_folder_ = folder;
    scratch_index_ = folder + L"\\" + wide(ziplib::kShortNameIndexFile);
    if (!SetEnvironmentVariableW(wide(ziplib::kShortNameIndexVariable).c_str(),
                                 scratch_index_.c_str())) {
      remove_scratch();
      return false;
    }
    return true;
  }

  int open_read(const std::string& name, int* handle) override {
    // Others may read and write the file meanwhile, as in the original
    // system's compatibility mode.
    // A symbolic link or junction in the last component is opened itself,
    // not followed, and refused below.
    HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      // Windows says only that the path was not found.
      if (!drive_exists(name)) return err_device_unavailable;
      return map_error(error, Operation::open);
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {  // a device name such as CON or NUL
      CloseHandle(h);
      return err_path_file_access;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      CloseHandle(h);
      return err_path_file_access;  // not a regular file
    }
    for (std::size_t i = 0; i < handles_.size(); ++i) {
      if (handles_[i] == nullptr) {
        handles_[i] = h;
        *handle = static_cast<int>(i);
        return 0;
      }
    }
    handles_.push_back(h);
    *handle = static_cast<int>(handles_.size()) - 1;
    return 0;
  }

  int read(int handle, char* buffer, std::size_t capacity, std::size_t* got) override {
    HANDLE h = lookup(handle);
    if (h == nullptr) return err_path_file_access;
    DWORD want = capacity > (1u << 30) ? (1u << 30) : static_cast<DWORD>(capacity);
    DWORD done = 0;
    if (!ReadFile(h, buffer, want, &done, nullptr)) {
      DWORD error = GetLastError();
      if (error != ERROR_HANDLE_EOF) return map_error(error, Operation::read);
      done = 0;
    }
    *got = done;
    return 0;
  }

  int close(int handle) override {
    HANDLE h = lookup(handle);
    if (h == nullptr) return 0;
    handles_[static_cast<std::size_t>(handle)] = nullptr;
    if (!CloseHandle(h)) return map_error(GetLastError(), Operation::close);
    return 0;
  }

  int list_normal_files(const std::string& directory, std::vector<std::string>* names) override {
    std::wstring pattern = wide(directory);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';  // every name: the system's own patterns also match short names
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? 0 : map_error(error, Operation::list);
    }
    do {
      if (normal_file(entry.dwFileAttributes)) names->push_back(narrow(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return 0;
  }

  int delete_file(const std::string& name) override {
    std::wstring path = wide(name);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return map_error(GetLastError(), Operation::remove);
    if (!normal_file(attributes)) return err_file_not_found;  // not a normal file
    if (!DeleteFileW(path.c_str())) return map_error(GetLastError(), Operation::remove);
    return 0;
  }
  int entry_kind(const std::string& name, EntryKind* kind, std::uint64_t* size) override {
    *kind = EntryKind::none;
    *size = 0;
    // No access rights asked for: the look needs none, and a link or
    // junction is opened as itself.
    HANDLE h =
        CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
      return map_error(error, Operation::open);
    }
    DWORD type = GetFileType(h);
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (type == FILE_TYPE_CHAR)
      *kind = EntryKind::device;
    else if (type == FILE_TYPE_PIPE)
      *kind = EntryKind::fifo;
    else if (!known)
      *kind = EntryKind::other;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
      *kind = EntryKind::symbolic_link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      *kind = EntryKind::directory;
    else
      *kind = EntryKind::regular;
    if (*kind == EntryKind::regular)
      *size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return 0;
  }

  int remove_entry(const std::string& name) override {
    EntryKind kind;
    std::uint64_t size = 0;
    if (int error = entry_kind(name, &kind, &size)) return error;
    std::wstring path = wide(name);
    switch (kind) {
      case EntryKind::none:
        return 0;
      case EntryKind::regular:
        if (!DeleteFileW(path.c_str())) return map_error(GetLastError(), Operation::remove);
        return 0;
      case EntryKind::symbolic_link: {
        // The link itself: a link to a folder (or a junction) is removed as
        // a folder, which removes the link and never what it leads to.
        DWORD attributes = GetFileAttributesW(path.c_str());
        BOOL done = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                        ? RemoveDirectoryW(path.c_str())
                        : DeleteFileW(path.c_str());
        if (!done) return map_error(GetLastError(), Operation::remove);
        return 0;
      }
      default:
        return err_path_file_access;  // a folder or a device is never removed
    }
  }

 private:
  // The folder made for the short-name index, and the index in it; the
  // index is removed first, then the folder (when nothing else is left in
  // it).
  void remove_scratch() {
    if (scratch_folder_.empty()) return;
    DeleteFileW(scratch_index_.c_str());
    RemoveDirectoryW(scratch_folder_.c_str());
    scratch_folder_.clear();
  }

  std::wstring scratch_folder_, scratch_index_;

  // %SystemRoot%\system32\cmd.exe unless COMSPEC names another, in any case.
  static std::string interpreter() {
    wchar_t value[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"COMSPEC", value, MAX_PATH + 1);
    if (n > 0 && n <= MAX_PATH) return narrow(std::wstring_view(value, n));
    n = GetEnvironmentVariableW(L"SystemRoot", value, MAX_PATH + 1);
    std::wstring root = n > 0 && n <= MAX_PATH ? std::wstring(value, n) : L"C:\\Windows";
    return narrow(root + L"\\system32\\cmd.exe");
  }

  // On the console the text goes out as UTF-16 (WriteConsoleW), so that
  // names show right whatever the console's code page. A character whose
  // bytes are not all there yet waits for the next flush.
  void write_console(HANDLE out) {
    std::size_t complete = pending_.size();
    for (std::size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xC0) != 0x80) {  // the last character's first byte
        std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (length > back) complete = pending_.size() - back;
        break;
      }
    }
    std::wstring text = wide(pending_.substr(0, complete));
    const wchar_t* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      DWORD done = 0;
      if (!WriteConsoleW(out, p, chunk, &done, nullptr) || done == 0) break;  // output lost
      p += done;
      left -= done;
    }
    pending_.erase(0, complete);
  }

  // The child gets the standard handles only when they may be inherited.
  static HANDLE inheritable(HANDLE h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return h;
  }

  HANDLE lookup(int handle) const {
    if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
    return handles_[static_cast<std::size_t>(handle)];
  }

  std::vector<std::string> arguments_;
  std::vector<HANDLE> handles_;
  std::string pending_;
  bool console_output_ = false;
};

}  // namespace

std::unique_ptr<Platform> make_system_platform(int, char**, char**) {
  return std::make_unique<Win32Platform>();
}

}  // namespace veldor
