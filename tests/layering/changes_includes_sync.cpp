// Must not compile: the journal's player stands below the passes, so its include root does not show them.
#include "mail/sync/account_sync.hpp"
