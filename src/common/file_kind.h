// What a path that should be a regular file is instead, in words, for the reasons the time
// log and the settings store give when a FIFO, device, socket or folder stands in its place.
#pragma once

#include <sys/stat.h>

namespace gpsclock {

inline const char* FileKindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "something else";
}

}  // namespace gpsclock
