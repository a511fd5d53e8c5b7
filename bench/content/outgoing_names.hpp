#pragma once
// Outgoing mail with long names: the headers of 20 messages encoded and folded, and the same 20
// messages built whole, each timed over many rounds; once with names and subjects that fit a line,
// once with words past a line (a name of 1,200 letters, a link of 1,100 characters). Encoding names
// and subjects is the hot path of building a message to many named recipients.
#include <vector>

#include "../store/timing.hpp"

namespace zx::bench {

void time_outgoing_names(std::vector<Sample>& out);

}  // namespace zx::bench
