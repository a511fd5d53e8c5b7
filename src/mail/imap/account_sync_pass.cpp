// The folder pass the running program's account tasks use.
#include "mail/imap/account_sync.hpp"
#include "mail/imap/folder_sync.hpp"

namespace zx::mail {

FolderSyncFn real_folder_sync() {
  return &sync_folder;
}

}  // namespace zx::mail
