// Must compile: the store stands above the records, which its include roots show.
#include "mail/records/folder_dto.hpp"
