/*
 * Tests the file helpers against real temporary folders: cleaning and shortening names, finding a
 * free numbered name, writing files whole, and joining a relative path without leaving its root.
 * Several write tests also count the folder's entries, because a correct target beside a forgotten
 * temporary file would still be wrong. Others check that a failed or competing write leaves
 * existing content alone.
 */
#include "core/fs_safe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace zx::core {
namespace fs = std::filesystem;
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& p) {
  std::ofstream(p) << "x";
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(SanitizeFileName, Cases) {
  struct Case {
    std::string in, out;
  };
  // Windows device names get an underscore in any letter case, but only when the whole part before
  // the dot matches: `con.txt` changes, `COM10.txt` and `CONSOLE.txt` do not. A name with nothing
  // left after trimming becomes the default one. The cut to 180 characters spares the extension,
  // as the 300 letters after `con.` show.
  const Case cases[] = {
      {"a<b>c.txt", "a_b_c.txt"},
      {"...rapport.pdf.. ", "rapport.pdf"},
      {"con.txt", "_con.txt"},
      {"Lpt9", "_Lpt9"},
      {"COM10.txt", "COM10.txt"},
      {"CONSOLE.txt", "CONSOLE.txt"},
      {" \u00A0 ", "telechargement"},
      {" \t", "_"},  // the tab is replaced before the blanks are trimmed
      {"...", "telechargement"},
      {"a/b\\c:d|e?f*g\"h", "a_b_c_d_e_f_g_h"},
      {"tab\there\x7F\u0085", "tab_here__"},
      {"\u3000note .txt\u3000", "note .txt"},
      {repeat("é", 200), repeat("é", 180)},  // characters, not bytes
      {"con." + repeat("a", 300), "_con." + repeat("a", 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(UniquePathInDir, NumbersBeforeTheLastExtension) {
  test::TempDir dir;
  touch(dir / "facture.pdf");
  touch(dir / "facture (1).pdf");
  touch(dir / "archive.tar.gz");
  touch(dir / "profil");
  EXPECT_EQ(unique_path_in_dir(dir.path(), "facture.pdf"), dir / "facture (2).pdf");
  // Only the last extension is split off, so the number lands between `.tar` and `.gz`.
  EXPECT_EQ(unique_path_in_dir(dir.path(), "archive.tar.gz"), dir / "archive.tar (1).gz");
  // The name is cleaned before the folder is searched: `.profil` becomes `profil`, which is taken,
  // and with no extension the number goes at the end.
  EXPECT_EQ(unique_path_in_dir(dir.path(), ".profil"), dir / "profil (1)");
  EXPECT_EQ(unique_path_in_dir(dir.path(), "neuf.txt"), dir / "neuf.txt");
}

TEST(FitFileName, CutsOnCharacterBoundaryAndKeepsTheExtension) {
  // 100 characters are below the sanitiser's limit of 180, so it is the byte limit that cuts here,
  // at four bytes per emoji.
  const std::string name = fit_file_name(sanitize_file_name(repeat("😀", 100) + ".txt"));
  EXPECT_EQ(name, repeat("😀", 62) + ".txt");  // 248 + 4 bytes: a 63rd would not fit
  EXPECT_EQ(fit_file_name("court.txt"), "court.txt");
}

TEST(UniquePathInDir, LongNamesKeepRoomForTheNumber) {
  test::TempDir dir;
  const std::string name = repeat("é", 127) + ".pdf";  // 258 bytes, cut to 255 by the sanitising
  const auto first = write_file_unique_in_dir(dir.path(), name, "1");
  ASSERT_TRUE(first) << fmt_fs_safe_error(first.error());
  // At most 125 of the two-byte letters fit beside `.pdf` (250 + 4 = 254 bytes), so the four bytes
  // of ` (1)` need a further cut of the stem.
  const auto second = write_file_unique_in_dir(dir.path(), name, "2");
  ASSERT_TRUE(second) << fmt_fs_safe_error(second.error());
  EXPECT_NE(*first, *second);
  EXPECT_LE(second->filename().string().size(), kMaxFileNameBytes);
  EXPECT_TRUE(second->filename().string().ends_with(" (1).pdf"));
}

TEST(WriteFileUniqueInDir, NeverReplacesAFileCreatedInBetween) {
  test::TempDir dir;
  const auto planned = unique_path_in_dir(dir.path(), "rapport.pdf");
  std::ofstream(planned) << "someone else";  // appears after the name was chosen
  // The write is given the wanted name, not `planned`, and has to find it taken and move on to
  // number 1.
  const auto written = write_file_unique_in_dir(dir.path(), "rapport.pdf", "ours");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, dir / "rapport (1).pdf");
  EXPECT_EQ(slurp(planned), "someone else");
  EXPECT_EQ(slurp(*written), "ours");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // no temp left
}

TEST(WriteFileAtomic, ReplacesPrivatelyAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  // Neither `sub` nor `deeper` exists yet: the write creates them, and the mode checked below is
  // the one it gave them.
  const auto target = dir / "sub/deeper/vault.zxvlt";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  // 12 counts the NUL in the middle: 6 + 1 + 5.
  ASSERT_TRUE(write_file_atomic(target, std::string("second\0bytes", 12)));
  EXPECT_EQ(slurp(target), std::string("second\0bytes", 12));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir / "sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "sub/deeper"), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, BareNameIsWrittenInTheCurrentFolder) {
  test::TempDir dir;
  const auto previous = fs::current_path();
  fs::current_path(dir.path());
  const auto written = write_file_atomic("nu.txt", "ici");
  // The working folder belongs to the whole process. It is restored before the assertion, because
  // a failing ASSERT leaves the test at once and later tests would run in a deleted folder.
  fs::current_path(previous);
  ASSERT_TRUE(written);
  EXPECT_EQ(slurp(dir / "nu.txt"), "ici");
}

TEST(WriteFileAtomic, LongTargetNameStillGetsATemporaryFile) {
  test::TempDir dir;
  // 255 bytes is the longest name common Linux file systems accept, so a temporary name made by
  // adding to the target's name could not be created.
  const auto target = dir / repeat("a", 255);
  ASSERT_TRUE(write_file_atomic(target, "x"));
  EXPECT_EQ(slurp(target), "x");
}

TEST(WriteFileAtomic, FailureLeavesTargetUntouched) {
  test::TempDir dir;
  fs::create_directories(dir / "target");  // a folder cannot be replaced by a file
  const auto failed = write_file_atomic(dir / "target", "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, FsSafeError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(dir / "target"));
  // Only the folder made above remains, so the failed write removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SafeJoin, RefusesEscapes) {
  test::TempDir dir;
  fs::create_directories(dir / "blobs");
  // `blobs2` starts with the text `blobs`: a check that compares path strings instead of whole
  // components would take it for the inside of the root.
  fs::create_directories(dir / "blobs2");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "blobs/ab");
  fs::create_directory_symlink(dir / "blobs2", dir / "blobs/cd");
  struct Case {
    std::string rel;
    FsSafeError expected;
  };
  using K = FsSafeError::Kind;
  // Once its dots are dropped `./.` names nothing, so it is reported as an empty path, while the
  // other cases give back the path as it was passed.
  const Case cases[] = {
      {"../outside/x", {K::TraversalForbidden, "../outside/x"}},
      {"a/../../x", {K::TraversalForbidden, "a/../../x"}},
      {"/etc/passwd", {K::TraversalForbidden, "/etc/passwd"}},
      {"./.", {K::TraversalForbidden, "chemin vide"}},
      {"ab/ffff", {K::TraversalForbidden, "ab/ffff"}},  // through a link, not yet existing
      {"ab", {K::TraversalForbidden, "ab"}},            // the link itself
      {"cd/x", {K::TraversalForbidden, "cd/x"}},        // a sibling sharing the root's name as prefix
  };
  for (const auto& c : cases) {
    const auto joined = safe_join(dir / "blobs", c.rel);
    ASSERT_FALSE(joined) << c.rel;
    EXPECT_EQ(joined.error(), c.expected) << c.rel;
  }
  // The target need not exist, and a leading `./` is dropped. The expected path uses the canonical
  // root because the temporary folder may itself lie behind a link.
  EXPECT_EQ(safe_join(dir / "blobs", "./ef/x").value(), fs::canonical(dir / "blobs") / "ef/x");
}

}  // namespace
}  // namespace zx::core
