// The one shape of a failure across the tool: a code the caller decides on (the system's
// errno where there is one, else one of the tool's own reasons) and a sentence a user can
// read ("/dev/ttyS4: No such file or directory"). Code decides from the code, never from
// the text. Plain C++, header only.
#pragma once

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace gpsclock {

// The tool's own reasons, for failures that carry no errno.
enum class Errc {
  kDryRun = 1,        // gpsclock --dry-run never changes the clock
  kNoDate,            // no date to pair with the fix's time
  kBadDate,           // a date or time that names no real moment
  kImplausibleDate,   // a date too far from the build date to be believed
  kOverflow,          // a count or a text past its limit
  kBadValue,          // a text that is not the number or form expected
  kNoRecentFix,       // no fix fresh enough to set the clock from
  kInvalidFix,        // the receiver marks the fix invalid, or it lacks its own date
  kZoneMismatch,      // the PC's zone is not the one OraLegale implies
  kHeldByOther,       // the port, or the settings file's lock, is held by another program
  kNotATerminal,      // the device is no terminal
  kNoSuchPort,        // the port text names no COM port
  kSetterMissing,     // the clock setter is not installed
  kSetterNotAllowed,  // the user may not run the clock setter
  kSetterTimeout,     // the clock setter did not answer
  kSetterKilled,      // a signal ended the clock setter before it answered
  kRateLimited,       // an update came too soon after the last one
  kNotAFile,          // a FIFO, device, socket or folder where a regular file belongs
  kNotOwnFile,        // a file of another user, or one with a second name, where the
                      // user's own file belongs
  kHeldBySelf,        // the port is open in this process already, by the other back end
  kForeignTerminal,   // the COM name leads to a pseudo-terminal of another user
};

class ErrcCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "gpsclock"; }
  std::string message(int value) const override {
    switch (static_cast<Errc>(value)) {
      case Errc::kDryRun:
        return "dry run";
      case Errc::kNoDate:
        return "no date";
      case Errc::kBadDate:
        return "no such date";
      case Errc::kImplausibleDate:
        return "implausible date";
      case Errc::kOverflow:
        return "overflow";
      case Errc::kBadValue:
        return "bad value";
      case Errc::kNoRecentFix:
        return "no recent fix";
      case Errc::kInvalidFix:
        return "invalid fix";
      case Errc::kZoneMismatch:
        return "time zone mismatch";
      case Errc::kHeldByOther:
        return "held by another program";
      case Errc::kNotATerminal:
        return "not a terminal";
      case Errc::kNoSuchPort:
        return "no such port";
      case Errc::kSetterMissing:
        return "clock setter not installed";
      case Errc::kSetterNotAllowed:
        return "clock setter not allowed";
      case Errc::kSetterTimeout:
        return "clock setter did not answer";
      case Errc::kSetterKilled:
        return "clock setter killed";
      case Errc::kRateLimited:
        return "rate limited";
      case Errc::kNotAFile:
        return "not a regular file";
      case Errc::kNotOwnFile:
        return "not the user's own file";
      case Errc::kHeldBySelf:
        return "held by the other back end";
      case Errc::kForeignTerminal:
        return "another user's terminal";
    }
    return "unknown";
  }
};

inline const std::error_category& GpsclockCategory() {
  static const ErrcCategory category;
  return category;
}

inline std::error_code make_error_code(Errc e) { return {static_cast<int>(e), GpsclockCategory()}; }

}  // namespace gpsclock

template <>
struct std::is_error_code_enum<gpsclock::Errc> : std::true_type {};

namespace gpsclock {

struct Error {
  std::error_code code;
  std::string message;  // a sentence for the user, naming what failed

  // The system's errno `err` about `what`: "what: strerror(err)".
  static Error FromErrno(int err, std::string_view what) {
    std::string text(what);
    if (!text.empty()) text += ": ";
    text += std::strerror(err);
    return {std::error_code(err, std::system_category()), std::move(text)};
  }
  static Error Of(Errc e, std::string text) { return {make_error_code(e), std::move(text)}; }

  // The errno behind the failure, or 0 when it is one of the tool's own reasons.
  int SystemErrno() const {
    return code.category() == std::system_category() || code.category() == std::generic_category()
               ? code.value()
               : 0;
  }
  bool Is(Errc e) const { return code == make_error_code(e); }
  bool IsErrno(int err) const { return SystemErrno() == err; }
};

// A value or the reason there is none.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit, as a return value
  Result(Error error) : state_(std::move(error)) {}  // NOLINT

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or the reason for a failure.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit, as a return value
  static Status Ok() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace gpsclock
