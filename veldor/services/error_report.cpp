#include "veldor/services/error_report.h"

#include <cstdio>

#include "veldor/services/run_end.h"
#include "veldor/services/runtime.h"

namespace veldor {

namespace {

struct Message {
  ErrorNumber number;
  const char* text;
};

constexpr Message messages[] = {
    {err_illegal_function_call, "Illegal function call"},
    {err_out_of_memory, "Out of memory"},
    {err_out_of_string_space, "Out of string space"},
    {err_bad_file_number, "Bad file name or number"},
    {err_file_not_found, "File not found"},
    {err_file_already_open, "File already open"},
    {err_device_io, "Device I/O error"},
    {err_file_already_exists, "File already exists"},
    {err_input_past_end, "Input past end of file"},
    {err_bad_file_name, "Bad file name"},
    {err_device_unavailable, "Device unavailable"},
    {err_permission_denied, "Permission denied"},
    {err_disk_not_ready, "Disk not ready"},
    {err_disk_media, "Disk-media error"},
    {err_path_file_access, "Path/File access error"},
    {err_path_not_found, "Path not found"},
};

// Module numbers: one per source file of the program. A file not in the
// table (a test, say) gets a number hashed from its base name, still the
// same in every build.
struct Module {
  const char* name;
  unsigned number;
};

constexpr Module modules[] = {
    {"VELDOR.cpp", 0x0001},
    {"listing_scanner.cpp", 0x0002},
    {"recompression_pass.cpp", 0x0003},
    {"console_writer.cpp", 0x0004},
    {"command_tail.cpp", 0x0005},
    {"shell_runner.cpp", 0x0006},
    {"run_end.cpp", 0x0007},
    {"error_report.cpp", 0x0008},
    {"input_file.cpp", 0x0009},
    {"file_table.cpp", 0x000A},
};

// Eight characters: the name and its two blanks.
constexpr std::string_view module_name_field = "VELDOR  ";

}  // namespace

std::string_view error_message(int number) {
  for (const Message& m : messages)
    if (m.number == number) return m.text;
  return "Unprintable error";
}

unsigned module_number(std::string_view file_name) {
  size_t slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  for (const Module& m : modules)
    if (file_name == m.name) return m.number;
  unsigned hash = 2166136261u;  // FNV-1a, folded to 16 bits
  for (char c : file_name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return ((hash >> 16) ^ hash) & 0xffff;
}

std::string location_code(const CallSite& where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", module_number(where.file_name()) & 0xffff,
                static_cast<unsigned>(where.line()) & 0xffff);
  return text;
}

void raise_error(Runtime& rt, int number, const CallSite& where) {
  Platform& p = rt.platform;
  std::string report = "\r\n";
  report += error_message(number);
  report += " in module ";
  report += module_name_field;
  report += " at address ";
  report += location_code(where);
  report += "\r\n";
  p.write(report);
  close_all_files(rt);
  if (rt.stdin_console && rt.stdout_console) {
    p.write("\r\nHit any key to return to system");
    p.flush();
    p.wait_for_key();
    p.write("\r\n");
  }
  // The exit code is the error number, so that a script sees the failure.
  leave(rt, number);
}

}  // namespace veldor
