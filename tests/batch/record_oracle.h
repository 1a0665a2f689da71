// Reads a payload back with jsoncpp, as a collector would.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace trelvik::testing {

inline constexpr const char* kRecordNames[] = {
    "action",     "cli_ip",  "cli_location",     "cli_time",   "content",
    "offsettime", "program", "program_duration", "session_no", "user_name"};

// The members of a payload that is one JSON object of string members only; nullopt otherwise.
std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view payload);
// True when the payload is a record: exactly the ten names, all strings.
bool IsRecordPayload(std::string_view payload);

}  // namespace trelvik::testing
