// A stand-in program for the quoting tests: prints each argument it got on
// a line of its own, as hexadecimal bytes, so that every byte can be compared
// whatever the console or the stream mode does to text. With
// PRINT_ARGUMENTS_LOG set the lines are appended to that file instead.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("PRINT_ARGUMENTS_LOG");
  std::FILE* out = log ? std::fopen(log, "a") : stdout;
  if (!out) return 1;
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p; ++p)
      std::fprintf(out, "%02x", static_cast<unsigned char>(*p));
    std::fprintf(out, "\n");
  }
  return out == stdout || std::fclose(out) == 0 ? 0 : 1;
}
