// The time log "ORARIO.txt": one line per clock update, appended in one write, never
// truncated. Opened O_WRONLY|O_APPEND|O_CREAT|O_CLOEXEC, mode 0644, for each line.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace gpsclock {

// Appends `local_date`, a blank, `tempo` and CR LF to the log at `path` in one write.
// Fails with the system's errno when the log cannot be opened or written (EIO for a short
// write).
Status AppendTimeLog(const std::string& path, std::string_view local_date, std::string_view tempo);

}  // namespace gpsclock
