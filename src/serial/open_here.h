// The serial devices this process has open, so that a port refused by the locks of this
// process's other back end is named as such rather than as another program's.
#pragma once

#include <string>

#include "common/error.h"

namespace gpsclock {

// Marks `device` (a realpath, as ResolveComDevice gives) as open in this process while it
// lives. The back ends run on the one event thread, which is the only one to touch the marks.
class OpenHere {
 public:
  explicit OpenHere(std::string device);
  ~OpenHere();
  OpenHere(const OpenHere&) = delete;
  OpenHere& operator=(const OpenHere&) = delete;

 private:
  std::string device_;
};

bool IsOpenHere(const std::string& device);

// `error` as the opener of `device` reports it: a refusal for being held
// (Errc::kHeldByOther, EBUSY) becomes Errc::kHeldBySelf when this process has the device
// open itself; anything else is left as it is.
Error WhoHolds(const std::string& device, Error error);

}  // namespace gpsclock
