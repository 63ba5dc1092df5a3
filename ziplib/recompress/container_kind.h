// Archives that are files of another format built on ZIP: Java archives,
// Office and OpenDocument files, EPUB books, Android packages, Python
// wheels, browser extensions and the like. Their own readers (Java, Office,
// Python's zipfile, Android, ...) read Stored and Deflate members only, so
// an imploded one is lost to them, and some of them want more: an EPUB's or
// OpenDocument file's first member `mimetype` stored, and an Android
// package's or Chrome extension's bytes exactly as they were signed.
//
// One table says which kinds there are, how each is recognised by the
// archive's name (its extension, case ignored), and why rezip leaves it as
// it is. The archive's members recognise it too, whatever its name: a first
// member named `mimetype`, `META-INF/MANIFEST.MF`, `[Content_Types].xml`,
// `AndroidManifest.xml`, or a member in a `NAME.dist-info/` folder (the
// names compared without regard to ASCII case, at the top of the archive).
#pragma once

#include <string>
#include <string_view>

#include "ziplib/container/central_directory.h"

namespace ziplib {

struct ContainerKind {
  const char* what;  // "a Java archive"; nullptr: an ordinary ZIP archive
  // Its readers take Deflate, so `-m deflate` may rewrite it; false when
  // its bytes are signed as they stand (an Android package's signing
  // block, a Chrome extension's header), so that no rewrite keeps it
  // usable.
  bool deflate_ok = true;

  explicit operator bool() const { return what != nullptr; }
};

// What the archive at `path` is, from its name first, else from its
// members.
ContainerKind container_kind(std::string_view path, const ZipArchive& archive);

// The methods of `methods` (kRecompressImplode, kRecompressDeflate) that
// an archive of this kind may be recompressed with: all of them for an
// ordinary archive, Deflate alone for a container whose readers take it,
// none for one whose bytes are signed.
unsigned container_methods(const ContainerKind& kind, unsigned methods);

// Why an archive of this kind is left as it is when none of `methods` may
// be used on it: "a Java archive: its readers cannot read Implode"; "" when
// one may.
std::string container_refusal(const ContainerKind& kind, unsigned methods);

// The archive's first member is `mimetype` and this is it: the member that
// EPUB and OpenDocument readers find first, and stored, at the start of the
// file. Its data is kept as it is in every mode.
bool is_leading_mimetype(const ZipArchive& archive, const ZipEntry& entry);

}  // namespace ziplib
