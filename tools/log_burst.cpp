#include "tools/log_burst.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "nmea/sentence_text.h"

namespace gpsclock {
namespace {

bool IsTagChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A talker's tag: two characters and the three-letter kind; proprietary tags ("PUBX",
// "PSRFEPE") have no kind here.
std::string KindOf(std::string_view tag) {
  // "GPRMC" gives "RMC". The empty result matches no kind in TimeField, so such sentences neither
  // open a burst by time nor get rewritten.
  if (tag.size() != 5 || tag[0] == 'P') return {};
  return std::string(tag.substr(2));
}

// Where the next sentence in `line` starts at or after `from`: a "$" followed by a tag and
// a comma.
std::optional<std::size_t> SentenceStart(std::string_view line, std::size_t from = 0) {
  for (std::size_t at = line.find('$', from); at != std::string_view::npos;
       at = line.find('$', at + 1)) {
    std::size_t end = at + 1;
    while (end < line.size() && IsTagChar(line[end])) ++end;
    if (end - at - 1 >= 3 && end < line.size() && line[end] == ',') return at;
  }
  return std::nullopt;
}

// The sentences of a line, each from its start to the next one's, as the receive cycle cuts
// a sentence at its tag whatever came before it on the line.
std::vector<std::string_view> SentencesOf(std::string_view line) {
  std::vector<std::string_view> sentences;
  for (std::optional<std::size_t> start = SentenceStart(line); start;) {
    const std::optional<std::size_t> next = SentenceStart(line, *start + 1);
    sentences.push_back(line.substr(*start, next ? *next - *start : std::string_view::npos));
    start = next;
  }
  return sentences;
}

// Needs a sentence accepted by SentenceStart, which guarantees the "$" in front and a comma after
// the tag.
std::string_view TagOf(std::string_view sentence) {
  return sentence.substr(1, sentence.find(',') - 1);
}

// Which field carries the time for each kind (0 is the tag).
int TimeField(const std::string& kind) {
  if (kind == "RMC" || kind == "GGA" || kind == "GNS" || kind == "ZDA") return 1;
  if (kind == "GLL") return 5;
  return -1;
}

// The sentence's fields between "$" and "*" (or the end), split at commas.
std::vector<std::string> Fields(std::string_view body) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  // Yields one more field than there are commas, empty ones included, so even an empty body gives
  // a fields[0].
  while (true) {
    const std::size_t comma = body.find(',', at);
    fields.emplace_back(body.substr(at, comma == std::string_view::npos ? body.npos : comma - at));
    if (comma == std::string_view::npos) return fields;
    at = comma + 1;
  }
}

bool AllDigits(std::string_view text, std::size_t n) {
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
  }
  return true;
}

// The whole second of a time field "hhmmss[.ff]" as hhmmss, or nothing.
std::optional<int> WholeSecond(std::string_view field) {
  // Dropping the decimals keeps "120000.20" and "120000.40" in the same second. Six digits always
  // fit an int, and midnight comes out as 0, which is why -1 can stand for no time.
  if (!AllDigits(field, 6)) return std::nullopt;
  return std::stoi(std::string(field.substr(0, 6)));
}

