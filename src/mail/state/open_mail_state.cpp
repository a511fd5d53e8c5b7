#include "mail/state/open_mail_state.hpp"

#include <fmt/format.h>

namespace zx::mail {

std::expected<std::shared_ptr<MailState>, std::string> open_mail_state(const DataDirChoice& data_dir) {
  // OpenSSL 3 sets up its default provider on first use; there is no process-wide choice to make.
  if (auto made = create_data_dir(data_dir); !made) return std::unexpected(made.error());
  const auto blobs_dir = data_dir.path / "blobs";
  if (auto made = create_private_dirs(blobs_dir); !made) {
    return std::unexpected(fmt::format("Initialisation du stockage blobs impossible : {}", made.error()));
  }
  return std::make_shared<MailState>(MailStateParts{data_dir.path, blobs_dir});
}

}  // namespace zx::mail
