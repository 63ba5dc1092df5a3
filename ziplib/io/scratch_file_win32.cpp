// Scratch files on Windows: a file with a random name beside the given one,
// created with CREATE_NEW and shared with nobody, FILE_FLAG_DELETE_ON_CLOSE
// (it goes when the handle closes, however the process ends) and
// FILE_ATTRIBUTE_TEMPORARY (the cache keeps it in memory while it can).
// Reads and writes give their offset in an OVERLAPPED, so that reading back
// never moves the place where the next write appends.
#define _CRT_RAND_S  // rand_s(), the system's random source
#include <windows.h>

#include <cstdlib>

#include "ziplib/io/atomic_file.h"
#include "ziplib/io/scratch_file.h"
#include "ziplib/io/win32_error.h"
#include "ziplib/io/win32_text.h"

namespace ziplib {

namespace {

HANDLE handle_of(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

std::string random_name() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out = ".rezip-";
  for (int i = 0; i < 12; ++i) {
    unsigned int r = 0;
    if (rand_s(&r) != 0) r = GetTickCount() ^ (GetCurrentProcessId() << 8) ^ i;
    out += alphabet[r % (sizeof alphabet - 1)];
  }
  return out + ".tmp";
}

}  // namespace

std::unique_ptr<ScratchFile> ScratchFile::create_beside(const std::string& path,
                                                        std::string* error) {
  std::string dir = folder_of(path);
  std::string beside = path.substr(0, path.size() - base_of(path).size());
  DWORD e = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS);
       ++attempt) {
    HANDLE h = CreateFileW(win32::wide(beside + random_name()).c_str(),
                           GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE)
      return std::unique_ptr<ScratchFile>(new ScratchFile(reinterpret_cast<std::intptr_t>(h)));
    e = GetLastError();
  }
  *error = "cannot make a temporary file in " + dir + ": " + win32::error_text(e);
  return nullptr;
}

ScratchFile::~ScratchFile() {
  if (handle_ != kNoFile) CloseHandle(handle_of(handle_));
}

bool ScratchFile::write_out(const std::uint8_t* data, std::size_t size) {
  std::uint64_t offset = size_;  // appended: size_ counts what is written
  while (size > 0) {
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD wrote = 0;
    OVERLAPPED where = at(offset);
    if (!WriteFile(handle_of(handle_), data, want, &wrote, &where) || wrote == 0) {
      DWORD e = wrote == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
      error_ = "cannot write a temporary file: " + win32::error_text(e);
      return false;
    }
    data += wrote;
    size -= wrote;
    offset += wrote;
  }
  return true;
}

std::size_t ScratchFile::read_at(std::uint64_t pos, std::uint8_t* buf, std::size_t size) const {
  DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  DWORD got = 0;
  OVERLAPPED where = at(pos);
  if (!ReadFile(handle_of(handle_), buf, want, &got, &where)) return 0;
  return got;
}

}  // namespace ziplib