std::optional<unsigned> HexByte(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 2)) {
    value <<= 4;
    if (IsDigit(c)) {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

std::string TwoDigits(int n) {
  char text[8];
  // The remainder also shortens tm_year, which counts from 1900: 124 becomes "24".
  std::snprintf(text, sizeof text, "%02d", n % 100);
  return text;
}

}  // namespace

std::vector<LogBurst> SplitIntoBursts(std::string_view log, const std::set<std::string>& only) {
  std::vector<LogBurst> bursts;
  int burst_second = -1;          // hhmmss of the burst's first sentence with a time, -1 before it
  std::set<std::string> untimed;  // tags in the burst whose time field was empty
  for (std::size_t at = 0; at < log.size();) {
    std::size_t end = log.find('\n', at);
    if (end == std::string_view::npos) end = log.size();
    std::string_view line = log.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    for (const std::string_view sentence : SentencesOf(line)) {
      const std::string tag(TagOf(sentence));
      const std::string kind = KindOf(tag);

      const int field = TimeField(kind);
      std::optional<int> second;
      if (field >= 0) {
        const std::vector<std::string> fields = Fields(sentence.substr(1, sentence.find('*') - 1));
        if (static_cast<std::size_t>(field) < fields.size()) second = WholeSecond(fields[field]);
      }
      bool opens = bursts.empty();
      if (second) {
        opens = opens || (burst_second >= 0 && burst_second != *second);
      } else if (field >= 0) {
        opens = opens || untimed.count(tag) != 0;
      }
      if (opens) {
        bursts.emplace_back();
        burst_second = -1;
        untimed.clear();
      }
      if (second && burst_second < 0) burst_second = *second;
      if (!second && field >= 0) untimed.insert(tag);
      if (only.empty() || only.count(kind) != 0) bursts.back().emplace_back(sentence);
    }
  }
  std::erase_if(bursts, [](const LogBurst& burst) { return burst.empty(); });
  return bursts;
}

std::string RewriteSentence(std::string_view sentence, std::time_t second) {
  // Text that does not start with "$", and below it any kind without a time field, comes back
  // unchanged.
  if (sentence.empty() || sentence[0] != '$') return std::string(sentence);
  const std::size_t star = sentence.find('*');
  const std::string_view body =
      sentence.substr(1, star == std::string_view::npos ? star : star - 1);
  std::vector<std::string> fields = Fields(body);
  const std::string kind = KindOf(fields[0]);
  const int time_field = TimeField(kind);
  if (time_field < 0) return std::string(sentence);

  std::tm utc{};
  ::gmtime_r(&second, &utc);
  // Replaces only the leading digits of a field that already has them, so an empty time or date
  // stays empty. At 13:05:09 "120000.50" becomes "130509.50".
  auto set_field = [&](std::size_t i, std::size_t digits, const std::string& value) {
    if (i < fields.size() && fields[i].size() >= digits && AllDigits(fields[i], digits)) {
      fields[i] = value + fields[i].substr(digits);  // the decimals stay
    }
  };
  set_field(static_cast<std::size_t>(time_field), 6,
            TwoDigits(utc.tm_hour) + TwoDigits(utc.tm_min) + TwoDigits(utc.tm_sec));
  if (kind == "RMC") {
    set_field(9, 6, TwoDigits(utc.tm_mday) + TwoDigits(utc.tm_mon + 1) + TwoDigits(utc.tm_year));
  } else if (kind == "ZDA") {
    set_field(2, 2, TwoDigits(utc.tm_mday));
    set_field(3, 2, TwoDigits(utc.tm_mon + 1));
    set_field(4, 4, std::to_string(1900 + utc.tm_year));
  }

  std::string new_body;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) new_body += ',';
    new_body += fields[i];
  }
  std::string out = "$" + new_body;
  if (star == std::string_view::npos) return out;
  const std::string_view tail = sentence.substr(star + 1);
  // When no two hex digits follow the "*", the rest is copied as it stood. Otherwise the XOR below
  // carries over any mismatch: if the old body sums to 4A but 4B was stated, a new body summing to
  // 52 is written with 53.
  const std::optional<unsigned> stated = HexByte(tail);
  if (!stated) return out + std::string(sentence.substr(star));
  // A checksum the log had wrong stays wrong by the same bits.
  const unsigned sum = BodyChecksum(new_body) ^ (BodyChecksum(body) ^ *stated);
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", sum);
  return out + "*" + hex + std::string(tail.substr(2));
}

// The line endings removed by the split are put back here, and all sentences of the burst get the
// same second.
std::string BurstText(const LogBurst& burst, std::time_t second) {
  std::string text;
  for (const std::string& sentence : burst) text += RewriteSentence(sentence, second) + "\r\n";
  return text;
}

// One bad entry voids the whole list: "RMC,GGA" gives two kinds, while "", "RMC," and "GPRMC" give
// an empty set. SplitIntoBursts takes an empty set to mean every sentence, so a caller has to
// check for it first.
std::set<std::string> ParseKinds(std::string_view list) {
  std::set<std::string> kinds;
  std::size_t at = 0;
  while (true) {
    const std::size_t comma = list.find(',', at);
    const std::string_view kind =
        list.substr(at, comma == std::string_view::npos ? comma : comma - at);
    if (kind.size() != 3) return {};
    for (char c : kind) {
      if (c < 'A' || c > 'Z') return {};
    }
    kinds.emplace(kind);
    if (comma == std::string_view::npos) return kinds;
    at = comma + 1;
  }
}

}  // namespace gpsclock
