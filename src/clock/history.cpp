#include "clock/history.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gpsclock {
namespace {

constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

// The UTC second an instant lies in, earlier ones included.
std::int64_t SecondOf(RealtimeInstant utc) { return WholeSeconds(utc); }

RealtimeInstant StartOf(std::int64_t second) {
  return RealtimeInstant{std::chrono::seconds{second}};
}

HistorySample SampleOf(const HistoryPoint& p) {
  return {.utc = p.utc,
          .summary = false,
          .offset_ms = p.offset_ms,
          .offset_min_ms = p.offset_ms,
          .offset_max_ms = p.offset_ms,
          .filtered_ms = p.filtered_ms,
          .usable = p.usable ? 1 : 0,
          .unusable = p.usable ? 0 : 1,
          .chronyd = p.chronyd ? 1 : 0};
}

HistorySample SampleOf(const HistorySecond& s) {
  HistorySample sample{.utc = StartOf(s.second),
                       .summary = true,
                       .offset_ms = s.offset_last,
                       .offset_min_ms = s.offset_min,
                       .offset_max_ms = s.offset_max,
                       .filtered_ms = std::nullopt,
                       .usable = s.usable,
                       .unusable = s.unusable,
                       .chronyd = s.chronyd};
  if (!std::isnan(s.filtered_last)) sample.filtered_ms = s.filtered_last;
  return sample;
}

void Bump(std::uint16_t& count) {
  if (count < std::numeric_limits<std::uint16_t>::max()) ++count;
}

// The shortest text that reads back as the same value.
template <typename T>
void AppendNumber(std::string& out, T value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

}  // namespace

std::string UpdateReasonText(const std::error_code& reason) {
  if (reason.category() == GpsclockCategory()) {
    switch (static_cast<Errc>(reason.value())) {
      case Errc::kDryRun:
        return "prova: orologio non modificato";
      case Errc::kNoDate:
        return "manca la data";
      case Errc::kBadDate:
        return "data o ora inesistente";
      case Errc::kImplausibleDate:
        return "data non credibile";
      case Errc::kOverflow:
        return "conteggio al limite";
      case Errc::kNoRecentFix:
        return "nessuna posizione recente";
      case Errc::kInvalidFix:
        return "posizione non valida";
      case Errc::kZoneMismatch:
        return "fuso del PC diverso da OraLegale";
      case Errc::kSetterMissing:
        return "gpsclock-setclock non installato";
      case Errc::kSetterNotAllowed:
        return "gpsclock-setclock non permesso";
      case Errc::kSetterTimeout:
        return "gpsclock-setclock non ha risposto";
      case Errc::kSetterKilled:
        return "gpsclock-setclock interrotto";
      case Errc::kRateLimited:
        return "aggiornamento gi\u00e0 in corso";
      default:
        break;
    }
  } else if (reason.value() == EPERM || reason.value() == EACCES) {
    return "il sistema non permette di regolare l'orologio";
  }
  return reason.message();
}

std::string UtcText(RealtimeInstant utc) {
  const std::int64_t second = SecondOf(utc);
  const auto ms = static_cast<int>(NanosPastSecond(utc) / 1'000'000);
  const auto t = static_cast<time_t>(second);
  tm fields{};
  gmtime_r(&t, &fields);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
                ms);
  return text;
}

History::History()
    : raw_(CountingAllocator<HistoryPoint>(bytes_)),
      seconds_(CountingAllocator<HistorySecond>(bytes_)),
      updates_(CountingAllocator<HistoryUpdate>(bytes_)) {}

void History::AddMeasure(const Measure& measure, std::optional<double> filtered_ms) {
  last_added_ = false;
  HistoryPoint point{
      .offset_ms = ToMs(measure.offset), .filtered_ms = filtered_ms, .usable = measure.usable.ok()};
  if (point.usable) {
    point.utc = measure.utc;
    anchor_utc_ = point.utc;
    anchor_monotonic_ = measure.monotonic;
  } else if (anchor_utc_) {
    point.utc = *anchor_utc_ + (measure.monotonic - anchor_monotonic_);
  } else {
    ++unplaced_;
    return;
  }
  Append(point);
  last_added_ = true;
}

