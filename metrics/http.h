// The little of HTTP/1.x that a metrics endpoint needs: the head of one request read and checked,
// and the answer to it (GET and HEAD on /metrics; 404, 405 and 400 otherwise).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "metrics/exposition.h"

namespace trelvik::metrics {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: "/metrics?x=1"
  std::string accept;  // the Accept header's value (several joined with commas); empty: none
};

enum class HeadParse {
  kIncomplete,  // the blank line that ends the head has not come yet
  kComplete,
  kMalformed,
  kTooLarge,  // no end of the head within the limit
};

// Reads the head of the request that data begins with (the bytes received so far). A head
// longer than limit bytes is kTooLarge, whether or not it has ended.
HeadParse ParseRequestHead(std::string_view data, std::size_t limit, HttpRequest& out);

// The whole answer, head and body, for a status without a body of metrics ("400 Bad Request").
std::string StatusAnswer(int status);
// The answer to a parsed request; render gives the metrics in the format asked for.
std::string Answer(const HttpRequest& request,
                   const std::function<std::string(ExpositionFormat)>& render);

}  // namespace trelvik::metrics
