#pragma once
// What the user did, kept as the user sees it: where each message of the mailbox lies and its flags once
// the user's changes of a script are made, and which are deleted for good. The mailbox a script starts
// from is fixed: a few dozen messages over a few folders, and twins, messages that share their Message-ID
// with one of another folder (a move's target, so that a look-up by Message-ID there finds two), which
// the user never touches and which stay as they were.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/changes_script.hpp"

namespace zx::test {

// The folders of the mailbox; the trash and the archive are the account's special folders.
inline const std::vector<std::string> kScriptFolders = {"INBOX", "Projets", "Archive", "Cible", "Trash"};
inline constexpr std::string_view kTrash = "Trash";
inline constexpr std::string_view kArchive = "Archive";

struct ModelMessage {
  std::string subject;
  std::string message_id;
  std::string folder;
  bool seen = false;
  bool flagged = false;
  bool deleted_for_good = false;
  bool twin = false;
};

class ChangesModel {
 public:
  // The mailbox every script starts from.
  ChangesModel();

  const std::vector<ModelMessage>& messages() const { return messages_; }
  // The messages the user may act on in `folder`, in a fixed order: every one there but the twins.
  std::vector<std::string> actionable_in(const std::string& folder) const;
  // The user's step made; any other step changes nothing the user sees.
  void apply(const Step& step);
  // Each message with its one place (none for one deleted for good), as the tables of the fixture write
  // places.
  PlacesBySubject expected() const;

 private:
  ModelMessage* find(const std::string& subject);
  std::vector<ModelMessage> messages_;
};

}  // namespace zx::test
