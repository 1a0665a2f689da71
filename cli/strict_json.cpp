#include "cli/strict_json.h"

#include <json/reader.h>

#include <memory>
#include <string>

namespace trelvik::cli {

std::optional<Json::Value> ParseStrictJson(std::string_view text) {
  // One reader a thread: making one costs more than reading a short record.
  static thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value value;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
      return std::nullopt;
    }
  } catch (const Json::Exception&) {
    return std::nullopt;
  }
  return value;
}

}  // namespace trelvik::cli
