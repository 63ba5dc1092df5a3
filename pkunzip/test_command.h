// pkunzip -t: decode every picked member (-i, -x) of every matching archive
// and check its CRC-32 and size, writing nothing to disk.
//
// test_command(options) (declared in command.h) prints one line per member,
// "  testing: NAME   OK" or the reason it failed or could not be tested
// (unsupported method, AES, missing or wrong password), and a summary per
// archive on standard output; problems with whole archives, and warnings
// (a malformed extra field), go to standard error. With -q only the
// failures (on standard error) and the summaries remain. Over several
// archives a summary line ends the run on standard error. Exit status 0
// only when every picked member of every archive tested OK and every -i
// pattern matched a member; the others as exit_status.h says.
#pragma once

#include "pkunzip/command.h"
