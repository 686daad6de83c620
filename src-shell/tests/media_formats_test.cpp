/*
 * Pins down which media files are accepted and under which names. Bare extensions are mapped to a
 * container kind first. Whole paths then go through the extension, container and output-extension
 * lookups, which have to agree on each row. The last table checks whether a container's format
 * name fits an extension. Each test walks a table of rows and shares nothing with the others
 * except the refusal text.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "error.hpp"
#include "media/formats.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;

// Compared as a whole sentence. The type list inside it repeats the text checked in
// SupportedTypesText, so adding a type means changing both.
const std::string kUnsupported =
    "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.";

TEST(MediaFormats, KindOfExtension) {
  struct Case {
    std::string ext;
    std::optional<ContainerKind> kind;
  };
  // Case is ignored, but nothing is trimmed: a leading dot or a trailing space makes the extension
  // unknown.
  const Case cases[] = {
      {"mp4", ContainerKind::Mp4},
      {"MP4", ContainerKind::Mp4},
      {"Mp4", ContainerKind::Mp4},
      {"m4v", ContainerKind::Mp4},
      {"M4V", ContainerKind::Mp4},
      {"mov", ContainerKind::Mov},
      {"MKV", ContainerKind::Mkv},
      {"webm", ContainerKind::WebM},
      {"WebM", ContainerKind::WebM},
      {"avi", ContainerKind::Avi},
      {"", std::nullopt},
      {"mpeg", std::nullopt},
      {"gz", std::nullopt},
      {".mp4", std::nullopt},
      {"mp4 ", std::nullopt},
      {"m4a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_extension(c.ext), c.kind) << '"' << c.ext << '"';
}

TEST(MediaFormats, SupportedTypesText) {
  EXPECT_EQ(kSupportedTypes, "MP4, M4V, MOV, MKV, WebM, AVI");
}

TEST(MediaFormats, ExtensionsAndKindsOfPaths) {
  struct Case {
    fs::path path;
    std::string ext;                    // path_extension
    std::optional<ContainerKind> kind;  // container_for_path, none = refused
  };
  // The extension is lowered and taken after the last dot of the file name, so "my.clip.v2.mp4"
  // gives "mp4" while the dot in the folder "/v.d" does not count. An unsupported extension such
  // as "mpeg" is still reported, and only the container lookup refuses it.
  const Case cases[] = {
      {"/v/clip.mp4", "mp4", ContainerKind::Mp4},
      {"/v/Clip.MOV", "mov", ContainerKind::Mov},
      {"/v/a.m4v", "m4v", ContainerKind::Mp4},
      {"rel/b.Mkv", "mkv", ContainerKind::Mkv},
      {"/v/c.webm", "webm", ContainerKind::WebM},
      {"/v/d.AVI", "avi", ContainerKind::Avi},
      {"/v/my.clip.v2.mp4", "mp4", ContainerKind::Mp4},
      {"/v.d/noext", "", std::nullopt},
      {"/v/clip.mpeg", "mpeg", std::nullopt},
      {"/v/archive.tar.gz", "gz", std::nullopt},
      {"/v/.mp4", "", std::nullopt},  // a hidden name, not an extension
      {"/v/clip.", "", std::nullopt},
      {"/v/clip.mp\xff", "", std::nullopt},  // not UTF-8
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(path_extension(c.path), c.ext);
    if (c.kind) {
      EXPECT_EQ(container_for_path(c.path), *c.kind);
      // The output keeps the input's own extension, not one derived from the kind: "a.m4v" stays
      // "m4v" although its kind is Mp4.
      EXPECT_EQ(output_extension(c.path), c.ext);
    } else {
      // The unary plus turns each lambda into a plain function pointer. Without it the two would
      // have different types and could not share one initializer list.
      for (auto call : {+[](const fs::path& p) { (void)container_for_path(p); },
                        +[](const fs::path& p) { (void)output_extension(p); }}) {
        try {
          call(c.path);
          // Reached only when the call returned without throwing.
          ADD_FAILURE() << "accepted";
        } catch (const AppError& error) {
          EXPECT_EQ(error.user_message(), kUnsupported);
          EXPECT_FALSE(error.technical());
        }
      }
    }
  }
}

TEST(MediaFormats, FormatNameFitsExtension) {
  struct Case {
    std::string format_name;
    std::string ext;
    bool ok;
  };
  // One fitting token in the comma-separated name is enough, so "matroska,webm" fits both mkv and
  // webm. An unsupported extension fails even when the name is identical, as with "mpeg".
  const Case cases[] = {
      {"mov,mp4,m4a,3gp,3g2,mj2", "mp4", true},
      {"mov,mp4,m4a,3gp,3g2,mj2", "m4v", true},
      {"mov,mp4,m4a,3gp,3g2,mj2", "mov", true},
      {"MOV,MP4", "mov", true},  // the name is lowered first
      {"isom", "mp4", true},
      {"qt", "mov", true},
      {"3gp", "mp4", true},
      {"matroska,webm", "mkv", true},
      {"matroska,webm", "webm", true},
      {"matroska,webm", "MKV", true},
      {"webm", "mkv", true},
      {"matroska", "webm", true},
      {"avi", "avi", true},
      {"avi", "mp4", false},
      {"matroska,webm", "mp4", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "mkv", false},
      {"mov,mp4,m4a,3gp,3g2,mj2", "avi", false},
      {"mkv", "webm", false},  // WebM's tokens are webm and matroska only
      {"mpeg", "mpeg", false},
      {"avi", "", false},
      {"mov,mp4", "txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_name_ok_for_ext(c.format_name, c.ext), c.ok)
        << c.format_name << " / " << c.ext;
  }
}

}  // namespace
}  // namespace velora::media
