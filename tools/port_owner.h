// The owner record gpsclock-sim keeps beside the COM link it makes: "COMn.owner", three
// lines: its process id, that process's start time (field 22 of /proc/<pid>/stat, so that a
// reused id is not taken for it) and the pseudo-terminal's path. With it a link left by a
// simulator that was killed is known for its own and may be made again. Plain C++.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/error.h"

namespace gpsclock {

struct OwnerRecord {
  pid_t pid = 0;
  unsigned long long start_time = 0;  // in clock ticks since boot
  std::string device;                 // the pseudo-terminal the link names
};

// `link` + ".owner".
std::string OwnerRecordPath(const std::string& link);

// Field 22 of /proc/<pid>/stat; nothing when there is no such process.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);

// This process, on `device`.
Result<OwnerRecord> OwnRecord(const std::string& device);

// Written whole (a temporary file renamed over the record), so a reader never sees half.
Status WriteOwnerRecord(const std::string& link, const OwnerRecord& record);

// The record beside `link`; nothing when absent or not three well-formed lines.
std::optional<OwnerRecord> ReadOwnerRecord(const std::string& link);

// The recorded process still runs: the id is in use and started when the record says.
bool OwnerAlive(const OwnerRecord& record);

}  // namespace gpsclock
