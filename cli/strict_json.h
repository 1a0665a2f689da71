// One strict reading of a JSON text from outside (a summary, a collector's stored record).
#pragma once

#include <json/value.h>

#include <optional>
#include <string_view>

namespace trelvik::cli {

// The value of text read as RFC 8259 has it: no comments, no trailing text, no key twice;
// nullopt for anything else, nesting past the reader's depth limit included (which the reader
// throws rather than returns).
std::optional<Json::Value> ParseStrictJson(std::string_view text);

}  // namespace trelvik::cli
