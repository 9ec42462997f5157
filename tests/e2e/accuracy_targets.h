// The accuracy a window on NMEA alone must reach after an update: the margins of each back
// end, and what jitter adds when the smallest offset of 16 fixes is used.
#pragma once

namespace gpsclock::testing {

// The serial control stamps a fix when its bytes arrive; the direct back end back-dates
// from a 33 ms poll by the bytes that came after the RMC, to within a few milliseconds.
inline constexpr double kSerialMarginMs = 1.0;
inline constexpr double kDirectMarginMs = 5.0;
inline double MarginMs(bool direct) { return direct ? kDirectMarginMs : kSerialMarginMs; }

// The fixes whose smallest offset the window uses.
inline constexpr int kFilterFixes = 16;
// Jitter uniform on 0..J leaves the smallest of 16 fixes J/17 late on average; the mean
// over the seeds may exceed that by a fifth, and no single row by more than a quarter of J.
inline double MeanBoundMs(double jitter_ms, bool direct) {
  return jitter_ms / (kFilterFixes + 1) * 1.2 + MarginMs(direct);
}
inline double SingleBoundMs(double jitter_ms, bool direct) {
  return 0.25 * jitter_ms + MarginMs(direct);
}

}  // namespace gpsclock::testing
