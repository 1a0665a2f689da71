// Output shared by the long-running subcommands: the live line, summaries, figures.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/end_reason.h"

namespace trelvik::cli {

// Why a batch or listen run ended, as its summary names it ("duration", "count", ...): the
// load engine's list.
using StopReason = batch::EndReason;
using batch::Name;

// One line on a terminal, redrawn in place; does nothing when disabled. A text wider than the
// terminal loses its last fields (separated by two spaces), then its end, so it never wraps.
class StatusLine {
 public:
  StatusLine(std::ostream& out, bool enabled, int columns = 0)
      : out_(out), enabled_(enabled), columns_(columns) {}
  ~StatusLine() { Finish(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void Show(const std::string& text);
  // Ends the line so that what follows starts on a fresh one.
  void Finish();

 private:
  std::ostream& out_;
  bool enabled_;
  int columns_;            // 0: unknown, taken as 80
  std::size_t shown_ = 0;  // characters on the line now, so a shorter text can blank the rest
};

// 12.5 -> "12.5", 1234.0 -> "1234"; one decimal below 100.
std::string FormatRate(double perSecond);
// Seconds as h:mm:ss.
std::string FormatElapsed(double seconds);
// Seconds with two decimals: "12.50".
std::string FormatSeconds(double seconds);
// A share as a percentage of four significant digits: 0.001 -> "0.1%", 0.35671 -> "35.67%".
std::string FormatPercent(double fraction);
// An interval of a run: "1.0-2.0 s".
std::string FormatSpan(double from, double to);
// Bytes with a decimal unit: "512 B", "37.6 kB", "1.2 MB".
std::string FormatBytes(std::uint64_t bytes);

// The text cut to fit columns - 1 characters (the last column would wrap on some terminals):
// whole fields from the end first, then characters.
std::string FitToWidth(const std::string& text, int columns);

// A steady-clock span in seconds.
double Seconds(std::chrono::steady_clock::duration span);
// count / seconds, 0 over no time.
double PerSecond(std::uint64_t count, double seconds);

// One JSON value on one line, then a line feed; every JSON line the tool prints goes through
// here. The line is UTF-8 whatever the strings hold: a byte of a string that is not part of
// valid UTF-8 (a file name, a host or an option's text as given) is written as the escape
// \udcXX, XX its value (80 to ff), which no valid text holds, so that the bytes can be told
// back (BytesOfJsonString; Python's json with the "surrogateescape" error handler).
void WriteJsonLine(std::ostream& out, const Json::Value& value);
// A string read from such a line by jsoncpp (which makes U+DCXX its three UTF-8 bytes) as the
// bytes it stood for.
std::string BytesOfJsonString(const std::string& read);
// A count that may be unknown: null when it is.
Json::Value OptionalCount(const std::optional<std::uint64_t>& value);
// What an unknown-or-known count grew by since before (unknown before counts as 0).
Json::Value OptionalCountSince(const std::optional<std::uint64_t>& now,
                               const std::optional<std::uint64_t>& before);

// The interval reports and the summary of a run, one record a line on standard output: JSON
// objects, CSV rows under a header of every column, or for people a text line per interval.
class RecordWriter {
 public:
  enum class Format { kText, kJson, kCsv };
  // From the --json and --csv flags (which exclude each other).
  static Format FormatFor(bool json, bool csv) {
    return json ? Format::kJson : csv ? Format::kCsv : Format::kText;
  }
  // columns: every key any record of the run has, in the order CSV shows them
  // (figures::Columns).
  RecordWriter(std::ostream& out, Format format, std::vector<std::string> columns)
      : out_(out), format_(format), columns_(std::move(columns)) {}

  [[nodiscard]] Format format() const { return format_; }
  // JSON and CSV (each value in its CSV form, figures::CsvForm); a key the record lacks is an
  // empty CSV field.
  void Write(const Json::Value& record);

 private:
  std::ostream& out_;
  Format format_;
  std::vector<std::string> columns_;
  bool headerWritten_ = false;
};

}  // namespace trelvik::cli
