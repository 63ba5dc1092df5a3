// rezip on files of formats built on ZIP (Java archives, EPUB books, Office
// documents, ...), made by Info-ZIP zip: their readers read Stored and
// Deflate only, so rezip leaves them as they are and says why, deflates them
// with -m deflate (an EPUB's mimetype still stored and first), and implodes
// them only when --implode-containers asks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rezip/tests/rezip_test_support.h"
#include "tests/program_folder.h"
#include "ziplib/container/central_directory.h"
#include "ziplib/container/zip_methods.h"

namespace rezip_test {
namespace {

// The members as the archive's directory has them: name and method, in
// order, with the first member's local header at the start of the data.
std::vector<std::pair<std::string, int>> members(const std::string& path) {
  ziplib::OpenedArchive opened = ziplib::open_archive(path);
  EXPECT_TRUE(opened.ok()) << path << ": " << opened.error;
  std::vector<std::pair<std::string, int>> out;
  std::uint64_t first = ~std::uint64_t{0};
  for (const ziplib::ZipEntry& e : opened.archive.entries) {
    out.emplace_back(e.name, e.method);
    first = std::min(first, e.local_header_offset);
  }
  if (!opened.archive.entries.empty()) {
    EXPECT_EQ(opened.archive.entries.front().local_header_offset, first) << path;
  }
  return out;
}

// Python's zipfile, which reads no Implode, must read every member.
std::string python_check(const std::string& archive) {
  RunResult r = run("/",
                    "python3 -c 'import zipfile,sys; bad = zipfile.ZipFile(sys.argv[1]).testzip(); "
                    "sys.exit(bad and 1)' " +
                        shell_quoted(archive));
  return r.status == 0 ? "" : "python3 zipfile: " + r.out + r.err;
}

// A folder with the files of the packages below: text that Implode and
// Deflate shrink well, a Java manifest, an EPUB's mimetype, an Office
// document's content types, and a mimetype that Deflate would make smaller
// (an odd one, to show that the rule does not depend on its size).
void make_inputs(const TempFolder& t) {
  write_file(t / "text.txt", prose(60000, 11));
  ASSERT_EQ(run(t.path(),
                "mkdir -p META-INF xMETA-INF book.dist-info word && "
                "printf 'Manifest-Version: 1.0\\n' > META-INF/MANIFEST.MF && "
                "cp META-INF/MANIFEST.MF xMETA-INF/MANIFEST.MF && "
                "printf 'Wheel-Version: 1.0\\n' > book.dist-info/WHEEL && "
                "printf 'application/epub+zip' > mimetype && "
                "cp mimetype mimetype.txt && "
                "printf '<Types/>' > '[Content_Types].xml' && "
                "printf '<w:document/>' > word/document.xml")
                .status,
            0);
}

struct Container {
  const char* archive;
  const char* make;  // shell commands that make it from the inputs
  const char* what;  // the reason's start on rezip's line
};

const Container kContainers[] = {
    {"data.jar", "zip -q -X data.jar META-INF/MANIFEST.MF text.txt", "a Java archive"},
    {"Book.EPUB", "zip -q -X -0 Book.EPUB mimetype && zip -q -X Book.EPUB text.txt",
     "an EPUB book"},
    {"letter.docx", "zip -q -X -r letter.docx '[Content_Types].xml' word text.txt",
     "an Office document"},
    {"tool.whl", "zip -q -X -r tool.whl text.txt", "a Python wheel"},
    {"app.apk", "zip -q -X app.apk text.txt", "an Android package"},
    // By what they hold, whatever their names.
    {"manifest.zip", "zip -q -X manifest.zip text.txt META-INF/MANIFEST.MF", "a Java archive"},
    {"book.zip", "zip -q -X -0 book.zip mimetype && zip -q -X book.zip text.txt",
     "an EPUB book or OpenDocument file"},
    {"types.zip", "zip -q -X types.zip text.txt '[Content_Types].xml'",
     "an Office document or other Open Packaging file"},
    {"wheel.zip", "zip -q -X -r wheel.zip text.txt book.dist-info", "a Python wheel"},
    {"android.zip",
     "printf '<manifest/>' > AndroidManifest.xml && "
     "zip -q -X android.zip text.txt META-INF/MANIFEST.MF AndroidManifest.xml",
     "an Android package"},
};

TEST(RezipContainers, AreLeftAsTheyAreWithTheReason) {
  TempFolder t;
  make_inputs(t);
  for (const Container& c : kContainers) {
    SCOPED_TRACE(c.archive);
    ASSERT_EQ(run(t.path(), c.make).status, 0);
    const std::string before = read_file(t / c.archive);
    const std::string size = std::to_string(before.size());
    for (const char* args : {"", "-v ", "-n "}) {
      RunResult r = run(t.path(), rezip() + " " + args + shell_quoted(c.archive));
      EXPECT_EQ(r.status, 0) << args << r.err;
      EXPECT_EQ(r.out, std::string(c.archive) + ": left as it is, " + c.what +
                           ": its readers cannot read Implode, " + size + " -> " + size +
                           " bytes\n")
          << args;
      EXPECT_EQ(read_file(t / c.archive), before) << args;
    }
  }
  // As veldor's pass calls it: an ordinary "left as it is" line, status 0.
  RunResult r = run(t.path(), rezip() + " MANIFEST*");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("manifest.zip: left as it is, a Java archive"), std::string::npos) << r.out;
}

// Names that only look like those of a package: the archive is recompressed.
TEST(RezipContainers, LookalikeNamesAreRecompressed) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "mkdir -p sub/META-INF && cp META-INF/MANIFEST.MF sub/META-INF/ && "
                "cp META-INF/MANIFEST.MF MANIFEST.MF.txt && "
                "zip -q -X -0 like.zip mimetype.txt text.txt xMETA-INF/MANIFEST.MF "
                "sub/META-INF/MANIFEST.MF mimetype MANIFEST.MF.txt && "
                "cp like.zip data.jar.zip")
                .status,
            0);
  for (const char* name : {"like.zip", "data.jar.zip"}) {
    SCOPED_TRACE(name);
    RunResult r = run(t.path(), rezip() + " " + name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(name) + ": recompressed"), std::string::npos) << r.out;
    EXPECT_EQ(members(t / name).at(1),
              (std::pair<std::string, int>("text.txt", ziplib::kMethodImplode)));
    EXPECT_EQ(peers_check(t / name), "");
  }
}

