#include "setclock/setclock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <tuple>

namespace gpsclock::setclock {
namespace {

// The limits in this text are written out by hand: 2 s, 10 and 20 years and the decimals repeat
// kMaxElapsed, the kPlausibleYears constants and kMinDecimals and kMaxDecimals, so a change there
// needs one here.
constexpr std::string_view kUsage =
    "Usage: gpsclock-setclock TARGET MONOTONIC\n"
    "Sets the system clock (CLOCK_REALTIME) to TARGET plus the CLOCK_MONOTONIC time elapsed\n"
    "since the reading MONOTONIC, and answers with one line on standard output:\n"
    "  set TIME elapsed SECONDS s          the clock now reads TIME\n"
    "  refused ENAME REASON                nothing was changed; ENAME is the errno name\n"
    "TARGET is a UTC time with 3 to 9 decimals, as 2026-12-22T05:11:24.412345Z; MONOTONIC is\n"
    "seconds with up to 9 decimals, as 12345.678901234. The request is refused when it is\n"
    "older than 2 s, when TARGET names no real date, or when the time to set lies more than\n"
    "10 years before or 20 years after the build date. The environment is ignored.\n"
    "Exit status: 0 set, 1 refused, 2 usage error.\n"
    "  --help      this text\n"
    "  --version   the version\n";

constexpr std::string_view kPrintNote =
    "This build (gpsclock-setclock-print) only prints what it would set: its answer is\n"
    "\"print TIME elapsed SECONDS s\", and it never calls the system to set the clock.\n";

constexpr int kYearDigits = 4;
constexpr int kMinDecimals = 3;  // the millisecond, or finer
constexpr int kMaxDecimals = 9;  // the nanosecond of a timespec
// Nine digits of whole seconds (31 years) keep the reading in an int64 of nanoseconds.
constexpr int kMaxMonotonicDigits = 9;
// The years whose every instant an int64 of nanoseconds since 1970 holds (it spans
// 1677-09-21 to 2262-04-11), with room for the 2 s of elapsed time added to a target. A
// target outside them is out of range before any arithmetic is done on it.
constexpr std::int64_t kFirstYear = 1678;
constexpr std::int64_t kLastYear = 2261;

// The system category matters: it lets Refused find an errno in the error and name it in the
// answer.
Error Invalid(std::string text) {
  return {std::error_code(EINVAL, std::system_category()), std::move(text)};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The unsigned decimal number of `text`, which must be all digits.
std::optional<std::int64_t> Digits(std::string_view text) {
  // Without this an empty field would read as zero.
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    // There is no overflow check: callers limit the text to nine digits beforehand, so the value
    // stays at or below 999999999.
    value = value * 10 + (c - '0');
  }
  return value;
}

// `digits` decimals of a second as nanoseconds ("412" -> 412000000).
Duration Fraction(std::string_view digits) {
  std::int64_t value = *Digits(digits);
  for (std::size_t i = digits.size(); i < kMaxDecimals; ++i) value *= 10;
  return Duration{value};
}

// An argument as it may appear in the one answer line: quoted, bytes other than printable
// ASCII escaped (a newline cannot start a second line), and cut to a readable length.
std::string Quoted(std::string_view text) {
  constexpr std::size_t kMaxShown = 64;
  const bool cut = text.size() > kMaxShown;
  // The cut comes before the escaping, so the limit counts input bytes; 64 escaped bytes still
  // take 256 characters in the answer.
  if (cut) text = text.substr(0, kMaxShown);
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xc3 is negative: it would print as ffffffc3 and
    // overrun the two hex digits meant here.
    const auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash are escaped too, so the closing quote and the escapes themselves
    // stay unambiguous.
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", byte);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + (cut ? "\"..." : "\"");
}

std::chrono::year_month_day DateOf(RealtimeInstant utc) {
  using namespace std::chrono;
  const sys_seconds seconds{floor<std::chrono::seconds>(utc.time_since_epoch())};
  return year_month_day{floor<days>(seconds)};
}

std::string DateText(const CivilDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// An error without an errno, or with one the C library has no name for, is answered as EINVAL:
// ParseAnswer needs a known name as the second word.
std::string Refused(const Error& error) {
  const int err = error.SystemErrno();
  const char* name = err != 0 ? ::strerrorname_np(err) : nullptr;
  return std::string("refused ") + (name != nullptr ? name : "EINVAL") + " " + error.message + "\n";
}

// The reason goes out twice, as a refusal in the answer and as a hint in the diagnostic, so a
// caller that reads just the answer line still learns it.
Outcome Usage(std::string why) {
  return {kExitUsage, Refused(Invalid("usage: " + why)),
          "gpsclock-setclock: " + why + "\nTry 'gpsclock-setclock --help'.\n"};
}

}  // namespace

CivilDate BuildDate() {
  // YYYYMMDD, taken when the build was configured.
  constexpr long kDate = GPSCLOCK_SETCLOCK_BUILD_DATE;
  // For example 20260314 gives 2026, then 202603 % 100 = 3, then 14.
  return {static_cast<int>(kDate / 10000), static_cast<int>(kDate / 100 % 100),
          static_cast<int>(kDate % 100)};
}

Result<RealtimeInstant> ParseUtc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS.fffZ
  constexpr std::size_t kFixedLength = 21;  // all but the decimals
  const std::string what = "target " + Quoted(text);
  if (text.size() < kFixedLength + kMinDecimals || text.size() > kFixedLength + kMaxDecimals ||
      text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || text.back() != 'Z') {
    return Invalid(what + " is not YYYY-MM-DDTHH:MM:SS.fffZ with 3 to 9 decimals");
  }
  const auto year = Digits(text.substr(0, kYearDigits));
  const auto month = Digits(text.substr(5, 2));
  const auto day = Digits(text.substr(8, 2));
  const auto hour = Digits(text.substr(11, 2));
  const auto minute = Digits(text.substr(14, 2));
  const auto second = Digits(text.substr(17, 2));
  const std::string_view decimals = text.substr(20, text.size() - kFixedLength);
  if (!year || !month || !day || !hour || !minute || !second || !Digits(decimals)) {
    return Invalid(what + " is not YYYY-MM-DDTHH:MM:SS.fffZ with 3 to 9 decimals");
  }
  if (*year < kFirstYear || *year > kLastYear) {
    return Error{std::error_code(ERANGE, std::system_category()),
                 what + " is out of range: the year must lie from " + std::to_string(kFirstYear) +
                     " to " + std::to_string(kLastYear)};
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{static_cast<int>(*year)},
                            std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) return Invalid(what + " names no such day");
  // No leap second: CLOCK_REALTIME cannot be set to one.
  if (*hour > 23 || *minute > 59 || *second > 59) return Invalid(what + " names no such time");
  const std::int64_t seconds = sys_days{date}.time_since_epoch().count() * std::int64_t{86400} +
                               *hour * 3600 + *minute * 60 + *second;
  return RealtimeInstant{std::chrono::seconds{seconds} + Fraction(decimals)};
}

