#include "record_oracle.h"

#include <json/json.h>

#include <memory>

namespace trelvik::testing {

std::optional<std::map<std::string, std::string>> ParseStringObject(std::string_view payload) {
  Json::CharReaderBuilder builder;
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

}  // namespace trelvik::testing