// With -m deflate an EPUB is rewritten, and its readers still take it: the
// mimetype member first and stored, even one that Deflate would shrink.
TEST(RezipContainers, DeflateKeepsTheMimetypeStoredAndFirst) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(), "mkdir long").status, 0);
  write_file(t / "long/mimetype", std::string(300, 'a'));  // Deflate wins on this
  ASSERT_EQ(run(t.path(),
                "zip -q -X -0 book.epub mimetype && zip -q -X -9 book.epub text.txt && "
                "cp text.txt long/ && cd long && zip -q -X -0 ../odd.epub mimetype && "
                "zip -q -X -0 ../odd.epub text.txt && cd .. && cp odd.epub odd.zip && "
                "cp odd.epub forced.epub")
                .status,
            0);
  struct Case {
    const char* archive;
    const char* args;
  } cases[] = {
      {"book.epub", "-m deflate"},
      {"odd.epub", "-m deflate"},
      {"odd.zip", "-m implode,deflate"},  // by its first member: deflated, not imploded
      {"forced.epub", "--implode-containers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.args);
    RunResult r = run(t.path(), rezip() + " -v " + c.args + " " + c.archive);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string(c.archive) + ": recompressed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  mimetype: Stored "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(kept stored and first)"), std::string::npos) << r.out;
    std::vector<std::pair<std::string, int>> m = members(t / c.archive);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0], (std::pair<std::string, int>("mimetype", ziplib::kMethodStored)));
    EXPECT_EQ(peers_check(t / c.archive), "");
    if (std::string(c.args).find("implode-containers") == std::string::npos) {
      EXPECT_EQ(m[1].second, ziplib::kMethodDeflate);
      EXPECT_EQ(python_check(t / c.archive), "");
    } else {
      EXPECT_EQ(m[1].second, ziplib::kMethodImplode);
    }
  }
}

