// Where the installed program keeps what it writes as it runs (the time log ORARIO.txt): the
// user's state folder, since a desktop entry starts programs in the home folder and expands
// no variables.
#pragma once

#include <string>

#include "common/config_dir.h"
#include "common/error.h"

namespace gpsclock {

// Makes StateDir() when missing (mode 0700) and changes into it; the path on success.
Result<std::string> EnterStateDir();

}  // namespace gpsclock
