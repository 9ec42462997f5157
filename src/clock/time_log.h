// The time log "ORARIO.txt": one line per clock update, appended in one write, never
// truncated. Opened O_WRONLY|O_APPEND|O_CREAT|O_CLOEXEC|O_NOFOLLOW, mode 0644, for each line;
// only the user's own regular file with one name is written.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace gpsclock {

// Appends `local_date`, a blank, `tempo` and CR LF to the log at `path` in one write.
// Fails with the system's errno when the log cannot be opened or written (EIO for a short
// write); with Errc::kNotAFile when a link, FIFO, device, socket or folder stands in its
// place; with Errc::kNotOwnFile when it belongs to another user or has more than one name.
Status AppendTimeLog(const std::string& path, std::string_view local_date, std::string_view tempo);

}  // namespace gpsclock