// --implode-containers implodes them anyway; -m deflate deflates those
// whose bytes are not signed, and leaves the others with the reason.
TEST(RezipContainers, TheOptionsThatRecompressThem) {
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "zip -q -X -0 data.jar META-INF/MANIFEST.MF text.txt && "
                "zip -q -X -0 app.apk text.txt && zip -q -X -0 lib.aar text.txt && "
                "zip -q -X -0 ext.crx text.txt && zip -q -X -0 -r doc.odt text.txt")
                .status,
            0);
  const std::string apk = read_file(t / "app.apk");
  const std::string crx = read_file(t / "ext.crx");
  RunResult r = run(t.path(), rezip() + " -m deflate app.apk ext.crx lib.aar doc.odt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("app.apk: left as it is, an Android package: its signature covers the "
                       "archive's bytes, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ext.crx: left as it is, a Chrome extension: its signature covers the "
                       "archive's bytes, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("lib.aar: recompressed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("doc.odt: recompressed"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(t / "app.apk"), apk);
  EXPECT_EQ(read_file(t / "ext.crx"), crx);
  for (const char* name : {"lib.aar", "doc.odt"}) {
    EXPECT_EQ(members(t / name).at(0).second, ziplib::kMethodDeflate) << name;
    EXPECT_EQ(python_check(t / name), "") << name;
  }

  r = run(t.path(), rezip() + " --implode-containers data.jar app.apk");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("data.jar: recompressed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("app.apk: recompressed"), std::string::npos) << r.out;
  for (const char* name : {"data.jar", "app.apk"}) {
    EXPECT_EQ(members(t / name).back(),
              (std::pair<std::string, int>("text.txt", ziplib::kMethodImplode)))
        << name;
    EXPECT_EQ(peers_check(t / name), "") << name;
  }

  // The option only as its exact word, and checked before any archive is
  // touched.
  ASSERT_EQ(run(t.path(), "cp lib.aar before.aar && zip -q -X -0 plain.zip text.txt").status, 0);
  const std::string plain = read_file(t / "plain.zip");
  for (const char* args : {"--implode-container plain.zip", "--implode-containers=yes plain.zip",
                           "plain.zip --IMPLODE-CONTAINERS"}) {
    SCOPED_TRACE(args);
    r = run(t.path(), rezip() + " " + args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("rezip: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nTry 'rezip -h' for help.\n"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(t / "plain.zip"), plain);
  }
  r = run(t.path(), rezip() + " -- --implode-containers");
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // a name, which matches nothing
  EXPECT_EQ(r.out, "");
}

// veldor's pass over a folder: a package among ordinary archives is called
// like any other, and rezip's line for it is an ordinary "left as it is";
// the run ends with 0 and the package is as it was.
TEST(RezipContainers, VeldorsPassLeavesThemAndEndsWell) {
  if (program("veldor").empty() || program("pkunzip").empty())
    GTEST_SKIP() << "veldor or pkunzip was not built";
  TempFolder t;
  make_inputs(t);
  ASSERT_EQ(run(t.path(),
                "mkdir work && zip -q -X -0 work/plain.zip text.txt && "
                "zip -q -X work/JAVA.ZIP META-INF/MANIFEST.MF text.txt")
                .status,
            0);
  const std::string java = read_file(t / "work/JAVA.ZIP");
  std::string path = "PATH=" + shell_quoted(tools_testing::program_folder()) + ":$PATH ";
  RunResult r = run(t / "work", path + "veldor '*'");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("JAVA.ZIP: left as it is, a Java archive: its readers cannot read Implode"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("plain.zip: recompressed"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(t / "work/JAVA.ZIP"), java);
}

}  // namespace
}  // namespace rezip_test
