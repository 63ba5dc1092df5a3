#include "ziplib/recompress/container_kind.h"

#include "ziplib/common/ascii.h"
#include "ziplib/recompress/recompress.h"

namespace ziplib {

namespace {

// The kinds, one row each.
const ContainerKind kJava{"a Java archive"};
const ContainerKind kAndroidPackage{"an Android package", false};
const ContainerKind kAndroidLibrary{"an Android library"};
const ContainerKind kOffice{"an Office document"};
const ContainerKind kOpenPackaging{"an Office document or other Open Packaging file"};
const ContainerKind kOpenDocument{"an OpenDocument file"};
const ContainerKind kEpub{"an EPUB book"};
const ContainerKind kMimetypeFirst{"an EPUB book or OpenDocument file"};
const ContainerKind kWheel{"a Python wheel"};
const ContainerKind kFirefoxExtension{"a Firefox extension"};
const ContainerKind kChromeExtension{"a Chrome extension", false};
const ContainerKind kNuget{"a NuGet package"};
const ContainerKind kVsix{"a Visual Studio extension"};
const ContainerKind kIosApp{"an iOS app"};

struct Extension {
  const char* suffix;  // lower case, with its dot
  const ContainerKind* kind;
};
const Extension kExtensions[] = {
    {".jar", &kJava},
    {".war", &kJava},
    {".ear", &kJava},
    {".apk", &kAndroidPackage},
    {".aar", &kAndroidLibrary},
    {".docx", &kOffice},
    {".xlsx", &kOffice},
    {".pptx", &kOffice},
    {".odt", &kOpenDocument},
    {".ods", &kOpenDocument},
    {".odp", &kOpenDocument},
    {".epub", &kEpub},
    {".whl", &kWheel},
    {".xpi", &kFirefoxExtension},
    {".crx", &kChromeExtension},
    {".nupkg", &kNuget},
    {".vsix", &kVsix},
    {".ipa", &kIosApp},
};

const ContainerKind* kind_by_name(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const Extension& e : kExtensions)
    if (ends_with_ignoring_case(name, e.suffix) && name.size() > std::string_view(e.suffix).size())
      return e.kind;
  return nullptr;
}

// A member in a top-level folder "NAME.dist-info/", where a wheel keeps its
// metadata.
bool in_dist_info(std::string_view name) {
  std::size_t slash = name.find('/');
  return slash != std::string_view::npos &&
         ends_with_ignoring_case(name.substr(0, slash), ".dist-info") &&
         slash > std::string_view(".dist-info").size();
}

// The member names that give a kind away, the more particular first (an
// Android package holds a Java manifest too).
const ContainerKind* kind_by_members(const ZipArchive& archive) {
  if (!archive.entries.empty() && is_leading_mimetype(archive, archive.entries.front()))
    return &kMimetypeFirst;
  const ContainerKind* found = nullptr;
  int rank = 0;  // of `found`: lower is more particular
  auto take = [&](const ContainerKind& kind, int r) {
    if (!found || r < rank) found = &kind, rank = r;
  };
  for (const ZipEntry& e : archive.entries) {
    const std::string& n = e.name;
    if (equal_ignoring_case(n, "AndroidManifest.xml")) {
      take(kAndroidPackage, 0);
      break;
    }
    if (equal_ignoring_case(n, "[Content_Types].xml")) take(kOpenPackaging, 1);
    if (in_dist_info(n)) take(kWheel, 2);
    if (equal_ignoring_case(n, "META-INF/MANIFEST.MF")) take(kJava, 3);
  }
  return found;
}

}  // namespace

ContainerKind container_kind(std::string_view path, const ZipArchive& archive) {
  if (const ContainerKind* kind = kind_by_name(path)) return *kind;
  if (const ContainerKind* kind = kind_by_members(archive)) return *kind;
  return {};
}

unsigned container_methods(const ContainerKind& kind, unsigned methods) {
  if (!kind) return methods;
  return kind.deflate_ok ? methods & ~kRecompressImplode : 0;
}

std::string container_refusal(const ContainerKind& kind, unsigned methods) {
  if (container_methods(kind, methods) != 0) return "";
  if ((methods & kRecompressDeflate) && !kind.deflate_ok)
    return std::string(kind.what) + ": its signature covers the archive's bytes";
  return std::string(kind.what) + ": its readers cannot read Implode";
}

bool is_leading_mimetype(const ZipArchive& archive, const ZipEntry& entry) {
  return !archive.entries.empty() && &archive.entries.front() == &entry &&
         equal_ignoring_case(entry.name, "mimetype");
}

}  // namespace ziplib
