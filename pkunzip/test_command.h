// pkunzip -t: decode every member of every matching archive and check its
// CRC-32 and size, writing nothing to disk.
//
// test_command(options) (declared in command.h) prints one line per member,
// "  testing: NAME   OK" or the reason it failed or could not be tested
// (unsupported method, AES, missing or wrong password), and a summary per
// archive on standard output; problems with whole archives go to standard
// error. Exit status 0 only when every member of every archive tested OK.
#pragma once

#include "pkunzip/command.h"
