// Reads a payload back with jsoncpp, as a collector would.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace trelvik::testing {

inline constexpr const char* kRecordNames[] = {
    "action",     "cli_ip",  "cli_location",     "cli_time",   "content",
    "offsettime", "program", "program_duration", "session_no", "user_name"};

// The members of a payload that is one JSON object of string members only; nullopt otherwise.
std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view payload);
// True when the payload is a record: exactly the ten names, all strings.
bool IsRecordPayload(std::string_view payload);

// A record payload traced back to what made it: the local reading its session_no carries and
// the calendar second its draws belong to.
struct RecordOrigin {
  platform::LocalTime local;
  std::uint32_t drawSecond = 0;
};

// The local reading a record payload's session_no carries; nullopt for any other payload.
std::optional<platform::LocalTime> SessionReading(std::string_view payload);

// The origin for which the builder writes exactly this payload, looking for the draw second
// within span seconds of near; nullopt when no second gives these bytes.
std::optional<RecordOrigin> TraceRecord(std::string_view payload, std::uint32_t near,
                                        std::uint32_t span = 10);

// The local reading's date and time counted as seconds from 1970-01-01 00:00:00 of the same
// calendar, so that the calendar second of a reading minus this is its zone's offset.
std::int64_t CivilSeconds(const platform::LocalTime& local);

}  // namespace trelvik::testing