void History::Append(const HistoryPoint& point) {
  if (const std::optional<RealtimeInstant> newest = Newest(); newest && point.utc < *newest) {
    DropAfter(point.utc);
  }
  raw_.push_back(point);
  Trim();
}

void History::DropAfter(RealtimeInstant utc) {
  while (!raw_.empty() && raw_.back().utc > utc) raw_.pop_back();
  while (!seconds_.empty() && seconds_.back().second > SecondOf(utc)) seconds_.pop_back();
  // An update is placed a little after the measure that led to it, which the pipeline tells
  // only after the update: only a jump back drops it.
  while (!updates_.empty() && updates_.back().utc > utc + kGap) updates_.pop_back();
}

void History::Fold(const HistoryPoint& point) {
  const std::int64_t second = SecondOf(point.utc);
  if (seconds_.empty() || seconds_.back().second != second) {
    seconds_.push_back({.second = second,
                        .offset_min = kNoValue,
                        .offset_max = kNoValue,
                        .offset_last = kNoValue,
                        .filtered_last = kNoValue});
  }
  HistorySecond& s = seconds_.back();
  if (point.usable) {
    const auto offset = static_cast<float>(point.offset_ms);
    s.offset_min = s.usable == 0 ? offset : std::min(s.offset_min, offset);
    s.offset_max = s.usable == 0 ? offset : std::max(s.offset_max, offset);
    s.offset_last = offset;
    Bump(s.usable);
  } else {
    Bump(s.unusable);
  }
  if (point.filtered_ms) s.filtered_last = static_cast<float>(*point.filtered_ms);
  if (point.chronyd) Bump(s.chronyd);
}

void History::Trim() {
  const RealtimeInstant newest = raw_.back().utc;
  while (raw_.size() > kMaxRawPoints || raw_.front().utc < newest - kRawSpan) {
    Fold(raw_.front());
    raw_.pop_front();
  }
  const std::int64_t first_second = SecondOf(newest - kDaySpan);
  while (!seconds_.empty() &&
         (seconds_.size() > kMaxSeconds || seconds_.front().second < first_second)) {
    seconds_.pop_front();
  }
  while (!updates_.empty() &&
         (updates_.size() > kMaxUpdates || updates_.front().utc < newest - kDaySpan)) {
    updates_.pop_front();
  }
}

void History::MarkChronydSample() {
  if (last_added_ && !raw_.empty()) raw_.back().chronyd = true;
}

void History::AddUpdate(const UpdateOutcome& outcome, MonotonicInstant monotonic_now) {
  HistoryUpdate update;
  update.kind = outcome.kind;
  if (!outcome.status.ok()) update.reason = outcome.status.error().code;
  const std::optional<RealtimeInstant> at = ReferenceAt(monotonic_now);
  update.placed = at.has_value();
  if (at) update.utc = *at;
  last_update_ = update;
  if (!update.placed) return;
  updates_.push_back(update);
  while (updates_.size() > kMaxUpdates) updates_.pop_front();
}

std::optional<RealtimeInstant> History::ReferenceAt(MonotonicInstant monotonic_now) const {
  if (!anchor_utc_) return std::nullopt;
  return *anchor_utc_ + (monotonic_now - anchor_monotonic_);
}

std::optional<RealtimeInstant> History::Newest() const {
  if (raw_.empty()) return std::nullopt;
  return raw_.back().utc;
}

History::SampleRanges History::RangesIn(RealtimeInstant from, RealtimeInstant to) const {
  SampleRanges r;
  r.seconds_begin = std::lower_bound(
      seconds_.begin(), seconds_.end(), SecondOf(from),
      [](const HistorySecond& s, std::int64_t second) { return s.second < second; });
  r.seconds_end =
      std::partition_point(r.seconds_begin, seconds_.end(),
                           [&](const HistorySecond& s) { return StartOf(s.second) <= to; });
  r.raw_begin =
      std::lower_bound(raw_.begin(), raw_.end(), from,
                       [](const HistoryPoint& p, RealtimeInstant utc) { return p.utc < utc; });
  r.raw_end = std::partition_point(r.raw_begin, raw_.end(),
                                   [&](const HistoryPoint& p) { return p.utc <= to; });
  return r;
}

