#include "mail/state/data_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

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

// The mark of a running holder on the lock file's first byte, as another process sets and sees it.
bool set_mark(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// A lock on a descriptor of its own stands for another process: flock locks, and the running mark's
// record lock, belong to the open file.
class ForeignHold {
 public:
  explicit ForeignHold(const fs::path& folder) : file_(folder / kDataFolderLockFileName) { open(); }
  ~ForeignHold() { release(); }
  // As a running copy holds the folder; after a release, as one started anew.
  bool take() {
    if (fd_ < 0) open();
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0 && set_mark(fd_, F_RDLCK);
  }
  void announce_stop() { set_mark(fd_, F_UNLCK); }
  // Whether another holder says it runs.
  bool sees_running_holder() {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_len = 1;
    return ::fcntl(fd_, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  void open() { fd_ = ::open(file_.c_str(), O_RDWR | O_CLOEXEC); }

  fs::path file_;
  int fd_ = -1;
};

TEST_F(DataDirFolders, OneProcessAtATimeHoldsTheDataFolder) {
  using namespace std::chrono_literals;
  const fs::path folder = root_ / "data";
  const fs::path other = root_ / "other";
  fs::create_directory(folder);
  fs::create_directory(other);
  auto first = lock_data_folder(folder);
  ASSERT_TRUE(first) << first.error().text;
  auto again = lock_data_folder(folder, 0ms);  // this process's hold, shared
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(mode_of(folder / kDataFolderLockFileName), 0600u);
  ForeignHold foreign(folder);
  EXPECT_FALSE(foreign.take());
  EXPECT_TRUE(foreign.sees_running_holder());
  again->announce_stop();  // said by any copy of the hold
  EXPECT_FALSE(foreign.sees_running_holder());
  *first = {};
  EXPECT_FALSE(foreign.take());
  *again = {};
  ASSERT_TRUE(foreign.take());

  auto refused = lock_data_folder(folder, 100ms, 5s);  // a running copy
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().in_use);
  EXPECT_EQ(refused.error().text,
            "Le dossier de donnees Mail " + folder.string() +
                " est deja utilise par une autre copie de Zerbanix Mail (dans une autre session, ou zx-ipc). "
                "Fermez-la, puis relancez.");

  // A start that waits for the folder holds back no release elsewhere in the process, and takes the
  // folder as soon as the other process lets go.
  auto held_other = lock_data_folder(other);
  ASSERT_TRUE(held_other);
  auto waiting = std::async(std::launch::async, [&] { return lock_data_folder(folder, 5s); });
  std::this_thread::sleep_for(200ms);
  const auto released_at = std::chrono::steady_clock::now();
  *held_other = {};
  EXPECT_LT(std::chrono::steady_clock::now() - released_at, 1s);
  foreign.release();
  auto taken = waiting.get();
  ASSERT_TRUE(taken) << taken.error().text;
  *taken = {};
  EXPECT_TRUE(lock_data_folder(folder, 0ms));  // let go by this process: free at once

  // A copy that says it is ending is waited for until it lets go, within a longer limit of its own.
  ASSERT_TRUE(foreign.take());
  foreign.announce_stop();
  const auto ends_at = std::chrono::steady_clock::now() + 500ms;
  auto after_the_end = std::async(std::launch::async, [&] { return lock_data_folder(folder, 100ms, 5s); });
  std::this_thread::sleep_until(ends_at);
  foreign.release();
  auto started = after_the_end.get();
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_GE(std::chrono::steady_clock::now(), ends_at);
  *started = {};
  ASSERT_TRUE(foreign.take());
  foreign.announce_stop();
  const auto never_ending = lock_data_folder(folder, 100ms, 300ms);
  ASSERT_FALSE(never_ending);
  EXPECT_TRUE(never_ending.error().in_use);
  foreign.release();

  // The lock file is the folder's own: a link there is refused, not followed.
  fs::remove(other / kDataFolderLockFileName);
  fs::create_symlink(root_ / "elsewhere", other / kDataFolderLockFileName);
  auto linked = lock_data_folder(other, 0ms);
  ASSERT_FALSE(linked);
  EXPECT_FALSE(linked.error().in_use);
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

}  // namespace
}  // namespace zx::mail
