/*
 * Sorts a payload into empty, JSON object or invalid, inflating it first when it starts like a
 * zlib stream. Judge leads the way: InflateZlib fills the verdict's text, then IsJsonObject checks
 * the encoding before the parser reads it. The JSON reader is set up once in the constructor and
 * shared by every later parse. PrintableLine stands apart and turns arbitrary bytes into one line
 * for display.
 */
#include "cli/payload.h"

#include <json/reader.h>
#include <zlib.h>

#include <exception>
#include <memory>
#include <sstream>

namespace trelvik::cli {

// Succeeds only if the stream is complete and nothing follows it. After a failure, out may hold
// what was inflated up to then, so the caller must not take it for the content.
bool InflateZlib(std::string_view stream, std::string& out, std::string& problem,
                 std::size_t limit) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    problem = "zlib could not start";
    return false;
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  char chunk[16384];
  int code = Z_OK;
  // inflate returns Z_OK as long as it makes progress. Once the input is used up before the
  // stream's end, the next call can do nothing and returns Z_BUF_ERROR, so a truncated stream ends
  // the loop.
  while (code == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    code = inflate(&z, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - z.avail_out;
    // Tested before the append, so out never grows past limit however far a small input expands.
    if (out.size() + produced > limit) {
      inflateEnd(&z);
      problem = "inflates to more than " + std::to_string(limit) + " bytes";
      return false;
    }
    out.append(chunk, produced);
  }
  const uInt leftOver = z.avail_in;
  const std::string message = z.msg != nullptr ? z.msg : "";
  inflateEnd(&z);
  if (code == Z_STREAM_END) {
    if (leftOver == 0) return true;
    problem = std::to_string(leftOver) + " bytes after the end of the stream";
  } else if (code == Z_BUF_ERROR) {
    problem = "truncated stream";
  } else {
    problem = message.empty() ? "zlib error " + std::to_string(code) : message;
  }
  return false;
}

bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    // The smallest code point that needs this many bytes. E0 80 AF decodes to 0x2F, far below
    // 0x800, and is refused as overlong.
    unsigned min = 0;
    unsigned codePoint = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, min = 0x80, codePoint = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, min = 0x800, codePoint = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, min = 0x10000, codePoint = lead & 0x07u;
    } else {
      // 80 to BF only continue a character, C0 and C1 could only start overlong forms of ASCII,
      // and F5 and above would lie past U+10FFFF.
      return false;
    }
    // Has to precede the loop, which reads up to length - 1 bytes ahead.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
      // 0x20AC.
      codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if (codePoint < min || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
      return false;
    i += length;
  }
  return true;
}

PayloadJudge::PayloadJudge() {
  Json::CharReaderBuilder builder;
  // Comes first because it would overwrite the two settings changed below.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  // The grammar allows a name twice; only the parser's strict mode refuses it.
  builder["rejectDupKeys"] = false;
  // Any value may stand at the top, not only an object or an array.
  builder["strictRoot"] = false;
  reader_.reset(builder.newCharReader());
}

PayloadJudge::~PayloadJudge() = default;

// Accepts any JSON value and does not check the encoding, unlike IsJsonObject. problem may be null
// and is written only on failure.
bool PayloadJudge::IsValidJson(std::string_view text, std::string* problem) {
  Json::Value value;
  std::string errors;
  bool ok = false;
  try {
    ok = reader_->parse(text.data(), text.data() + text.size(), &value, &errors);
  } catch (const std::exception& e) {
    // jsoncpp throws when nesting passes its stack limit.
    errors = e.what();
  }
  if (!ok && problem != nullptr) {
    // The first complaint, without the parser's line layout.
    std::istringstream lines(errors);
    std::string line;
    std::string first;
    while (std::getline(lines, line)) {
      const auto start = line.find_first_not_of(" *");
      if (start == std::string::npos) continue;
      if (!first.empty()) first += ' ';
      first += line.substr(start);
      if (first.find(':') != std::string::npos && first.size() > 20) break;
    }
    *problem = first.empty() ? "not JSON" : first;
  }
  return ok;
}

bool PayloadJudge::IsJsonObject(std::string_view text) {
  // The parser does not check the bytes inside strings, so this has to be done separately.
  if (!IsValidUtf8(text)) return false;
  Json::Value value;
  std::string errors;
  try {
    return reader_->parse(text.data(), text.data() + text.size(), &value, &errors) &&
           value.isObject();
  } catch (const std::exception&) {
    return false;
  }
}

std::string PrintableLine(std::string_view bytes) {
  // Decided for the whole text: C3 A9 alone is kept as a character, but with an FF after it all
  // three bytes are written as \xc3\xa9\xff.
  const bool utf8 = IsValidUtf8(bytes);
  std::string line;
  line.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      line += "\\n";
    } else if (byte == '\r') {
      line += "\\r";
    } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
      static const char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0x0F];
    } else {
      line += c;
    }
  }
  return line;
}

PayloadVerdict PayloadJudge::Judge(std::string_view payload) {
  PayloadVerdict verdict;
  std::string_view content = payload;
  if (StartsZlibStream(payload)) {
    verdict.zlib = true;
    verdict.inflated = InflateZlib(payload, verdict.text, verdict.problem);
    if (!verdict.inflated) {
      verdict.kind = PayloadVerdict::Kind::kInvalid;
      // Puts the original bytes in place of whatever was inflated before the failure.
      verdict.text.assign(payload);
      return verdict;
    }
    // A view into verdict.text, which must therefore stay unchanged while content is in use.
    content = verdict.text;
  } else {
    verdict.text.assign(payload);
  }
  // Also true of a zlib stream that inflates to nothing; zlib and inflated tell it from a payload
  // without bytes.
  if (content.empty()) {
    verdict.kind = PayloadVerdict::Kind::kEmpty;
  } else if (IsJsonObject(content)) {
    verdict.kind = PayloadVerdict::Kind::kJsonObject;
  } else {
    verdict.kind = PayloadVerdict::Kind::kInvalid;
  }
  return verdict;
}

}  // namespace trelvik::cli