std::vector<HistorySample> History::Samples(RealtimeInstant from, RealtimeInstant to) const {
  const SampleRanges r = RangesIn(from, to);
  std::vector<HistorySample> samples;
  samples.reserve(
      static_cast<std::size_t>((r.seconds_end - r.seconds_begin) + (r.raw_end - r.raw_begin)));
  for (auto it = r.seconds_begin; it != r.seconds_end; ++it) samples.push_back(SampleOf(*it));
  for (auto it = r.raw_begin; it != r.raw_end; ++it) samples.push_back(SampleOf(*it));
  return samples;
}

std::optional<std::pair<HistorySample, HistorySample>> History::FirstAndLast(
    RealtimeInstant from, RealtimeInstant to,
    const std::function<bool(const HistorySample&)>& keep) const {
  const SampleRanges r = RangesIn(from, to);
  std::optional<HistorySample> first, last;
  for (auto it = r.seconds_begin; !first && it != r.seconds_end; ++it) {
    if (HistorySample s = SampleOf(*it); keep(s)) first = s;
  }
  for (auto it = r.raw_begin; !first && it != r.raw_end; ++it) {
    if (HistorySample s = SampleOf(*it); keep(s)) first = s;
  }
  if (!first) return std::nullopt;
  for (auto it = r.raw_end; !last && it != r.raw_begin;) {
    if (HistorySample s = SampleOf(*--it); keep(s)) last = s;
  }
  for (auto it = r.seconds_end; !last && it != r.seconds_begin;) {
    if (HistorySample s = SampleOf(*--it); keep(s)) last = s;
  }
  return std::pair{*first, *last};
}

std::vector<HistoryUpdate> History::Updates(RealtimeInstant from, RealtimeInstant to) const {
  std::vector<HistoryUpdate> found;
  for (const HistoryUpdate& u : updates_) {
    if (u.utc >= from && u.utc <= to) found.push_back(u);
  }
  return found;
}

std::vector<HistoryGap> History::Gaps(RealtimeInstant from, RealtimeInstant to,
                                      RealtimeInstant now) const {
  std::vector<HistoryGap> gaps;
  std::optional<RealtimeInstant> last_usable;
  auto take = [&](RealtimeInstant utc) {
    if (last_usable && utc - *last_usable > kGap && utc >= from && *last_usable <= to) {
      gaps.push_back({*last_usable, utc});
    }
    last_usable = utc;
  };
  // The view is mostly the last minutes of a day kept: the walk starts at the last usable
  // measure before `from` (a gap from it may reach into the view), not at the day's start.
  // A second's usable measures lie anywhere in it: a gap is counted from its end.
  const SampleRanges view = RangesIn(from, to);
  auto raw_start = view.raw_begin;
  while (raw_start != raw_.begin() && !std::prev(raw_start)->usable) --raw_start;
  auto seconds_start = seconds_.end();
  if (raw_start == raw_.begin()) {
    seconds_start = view.seconds_begin;
    while (seconds_start != seconds_.begin() && std::prev(seconds_start)->usable == 0) {
      --seconds_start;
    }
    if (seconds_start != seconds_.begin()) --seconds_start;
  } else {
    --raw_start;
  }
  for (auto it = seconds_start; it != seconds_.end(); ++it) {
    if (it->usable > 0) take(StartOf(it->second));
  }
  for (auto it = raw_start; it != raw_.end(); ++it) {
    if (it->usable) take(it->utc);
  }
  if (last_usable && now - *last_usable > kGap && *last_usable <= to && now >= from) {
    gaps.push_back({*last_usable, now});
  }
  return gaps;
}

std::optional<double> History::FilteredNow() const {
  for (auto it = raw_.rbegin(); it != raw_.rend(); ++it) {
    if (it->filtered_ms) return it->filtered_ms;
  }
  for (auto it = seconds_.rbegin(); it != seconds_.rend(); ++it) {
    if (!std::isnan(it->filtered_last)) return it->filtered_last;
  }
  return std::nullopt;
}

