#include "mail/state/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

TEST(DataDir, Resolution) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::optional<std::string> passwd_home;
    std::string path;
    bool fallback;
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/d"}, {"HOME", "/h"}}, "/p", "/d/ch.ostrelane.zerbanix.mail", false},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/p", "/h/.local/share/ch.ostrelane.zerbanix.mail", false},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}}, "/p", "/h/.local/share/ch.ostrelane.zerbanix.mail", false},
      {{}, "/p", "/p/.local/share/ch.ostrelane.zerbanix.mail", false},
      {{{"TMPDIR", "/t"}}, std::nullopt, "/t/ch.ostrelane.zerbanix.mail", true},
      {{}, std::nullopt, "/tmp/ch.ostrelane.zerbanix.mail", true},
  };
  for (const Case& c : cases) {
    auto choice = resolve_data_dir(
        [&](std::string_view name) -> std::optional<std::string> {
          auto it = c.env.find(std::string(name));
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        [&] { return c.passwd_home; });
    EXPECT_EQ(choice.path, c.path);
    EXPECT_EQ(choice.temporary_fallback, c.fallback) << c.path;
  }
}

class DataDirFolders : public ::testing::Test {
 protected:
  static unsigned mode_of(const fs::path& p) {
    struct stat info {};
    ::lstat(p.c_str(), &info);
    return info.st_mode & 0777;
  }
  test::TempDir temp_;
  const fs::path& root_ = temp_.path();
};

TEST_F(DataDirFolders, TemporaryFallbackOnlyWhenPrivate) {
  const fs::path fresh = root_ / "fresh";
  EXPECT_TRUE(create_data_dir({fresh, true}));

  const fs::path open_to_all = root_ / "open";
  fs::create_directory(open_to_all);
  fs::permissions(open_to_all, fs::perms::all);
  const fs::path link = root_ / "link";
  fs::create_directory_symlink(fresh, link);
  const fs::path file = root_ / "file";
  std::FILE* f = std::fopen(file.c_str(), "w");
  std::fclose(f);

  for (const fs::path& refused : {open_to_all, link}) {
    auto made = create_data_dir({refused, true});
    ASSERT_FALSE(made) << refused;
    EXPECT_TRUE(made.error().starts_with("Creation du dossier de donnees Mail impossible : "))
        << made.error();
  }
  // The user's own folder is not held to the fallback's rule.
  EXPECT_TRUE(create_data_dir({open_to_all, false}));
  EXPECT_EQ(create_data_dir({file / "sub", false}).error(),
            "Creation du dossier de donnees Mail impossible : Not a directory");
}

}  // namespace
}  // namespace zx::mail
