#include "serial/open_here.h"

#include <cerrno>
#include <map>
#include <utility>

namespace gpsclock {
namespace {

// How many marks each device has: both back ends may have tried, and a test may make more.
std::map<std::string, int>& Marks() {
  static std::map<std::string, int> marks;
  return marks;
}

}  // namespace

OpenHere::OpenHere(std::string device) : device_(std::move(device)) { ++Marks()[device_]; }

OpenHere::~OpenHere() {
  auto found = Marks().find(device_);
  if (found != Marks().end() && --found->second <= 0) Marks().erase(found);
}

bool IsOpenHere(const std::string& device) { return Marks().contains(device); }

Error WhoHolds(const std::string& device, Error error) {
  if (!(error.Is(Errc::kHeldByOther) || error.IsErrno(EBUSY)) || !IsOpenHere(device)) {
    return error;
  }
  return Error::Of(Errc::kHeldBySelf, device + ": open in this process already");
}

}  // namespace gpsclock
