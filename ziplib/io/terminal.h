// Asking the user at the terminal, for a password or a yes or no, and
// telling whether the standard streams are a terminal (a prompt, a
// progress line).
//
// The only code that changes terminal settings. terminal_posix.cpp does it
// with termios, terminal_win32.cpp with the console's input mode.
#pragma once

#include <optional>
#include <string>

namespace ziplib {

// True when standard input is a terminal (a user who can answer a prompt).
bool standard_input_is_terminal();

// True when standard error is a terminal (a user who sees a progress line
// that is rewritten in place).
bool standard_error_is_terminal();

// Writes `prompt` to standard error and reads one line from standard input
// with the terminal's echo turned off, so the answer never shows on the
// screen; the line end is not part of the answer. The echo comes back when
// the line is read, and also when a signal ends the program meanwhile
// (Ctrl-C). nullopt at the end of input or when the terminal cannot be set.
std::optional<std::string> read_secret_line(const std::string& prompt);

// The user's own terminal, whatever the standard streams are (standard
// input may carry data): the controlling terminal /dev/tty on POSIX, the
// console (CONIN$, CONOUT$) on Windows. True when it can be asked now: it
// opens, and on POSIX this process is in its foreground (a job in the
// background, or a child in a process group of its own, is never stopped
// waiting for it).
bool user_terminal_available();

// Writes `prompt` to the user's terminal and reads one line from it, with
// the echo as the terminal has it; the line end is not part of the answer.
// nullopt at the end of input (Ctrl-D; Ctrl-Z on Windows) or when there is
// no such terminal.
std::optional<std::string> ask_user_terminal(const std::string& prompt);

}  // namespace ziplib
