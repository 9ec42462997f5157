// The time log "ORARIO.txt": one line per clock update, appended in one write, never
// truncated. Opened O_WRONLY|O_APPEND|O_CREAT|O_CLOEXEC, mode 0644, for each line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gpsclock {

// Appends `local_date`, a blank, `tempo` and CR LF to the log at `path` in one write.
// Gives the error text when the log cannot be opened or written.
std::optional<std::string> AppendTimeLog(const std::string& path, std::string_view local_date,
                                         std::string_view tempo);

}  // namespace gpsclock
