#include "common/say.h"

#include <cstdio>
#include <utility>

namespace gpsclock {
namespace {

SaySink& Sink() {
  static SaySink sink;
  return sink;
}

std::string& Name() {
  static std::string name = "gpsclock";
  return name;
}

}  // namespace

void Say(std::string_view line) noexcept {
  try {
    std::string text;
    text.reserve(Name().size() + 2 + line.size() + 1);
    text.append(Name()).append(": ").append(line).push_back('\n');
    if (const SaySink& sink = Sink()) {
      sink(text);
      return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
  } catch (...) {
    // Out of memory, or a test's sink failed: the line is lost, the caller goes on.
  }
}

void SetSaySink(SaySink sink) { Sink() = std::move(sink); }

void SetSayName(std::string_view program) { Name() = program; }

FailureRun::Step FailureRun::Failed(std::string_view kind) {
  Step step;
  if (failures_ > 0 && kind != kind_) step.previous = End();
  step.first = failures_++ == 0;
  if (step.first) kind_ = kind;
  return step;
}

std::uint64_t FailureRun::End() {
  kind_.clear();
  return std::exchange(failures_, 0);
}

}  // namespace gpsclock
