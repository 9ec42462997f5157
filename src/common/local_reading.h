// One reading of the local clock as calendar fields, the shape both the clock room and the
// locale formats use, so that the text of a date needs no clock.
#pragma once

namespace gpsclock {

// One reading of the local clock.
struct LocalReading {
  int year = 1970;  // full year
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  double timer = 0.0;  // seconds since local midnight, with fraction, from the same reading
  long utc_offset_seconds = 0;  // of the zone at that moment (tm_gmtoff)
};

}  // namespace gpsclock
