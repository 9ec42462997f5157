// Who may be reached through a COM link that names a pseudo-terminal. A freed /dev/pts
// number is soon handed to another terminal, a shell's perhaps, and a dangling link would
// then lead the tool to take it over: a pseudo-terminal is opened only when this user owns
// it and the record beside the link (COMn.owner) names a live process holding its master.
// The same record lets gpsclock-sim know a link left by a simulator that was killed for its
// own. Plain C++: gpsclock-sim, the tests' terminals and the benches make their links and
// records here (LinkPtyAsCom).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "common/error.h"

namespace gpsclock {

// The owner record: the process that made the terminal, its start time against a reused
// process id (field 22 of /proc/PID/stat, in clock ticks since boot), and the terminal,
// one a line.
struct PtyOwner {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  std::string pty;
};

bool IsPseudoTerminal(const std::string& device);

// `link` + ".owner".
std::string OwnerRecordPath(const std::string& link);
// COMn's link path with ".owner" after it; nothing for n out of range.
std::optional<std::string> ComOwnerPath(int n);

// Field 22 of /proc/PID/stat; nothing when there is no such process.
std::optional<unsigned long long> ProcessStartTime(pid_t pid);

// This process, as the owner of `pty`.
Result<PtyOwner> OwnRecord(const std::string& pty);

// The recorded process still runs: the id is in use, by a process that is no zombie (whose
// descriptors are all closed) and started when the record says.
bool OwnerAlive(const PtyOwner& owner);

// Written whole (a temporary file renamed over the record), so a reader never sees half.
Status WriteOwnerRecord(const std::string& link, const PtyOwner& owner);
// The record beside `link`; nothing when absent, not a regular file (a FIFO in its place
// must not hang the reader) or not three well-formed lines.
std::optional<PtyOwner> ReadOwnerRecord(const std::string& link);

// The record for COMn naming this process as the owner of `pty`, and COMn's record.
Status WriteComOwner(int n, const std::string& pty);
std::optional<PtyOwner> ReadComOwner(int n);

// What to do with a COMn that already stands when a link is made.
enum class ExistingLink {
  kReplace,  // it goes, whatever it is: a test's or a bench's own settings folder
  // It stays (EEXIST: it may be the user's receiver), unless it is a link a process that is
  // gone left (LinkPtyAsCom says which): its record names that process and the terminal the
  // link still names. A link without a record stays.
  kKeepUnlessLeft,
};

// A link made: its path, and the process whose left link it replaced, if any.
struct ComLink {
  std::string path;
  std::optional<pid_t> left_by;
};

// Makes COMn a symbolic link to `target` in ComLinkDir() (made when missing), with no
// record. Errc::kNoSuchPort for n out of range; EEXIST when `existing` keeps what stands;
// the system's errno as "cannot make LINK: reason" when the link cannot be made.
Result<ComLink> MakeComLink(int n, const std::string& target,
                            ExistingLink existing = ExistingLink::kReplace);

// Makes COMn a link to the pseudo-terminal `pty` whose master this process holds, with the
// owner record beside it naming this process. A record that cannot be written takes the
// new link away again and is the error.
Result<ComLink> LinkPtyAsCom(int n, const std::string& pty,
                             ExistingLink existing = ExistingLink::kReplace);

// Takes away the link `link` and its owner record, but only while the link still names
// `pty`: a link someone made anew in its place stays.
void UnlinkPty(const std::string& link, const std::string& pty);

// COMn stands as LinkPtyAsCom leaves it: a link, and beside it a record naming the terminal
// the link names. What one waits for after starting gpsclock-sim.
bool PtyLinkStands(int n);

// Ok for a device that is no pseudo-terminal. For one, ok only when this user owns it and
// COMn's record names it and a live owner (OwnerAlive) that holds its master; else
// Errc::kForeignTerminal for another user's terminal, else Errc::kHeldByOther with the reason.
Status CheckPtyOwner(int n, const std::string& device);

}  // namespace gpsclock
