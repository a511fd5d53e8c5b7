// Must not compile: the store stands below the kernel, so the store's include root does not show it.
#include "mail/state/mail_state.hpp"
