// A stand-in program for the quoting tests: prints each argument it got on
// a line of its own, as hexadecimal bytes, so that every byte can be compared
// whatever the console or the stream mode does to text.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
    std::printf("\n");
  }
  return 0;
}