std::optional<double> History::DriftMsPerHour() const {
  if (updates_.size() < 2) return std::nullopt;
  const HistoryUpdate& earlier = updates_[updates_.size() - 2];
  const HistoryUpdate& later = updates_.back();
  // The filter keeps at most this much: after it, it holds only fixes after the update.
  constexpr Duration kSettle = std::chrono::seconds{32};
  // Asked each second while the history is open, over what may be a day between the two:
  // only the ends are read.
  const auto ends = FirstAndLast(earlier.utc + kSettle, later.utc, [&](const HistorySample& s) {
    return s.usable > 0 && s.filtered_ms && s.utc < later.utc;
  });
  constexpr Duration kShortest = std::chrono::seconds{60};
  if (!ends || ends->second.utc - ends->first.utc < kShortest) return std::nullopt;
  const auto& [first, last] = *ends;
  const double hours =
      static_cast<double>((last.utc - first.utc).count()) / (3600.0 * kNanosPerSecond);
  return (*last.filtered_ms - *first.filtered_ms) / hours;
}

std::string HistoryCsv(const History& history, RealtimeInstant from, RealtimeInstant to) {
  std::string csv =
      "utc,tipo,offset_ms,min_ms,max_ms,filtrato_ms,usabili,non_usabili,chronyd,esito,motivo\n";
  const std::vector<HistorySample> samples = history.Samples(from, to);
  const std::vector<HistoryUpdate> updates = history.Updates(from, to);
  auto sample_row = [&](const HistorySample& s) {
    csv += UtcText(s.utc);
    csv += s.summary ? ",secondo," : ",misura,";
    if (s.usable > 0) {
      if (s.summary) {
        AppendNumber(csv, static_cast<float>(s.offset_ms));
        csv += ',';
        AppendNumber(csv, static_cast<float>(s.offset_min_ms));
        csv += ',';
        AppendNumber(csv, static_cast<float>(s.offset_max_ms));
      } else {
        AppendNumber(csv, s.offset_ms);
        csv += ',';
        AppendNumber(csv, s.offset_min_ms);
        csv += ',';
        AppendNumber(csv, s.offset_max_ms);
      }
    } else if (!s.summary) {
      // A measure without a usable fix keeps its offset, though nothing relies on it.
      AppendNumber(csv, s.offset_ms);
      csv += ",,";
    } else {
      csv += ",,";
    }
    csv += ',';
    if (s.filtered_ms) {
      if (s.summary) {
        AppendNumber(csv, static_cast<float>(*s.filtered_ms));
      } else {
        AppendNumber(csv, *s.filtered_ms);
      }
    }
    csv += ',' + std::to_string(s.usable) + ',' + std::to_string(s.unusable) + ',' +
           std::to_string(s.chronyd) + ",,\n";
  };
  auto update_row = [&](const HistoryUpdate& u) {
    csv += UtcText(u.utc) + ",aggiornamento,,,,,,,,";
    switch (u.kind) {
      case UpdateOutcome::Kind::kSet:
        csv += "impostato";
        break;
      case UpdateOutcome::Kind::kRefused:
        csv += u.DryRun() ? "prova" : "rifiutato";
        break;
      case UpdateOutcome::Kind::kFailed:
        csv += "non riuscito";
        break;
      case UpdateOutcome::Kind::kPending:
        csv += "in attesa";
        break;
    }
    csv += ',';
    if (u.reason) {
      std::string reason = UpdateReasonText(u.reason);
      std::replace(reason.begin(), reason.end(), ',', ';');
      csv += reason;
    }
    csv += '\n';
  };
  std::size_t next_update = 0;
  for (const HistorySample& s : samples) {
    while (next_update < updates.size() && updates[next_update].utc < s.utc) {
      update_row(updates[next_update++]);
    }
    sample_row(s);
  }
  while (next_update < updates.size()) update_row(updates[next_update++]);
  return csv;
}

}  // namespace gpsclock
