// The serial back ends a pipeline may read from, by name: each is one adapter of
// serial/source.h, and a back end of its own is one more adapter and its row here.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "serial/source.h"

namespace gpsclock {

// The direct termios port, chosen with Ocx Alt. ticked; the serial control otherwise.
inline constexpr std::string_view kDirectSource = "direct";
inline constexpr std::string_view kControlSource = "control";

struct SourceKind {
  std::string_view name;
  std::unique_ptr<Source> (*make)();
};

// Every back end, in the order a pipeline makes them.
std::span<const SourceKind> SourceKinds();

}  // namespace gpsclock
