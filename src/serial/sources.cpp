#include "serial/sources.h"

#include <array>

#include "serial/control_source.h"
#include "serial/direct_source.h"

namespace gpsclock {
namespace {

template <typename Adapter>
std::unique_ptr<Source> Make() {
  return std::make_unique<Adapter>();
}

constexpr std::array<SourceKind, 2> kKinds{
    {{kDirectSource, &Make<DirectSource>}, {kControlSource, &Make<ControlSource>}}};

}  // namespace

std::span<const SourceKind> SourceKinds() { return kKinds; }

}  // namespace gpsclock
