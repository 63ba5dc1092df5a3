// UTF-8 to UTF-16 and back, for the Windows files of io/, veldor's Windows
// platform and the Windows test support in tests/: names and text cross the
// system boundary as UTF-16 through the wide APIs, and are UTF-8 everywhere
// else. The system converts, so that bytes that are not UTF-8 and unpaired
// surrogates (a name on NTFS may hold them) come out as the system's own
// conversions make them, alike in every program here.
#ifndef ZIPLIB_IO_WIN32_TEXT_H
#define ZIPLIB_IO_WIN32_TEXT_H

#include <windows.h>

#include <string>
#include <string_view>

namespace ziplib::win32 {

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

}  // namespace ziplib::win32

#endif
