#pragma once
// Dates and times: a calendar in milliseconds since 1970, time zones, formatting.

namespace brivok {

class Chrono {
 public:
  // ==== calendar: object, date record, timestamps, unit arithmetic ====

  // ==== directive patterns, time-zone table, zone texts, formatting ====

  // ==== field accessors, parsing, durations (later) ====

 private:
  // ==== calendar members ====

  // ==== pattern and zone members ====
};

}  // namespace brivok
