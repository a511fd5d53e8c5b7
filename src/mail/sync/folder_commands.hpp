#pragma once
// The two commands that change an account's folder list: creating a folder (on the server, then in
// the store with the role "custom") and emptying a trash or junk folder (on the server, then in the
// store). Both work on the active database; in demo mode they change only that database.
//
// Contract: block the command's thread, each over its own IMAP session that no other task sees; no
// database lock is held while a command is on the wire. The store is changed only once the server
// has done its part, so the folder list never shows a folder the server refused, nor an empty folder
// whose messages the server still holds. On success both recount the folders and send
// "mail:folder-counts". Errors are `CommandError`s with French texts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mail/auth/token_requests.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/command_body.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

struct FolderCommandNetwork {
  ImapConnectOptions connect;  // tests: CA file and limits
  OAuthNetwork oauth;          // tests only
};

struct CreateFolderRequest {
  std::string account_id;
  std::string name;                          // as the user typed it
  std::optional<std::string> parent_remote;  // the parent's remote name (the server's wire form)
};

struct EmptyFolderResultDto {
  std::uint64_t deleted_count = 0;  // message records removed from the local folder
};

std::string serialize_empty_folder_result(const EmptyFolderResultDto& result);

// The name the user typed, trimmed of white space and then stripped of control characters.
std::string cleaned_folder_name(std::string_view name);

// The server names the new mailbox in modified UTF-7, below the parent with the parent's own
// hierarchy delimiter as LIST reports it, or, without a parent, in the server's personal namespace
// ("INBOX.Projets" where the server keeps every folder below INBOX), where a name typed with the
// namespace's prefix ("INBOX.Projets", its INBOX in any letter case) is taken as written; the stored
// folder shows the cleaned name, without that prefix. A name with an empty or blank level (starting or
// ending with that delimiter, holding it twice in a row, or "a/ /b"), and INBOX in any letter case
// without a parent (the account's inbox), answer "VALIDATION" before CREATE is sent. A refused CREATE
// answers "NETWORK" and stores nothing.
std::expected<FolderDto, CommandError> create_folder(AppHandle& app, MailState& state,
                                                     const CreateFolderRequest& request,
                                                     const FolderCommandNetwork& network = {});

// Marks every message of the server's mailbox deleted by UID and removes exactly those with UID
// EXPUNGE, or with a plain EXPUNGE on a server without UIDPLUS. Any failure on the server's side
// answers "NETWORK" and keeps the local messages; a refused mark or expunge takes the mark back from
// the messages this emptying marked, so that the server keeps them as the window does.
std::expected<EmptyFolderResultDto, CommandError> empty_folder(AppHandle& app, MailState& state,
                                                               std::string_view folder_id,
                                                               const FolderCommandNetwork& network = {});

}  // namespace zx::mail
