#pragma once
// Where the mail client keeps its files: the user's data folder (XDG_DATA_HOME, else
// ~/.local/share) joined with the application identifier, else the temporary folder joined with it.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zx::mail {

inline constexpr std::string_view kAppIdentifier = "ch.ostrelane.zerbanix.mail";

struct DataDirChoice {
  std::filesystem::path path;
  bool temporary_fallback = false;  // no user data folder could be resolved
};

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment (and the password database for the home folder when HOME is unset).
DataDirChoice resolve_data_dir();
// The same from `env`; `home_from_passwd` answers the account's home folder when HOME is unset.
DataDirChoice resolve_data_dir(const EnvLookup& env,
                               const std::function<std::optional<std::string>()>& home_from_passwd);

// Creates the folder and its missing parents with mode 0700. The temporary fallback lives in a
// folder others can write to, so it is used only when it is a real folder (not a link) owned by this
// user and closed to everyone else. Error: "Creation du dossier de donnees Mail impossible : {}".
std::expected<void, std::string> create_data_dir(const DataDirChoice& choice);

// Closes an existing folder or file of the data folder to everyone but its owner (the group's and
// others' permissions are taken away: 0755 becomes 0700, 0644 becomes 0600), as one kept from an
// older run or loosened by hand would otherwise stay readable by every local user. Nothing to do when
// it does not exist. A symbolic link at `path` is left alone and never followed: what it points to
// may lie outside the data folder. Refused when it belongs to another user: "{} appartient a un autre
// utilisateur" (the path); a failure to examine or change it gives the system's text.
std::expected<void, std::string> keep_private(const std::filesystem::path& path);

// The same for the data folder itself, through the symbolic link the user may have put at `path` (to
// keep the data on another disk): the folder it leads to holds the files, and is closed as the data
// folder. A temporary fallback is never a link (`create_data_dir` refuses one).
std::expected<void, std::string> keep_data_folder_private(const std::filesystem::path& path);

// The same for every folder and file below `root` (the blob store's folders and files), without
// following symbolic links. Best effort: an entry of another user, or one that cannot be examined or
// changed, is left as found; `root` itself, already closed, keeps others out of all of them.
void keep_private_below(const std::filesystem::path& root);

// The file of the data folder whose lock says that a process is using the folder. It holds nothing.
inline constexpr std::string_view kDataFolderLockFileName = "zerbanix-mail.lock";

// How long a start waits for another process that goes on running before it is refused: one that has
// just begun to end (a restart just after quitting) lets go within it, or says that it is ending.
inline constexpr std::chrono::milliseconds kDataFolderLockWait{2000};

// How long a start waits for a process that is ending (its stop awaits a server's reply for at most
// 3 s, then writes what came): it starts once that process has let go, and is refused only if it
// never does within this time.
inline constexpr std::chrono::milliseconds kEndingCopyWait{10'000};

struct DataFolderHold;

// This process's hold on a data folder, so that one process at a time uses it (two would each send
// the messages of the outbox): an exclusive advisory lock (flock) on the folder's lock file, kept by
// an open descriptor. Copies share the hold; the last one released lets go of it, and so does the end
// of the process, whatever ends it (the system drops the lock with the descriptor, so a process killed
// leaves nothing behind). Any thread.
//
// While the process runs, the hold also carries a mark that it is running: a record lock (an
// open-file-description lock) on the lock file's first byte, which other processes can see without
// taking it, dropped by the system like the hold. `announce_stop` drops the mark when the process
// begins to end, so that a start finding the folder held waits for the end of this process
// (kEndingCopyWait) instead of being refused after kDataFolderLockWait.
class DataFolderLock {
 public:
  DataFolderLock() = default;  // holds nothing
  explicit DataFolderLock(std::shared_ptr<const DataFolderHold> hold) : hold_(std::move(hold)) {}

  // This process is ending: the hold stays until released, the mark goes. Every copy of the hold
  // then says so. Nothing when nothing is held.
  void announce_stop() const;

 private:
  std::shared_ptr<const DataFolderHold> hold_;
};

struct DataFolderLockFailure {
  bool in_use = false;  // another process holds the folder
  std::string text;     // French, without accents
};

// Takes this process's hold on the existing data folder `folder`, before anything in it is read or
// changed; through a link at `folder`, the folder it leads to (as keep_data_folder_private). A folder
// of another user is refused before anything is made in it: "Creation du dossier de donnees Mail
// impossible : {} appartient a un autre utilisateur" (the folder). The lock file is made 0600 when
// missing, and refused when it is a link or not this user's file. Held by another process past `wait`:
// `in_use`, with "Le dossier de donnees Mail {} est deja utilise par une autre copie de Zerbanix Mail
// (dans une autre session, ou zx-ipc). Fermez-la, puis relancez." (the folder). Held already by this
// process (a state opened again, in tests): the same hold, shared. Held by a process that announced
// its stop: waited for up to `ending_wait` (at least `wait`), then refused the same way. Any other
// failure: "Verrouillage du dossier de donnees Mail impossible : {}" (the system's text).
std::expected<DataFolderLock, DataFolderLockFailure> lock_data_folder(
    const std::filesystem::path& folder, std::chrono::milliseconds wait = kDataFolderLockWait,
    std::chrono::milliseconds ending_wait = kEndingCopyWait);

}  // namespace zx::mail
