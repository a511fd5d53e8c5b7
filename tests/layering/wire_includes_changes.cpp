// Must not compile: the wire stands below the journal's player, so its include root does not show it.
#include "mail/changes/change_player.hpp"