Result<MonotonicInstant> ParseMonotonic(std::string_view text) {
  const std::string what = "monotonic reading " + Quoted(text);
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (whole.empty() || whole.size() > kMaxMonotonicDigits || !Digits(whole) ||
      (point != std::string_view::npos &&
       (decimals.empty() || decimals.size() > kMaxDecimals || !Digits(decimals)))) {
    return Invalid(what + " is not seconds with at most 9 decimals");
  }
  return MonotonicInstant{std::chrono::seconds{*Digits(whole)} +
                          (decimals.empty() ? Duration::zero() : Fraction(decimals))};
}

Result<RealtimeInstant> FinalTime(const Request& request, MonotonicInstant monotonic_now,
                                  const CivilDate& build) {
  const Duration elapsed = monotonic_now - request.monotonic;
  if (elapsed < Duration::zero()) {
    return Invalid("elapsed " + SecondsText(elapsed) +
                   " s is negative: the monotonic reading lies in the future");
  }
  if (elapsed > kMaxElapsed) {
    return Invalid("elapsed " + SecondsText(elapsed) + " s is over " +
                   std::to_string(kMaxElapsed / std::chrono::seconds{1}) + " s");
  }
  const RealtimeInstant final_time = request.target_utc + elapsed;
  const auto date = DateOf(final_time);
  const auto key = std::make_tuple(int{date.year()}, unsigned{date.month()}, unsigned{date.day()});
  const auto earliest =
      std::make_tuple(build.year - kPlausibleYearsBefore, static_cast<unsigned>(build.month),
                      static_cast<unsigned>(build.day));
  const auto latest =
      std::make_tuple(build.year + kPlausibleYearsAfter, static_cast<unsigned>(build.month),
                      static_cast<unsigned>(build.day));
  if (key < earliest || key > latest) {
    return Error{std::error_code(ERANGE, std::system_category()),
                 "implausible date " + UtcText(final_time) + ": more than " +
                     std::to_string(kPlausibleYearsBefore) + " years before or " +
                     std::to_string(kPlausibleYearsAfter) + " years after the build date " +
                     DateText(build)};
  }
  return final_time;
}

