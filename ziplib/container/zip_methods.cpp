#include "ziplib/container/zip_methods.h"

#include <string_view>

namespace ziplib {
namespace {

struct MethodName {
  std::uint16_t method;
  std::string_view name;  // as listings and messages print it
};

// One row per method number that has a name; the others print as numbers.
constexpr MethodName kMethodNames[] = {
    {kMethodStored, "Stored"},       {kMethodShrunk, "Shrunk"},       {kMethodReduce1, "Reduce1"},
    {kMethodReduce1 + 1, "Reduce2"}, {kMethodReduce1 + 2, "Reduce3"}, {kMethodReduce4, "Reduce4"},
    {kMethodImplode, "Implode"},     {kMethodTokenize, "Tokenize"},   {kMethodDeflate, "Deflate"},
    {kMethodDeflate64, "Deflate64"}, {kMethodBzip2, "BZip2"},         {kMethodLzma, "LZMA"},
    {kMethodZstdOld, "Zstd"},        {kMethodZstd, "Zstd"},           {kMethodXz, "XZ"},
    {kMethodPpmd, "PPMd"},
};

// What zip_methods.h promises of the names: at most 9 characters, one row
// per number, and "Implode" in the name of method 6 alone.
constexpr bool names_keep_their_promises() {
  for (const MethodName& row : kMethodNames) {
    if (row.name.empty() || row.name.size() > 9) return false;
    if (row.method != kMethodImplode && row.name.find("Implode") != std::string_view::npos)
      return false;
    int rows = 0;
    for (const MethodName& other : kMethodNames) rows += other.method == row.method;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(names_keep_their_promises());

}  // namespace

std::string method_name(std::uint16_t method) {
  for (const MethodName& row : kMethodNames)
    if (row.method == method) return std::string(row.name);
  return std::to_string(method);
}

}  // namespace ziplib
