// Output shared by the long-running subcommands: the live line, summaries, figures.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace trelvik::cli {

// One line on a terminal, redrawn in place; does nothing when disabled.
class StatusLine {
 public:
  StatusLine(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}
  ~StatusLine() { Finish(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void Show(const std::string& text);
  // Ends the line so that what follows starts on a fresh one.
  void Finish();

 private:
  std::ostream& out_;
  bool enabled_;
  std::size_t shown_ = 0;  // characters on the line now, so a shorter text can blank the rest
};

// 12.5 -> "12.5", 1234.0 -> "1234"; one decimal below 100.
std::string FormatRate(double perSecond);
// Seconds as h:mm:ss.
std::string FormatElapsed(double seconds);
// Bytes with a decimal unit: "512 B", "37.6 kB", "1.2 MB".
std::string FormatBytes(std::uint64_t bytes);

// One JSON object on one line, then a line feed.
void WriteJsonLine(std::ostream& out, const Json::Value& value);

}  // namespace trelvik::cli
