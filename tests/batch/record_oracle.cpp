/*
 * Reads a payload back with jsoncpp and recovers the clock reading and draw second behind it. A
 * strict parse feeds the session number reader, and the tracer then rebuilds a record for each
 * candidate second and compares bytes. No state is kept between calls, and a payload that does not
 * fit is answered with nullopt or false.
 */
#include "record_oracle.h"

#include <json/json.h>

#include <cstdio>
#include <memory>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"

namespace trelvik::testing {

std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view payload) {
  Json::CharReaderBuilder builder;
  // By default jsoncpp ignores text after the object and lets a repeated name overwrite the
  // earlier one, so both are refused here.
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  if (!reader->parse(payload.data(), payload.data() + payload.size(), &value, &errors) ||
      !value.isObject()) {
    return std::nullopt;
  }
  std::map<std::string, std::string> members;
  for (const auto& name : value.getMemberNames()) {
    if (!value[name].isString()) return std::nullopt;
    members[name] = value[name].asString();
  }
  return members;
}

bool IsRecordPayload(std::string_view payload) {
  const auto members = ParseStringObject(payload);
  if (!members || members->size() != std::size(kRecordNames)) return false;
  for (const char* name : kRecordNames) {
    if (members->count(name) == 0) return false;
  }
  return true;
}

std::optional<platform::LocalTime> SessionReading(std::string_view payload) {
  const auto members = ParseStringObject(payload);
  if (!members || members->count("session_no") == 0) return std::nullopt;
  platform::LocalTime t;
  char end = 0;
  // "MGUID%4d%02d%02d%02d%02d%02d%03d": the year is the rest once 13 digits are taken off.
  const std::string& session = members->at("session_no");
  // Under 22 bytes the year slice would be shorter than four characters, or its length would wrap
  // below zero.
  if (session.size() < 5 + 4 + 13 || session.compare(0, 5, "MGUID") != 0) return std::nullopt;
  const std::string year = session.substr(5, session.size() - 5 - 13);
  const std::string rest = session.substr(session.size() - 13);
  // The trailing %c must stay unmatched: an extra character raises the count and the payload is
  // refused.
  if (std::sscanf(year.c_str(), "%d%c", &t.year, &end) != 1 ||
      std::sscanf(rest.c_str(), "%2d%2d%2d%2d%2d%3d%c", &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &t.millisecond, &end) != 6) {
    return std::nullopt;
  }
  return t;
}

std::optional<RecordOrigin> TraceRecord(std::string_view payload, std::uint32_t near,
                                        std::uint32_t span) {
  const auto local = SessionReading(payload);
  if (!local) return std::nullopt;
  // Ending on inequality lets the range wrap: near 5 with span 10 starts at 4294967291, passes 0
  // and ends after 15.
  for (std::uint32_t s = near - span; s != near + span + 1; ++s) {
    if (RecordText(BuildBehaviourRecordAt(*local, s)) == payload) return RecordOrigin{*local, s};
  }
  return std::nullopt;
}

std::int64_t CivilSeconds(const platform::LocalTime& t) {
  // Days from 1970-01-01 in the proleptic Gregorian calendar.
  const int y = t.year - (t.month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  // Months count from March, which puts the leap day last: June has (153 * 3 + 2) / 5 = 92 days
  // before it, so 21 June is day 112.
  const int dayOfYear = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
  return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

}  // namespace trelvik::testing