std::string UtcText(RealtimeInstant utc) {
  using namespace std::chrono;
  const nanoseconds since = utc.time_since_epoch();
  const sys_seconds seconds{floor<std::chrono::seconds>(since)};
  const auto day_start = floor<days>(seconds);
  const year_month_day date{day_start};
  const hh_mm_ss<std::chrono::seconds> time{seconds - day_start};
  const auto nanos = (since - seconds.time_since_epoch()).count();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lldZ", int{date.year()},
                unsigned{date.month()}, unsigned{date.day()},
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  std::string text = buf;
  std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
  text.insert(text.size() - 1, buf);
  return text;
}

std::string SecondsText(Duration d) {
  const std::int64_t nanos = d.count();
  const bool negative = nanos < 0;
  // Magnitudes here stay far from INT64_MIN: readings are at most 9 digits of seconds.
  const std::int64_t magnitude = negative ? -nanos : nanos;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%lld.%09lld", negative ? "-" : "",
                static_cast<long long>(magnitude / kNanosPerSecond),
                static_cast<long long>(magnitude % kNanosPerSecond));
  return buf;
}

Result<SetAnswer> ParseAnswer(std::string_view line) {
  const auto bad = [&] {
    return Error::Of(Errc::kBadValue, "unexpected answer from the clock setter: " + Quoted(line));
  };
  if (line.empty() || line.back() != '\n') return bad();
  line.remove_suffix(1);
  const auto word = [&line] {
    const std::size_t blank = line.find(' ');
    const std::string_view w = line.substr(0, blank);
    line = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
    return w;
  };
  const std::string_view kind = word();
  if (kind == "refused") {
    const std::string_view name = word();
    // The errno whose name the setter gave; the C library has no lookup the other way.
    constexpr int kHighestErrno = 4095;
    for (int err = 1; err <= kHighestErrno; ++err) {
      const char* known = ::strerrorname_np(err);
      if (known != nullptr && name == known) {
        return Error{std::error_code(err, std::system_category()), std::string(line)};
      }
    }
    return bad();
  }
  if (kind != "set" && kind != "print") return bad();
  const std::string_view time = word();
  const std::string_view elapsed_word = word();
  const std::string_view elapsed = word();
  const Result<RealtimeInstant> t = ParseUtc(time);
  // Elapsed time is written as a monotonic reading is: seconds, no sign.
  const Result<MonotonicInstant> e = ParseMonotonic(elapsed);
  if (!t || !e || elapsed_word != "elapsed" || line != "s") return bad();
  return SetAnswer{kind == "print", *t, e->time_since_epoch()};
}

Outcome Run(std::span<const std::string_view> args, const Seams& seams) {
  const bool printing = seams.set_realtime == nullptr;
  if (args.size() == 1 && args[0] == "--help") {
    return {kExitSet, std::string(kUsage) + (printing ? std::string(kPrintNote) : ""), {}};
  }
  if (args.size() == 1 && args[0] == "--version") {
    return {kExitSet,
            std::string(printing ? "gpsclock-setclock-print " : "gpsclock-setclock ") +
                GPSCLOCK_SETCLOCK_VERSION + "\n",
            {}};
  }
  for (const std::string_view arg : args) {
    if (!arg.empty() && arg[0] == '-') return Usage("unknown option " + Quoted(arg));
  }
  if (args.size() < 2) return Usage("a target time and a monotonic reading are needed");
  if (args.size() > 2) return Usage("stray argument " + Quoted(args[2]));

  const auto fail = [](const Error& error) { return Outcome{kExitRefused, Refused(error), {}}; };
  if (seams.stdin_has_input()) {
    return fail(Invalid("standard input is not empty: the request comes only as arguments"));
  }
  const Result<RealtimeInstant> target = ParseUtc(args[0]);
  if (!target) return fail(target.error());
  const Result<MonotonicInstant> monotonic = ParseMonotonic(args[1]);
  if (!monotonic) return fail(monotonic.error());
  const Request request{*target, *monotonic};

  const MonotonicInstant monotonic_now = seams.monotonic_now();
  const Result<RealtimeInstant> final_time = FinalTime(request, monotonic_now, seams.build);
  if (!final_time) return fail(final_time.error());
  const std::string result =
      UtcText(*final_time) + " elapsed " + SecondsText(monotonic_now - request.monotonic) + " s\n";
  if (printing) return {kExitSet, "print " + result, {}};

  const RealtimeInstant before = seams.realtime_now();
  if (const int err = seams.set_realtime(*final_time); err != 0) {
    return fail(Error::FromErrno(err, ""));
  }
  const std::string step = SecondsText(*final_time - before);
  const std::string name = seams.user_name(seams.caller_uid);
  seams.log_change("clock set to " + UtcText(*final_time) + " (step " +
                   (step[0] == '-' ? "" : "+") + step + " s) by uid " +
                   std::to_string(seams.caller_uid) + " (" + (name.empty() ? "no name" : name) +
                   ")");
  return {kExitSet, "set " + result, {}};
}

}  // namespace gpsclock::setclock
