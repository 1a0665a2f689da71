#include "metrics/http.h"

#include <algorithm>
#include <cctype>

#include "metrics/text.h"

namespace trelvik::metrics {
namespace {

using detail::SameLetters;
using detail::TrimBlanks;

constexpr std::string_view kPath = "/metrics";

// RFC 9110 token characters: method and header names.
bool IsToken(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

bool IsVisible(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
  });
}

// The next line of the head, without its CR LF (a bare LF ends one too); false at the end of
// the data.
bool NextLine(std::string_view& data, std::string_view& line) {
  const std::size_t end = data.find('\n');
  if (end == std::string_view::npos) return false;
  line = data.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  data.remove_prefix(end + 1);
  return true;
}

bool ParseRequestLine(std::string_view line, HttpRequest& out) {
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (!IsToken(method) || !IsVisible(target)) return false;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return false;
  out.method = method;
  out.target = target;
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      break;
  }
  return "Error";
}

// Every answer closes the connection: a scrape is one request, and nothing is kept per client.
std::string Head(int status, std::string_view contentType, std::size_t length,
                 std::string_view extra = {}) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + ' ' + Reason(status) + "\r\n";
  head += "Content-Type: ";
  head += contentType;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head += extra;
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

HeadParse ParseRequestHead(std::string_view data, std::size_t limit, HttpRequest& out) {
  std::string_view rest = data.substr(0, std::min(data.size(), limit));
  std::string_view line;
  // Empty lines before the request line are allowed (RFC 9112 section 2.2).
  do {
    if (!NextLine(rest, line))
      return data.size() >= limit ? HeadParse::kTooLarge : HeadParse::kIncomplete;
  } while (line.empty());
  if (!ParseRequestLine(line, out)) return HeadParse::kMalformed;
  out.accept.clear();
  for (;;) {
    if (!NextLine(rest, line)) {
      return data.size() >= limit ? HeadParse::kTooLarge : HeadParse::kIncomplete;
    }
    if (line.empty()) return HeadParse::kComplete;
    const std::size_t colon = line.find(':');
    // No name, a name with blanks, or an old-style folded line.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return HeadParse::kMalformed;
    }
    if (SameLetters(line.substr(0, colon), "Accept")) {
      if (!out.accept.empty()) out.accept += ',';
      out.accept += TrimBlanks(line.substr(colon + 1));
    }
  }
}

std::string StatusAnswer(int status) {
  const std::string body = std::to_string(status) + ' ' + Reason(status) + '\n';
  return Head(status, "text/plain; charset=utf-8", body.size()) + body;
}

std::string Answer(const HttpRequest& request,
                   const std::function<std::string(ExpositionFormat)>& render) {
  const std::string_view target = request.target;
  if (target.substr(0, target.find('?')) != kPath) return StatusAnswer(404);
  const bool head = request.method == "HEAD";
  if (request.method != "GET" && !head) {
    const std::string body = "405 Method Not Allowed: GET or HEAD\n";
    return Head(405, "text/plain; charset=utf-8", body.size(), "Allow: GET, HEAD\r\n") + body;
  }
  const ExpositionFormat format = FormatFor(request.accept);
  const std::string body = render(format);
  std::string answer = Head(200, ContentType(format), body.size());
  if (!head) answer += body;
  return answer;
}

}  // namespace trelvik::metrics
