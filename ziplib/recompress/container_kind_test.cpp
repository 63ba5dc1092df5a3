// Which archives are files of a format built on ZIP: by their names, by
// their members, and what rezip may do with each.
#include "ziplib/recompress/container_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziplib/recompress/recompress.h"

namespace ziplib {
namespace {

ZipArchive archive_of(const std::vector<std::string>& names) {
  ZipArchive archive;
  for (const std::string& name : names) {
    ZipEntry e;
    e.name = name;
    archive.entries.push_back(e);
  }
  return archive;
}

std::string what(std::string_view path, const std::vector<std::string>& names = {"a.txt"}) {
  ContainerKind kind = container_kind(path, archive_of(names));
  return kind ? kind.what : "";
}

TEST(ContainerKind, ByTheArchivesNameCaseIgnored) {
  struct Case {
    const char* path;
    const char* what;
  } cases[] = {
      {"data.jar", "a Java archive"},
      {"DIR/APP.WAR", "a Java archive"},
      {"dir\\Old.Ear", "a Java archive"},
      {"x.Docx", "an Office document"},
      {"x.xlsx", "an Office document"},
      {"x.PPTX", "an Office document"},
      {"x.odt", "an OpenDocument file"},
      {"b.ePub", "an EPUB book"},
      {"p.apk", "an Android package"},
      {"w.whl", "a Python wheel"},
      {"e.xpi", "a Firefox extension"},
      {"e.crx", "a Chrome extension"},
      {"n.nupkg", "a NuGet package"},
      {"v.vsix", "a Visual Studio extension"},
      {"i.ipa", "an iOS app"},
      // Not these: another extension, the extension alone, a folder's name.
      {"data.jar.zip", ""},
      {"datajar", ""},
      {".jar", ""},
      {"dir.jar/a.zip", ""},
      {"a.jarx", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(what(c.path), c.what) << c.path;
}

TEST(ContainerKind, ByItsMembers) {
  struct Case {
    std::vector<std::string> names;
    const char* what;
  } cases[] = {
      {{"mimetype", "a.txt"}, "an EPUB book or OpenDocument file"},
      {{"MimeType", "a.txt"}, "an EPUB book or OpenDocument file"},
      {{"a.txt", "META-INF/MANIFEST.MF"}, "a Java archive"},
      {{"meta-inf/manifest.mf"}, "a Java archive"},
      {{"META-INF/MANIFEST.MF", "AndroidManifest.xml"}, "an Android package"},
      {{"[Content_Types].xml", "word/document.xml"},
       "an Office document or other Open Packaging file"},
      {{"pkg/__init__.py", "pkg-1.0.dist-info/METADATA"}, "a Python wheel"},
      {{"META-INF/MANIFEST.MF", "pkg-1.0.dist-info/RECORD"}, "a Python wheel"},
      // Names that only look alike.
      {{"a.txt", "mimetype"}, ""},
      {{"mimetype.txt"}, ""},
      {{"mimetype/"}, ""},
      {{"xMETA-INF/MANIFEST.MF"}, ""},
      {{"sub/META-INF/MANIFEST.MF"}, ""},
      {{"META-INF/MANIFEST.MF.bak"}, ""},
      {{"sub/AndroidManifest.xml"}, ""},
      {{"[Content_Types].xml.txt"}, ""},
      {{".dist-info/RECORD"}, ""},
      {{"a/b.dist-info/RECORD"}, ""},
      {{"b.dist-info"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(what("a.zip", c.names), c.what) << (c.names.empty() ? "" : c.names.back());
  }
}

TEST(ContainerKind, WhatMayBeDoneWithIt) {
  const unsigned implode = kRecompressImplode, deflate = kRecompressDeflate;
  ContainerKind none = container_kind("a.zip", archive_of({"a.txt"}));
  ContainerKind jar = container_kind("a.jar", archive_of({}));
  ContainerKind apk = container_kind("a.apk", archive_of({}));
  EXPECT_EQ(container_methods(none, implode | deflate), implode | deflate);
  EXPECT_EQ(container_refusal(none, implode), "");
  EXPECT_EQ(container_methods(jar, implode), 0u);
  EXPECT_EQ(container_methods(jar, implode | deflate), deflate);
  EXPECT_EQ(container_methods(jar, deflate), deflate);
  EXPECT_EQ(container_refusal(jar, implode), "a Java archive: its readers cannot read Implode");
  EXPECT_EQ(container_refusal(jar, deflate), "");
  EXPECT_EQ(container_methods(apk, deflate), 0u);
  EXPECT_EQ(container_refusal(apk, implode), "an Android package: its readers cannot read Implode");
  EXPECT_EQ(container_refusal(apk, deflate),
            "an Android package: its signature covers the archive's bytes");
  EXPECT_EQ(container_refusal(apk, implode | deflate),
            "an Android package: its signature covers the archive's bytes");

  ZipArchive book = archive_of({"mimetype", "mimetype"});
  EXPECT_TRUE(is_leading_mimetype(book, book.entries[0]));
  EXPECT_FALSE(is_leading_mimetype(book, book.entries[1]));
}

}  // namespace
}  // namespace ziplib
