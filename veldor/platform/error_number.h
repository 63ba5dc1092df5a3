// The error numbers veldor ends with: the numbers the original system gave
// for each condition, kept so that a report and an exit code mean what they
// always meant. The platform maps its system's failures onto them; the
// error report prints the message for each (error_report.cpp) and exits
// with the number. 0 is no error.
#ifndef VELDOR_PLATFORM_ERROR_NUMBER_H
#define VELDOR_PLATFORM_ERROR_NUMBER_H

namespace veldor {

enum ErrorNumber : int {
  err_illegal_function_call = 5,
  err_out_of_memory = 7,
  err_out_of_string_space = 14,
  err_bad_file_number = 52,
  err_file_not_found = 53,
  err_file_already_open = 55,
  err_device_io = 57,
  err_file_already_exists = 58,
  err_input_past_end = 62,
  err_bad_file_name = 64,
  err_device_unavailable = 68,
  err_permission_denied = 70,
  err_disk_not_ready = 71,
  err_disk_media = 72,
  err_path_file_access = 75,
  err_path_not_found = 76,
};

}  // namespace veldor

#endif
