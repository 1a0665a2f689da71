// Measures what each collector does with the texts Trelvik can send, with the collector's
// stock settings and with the ones in examples/collectors/, and prints the README's table
// (Markdown). Not a CTest test: run it after ./setup.sh --test, as
//   build/default/bin/collector_table
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "batch/behaviour_record.h"
#include "batch/record_text.h"
#include "collector.h"
#include "sender/compress.h"

namespace {

using trelvik::testing::Collector;
using trelvik::testing::CollectorKind;
using trelvik::testing::CollectorOutput;
using Clock = std::chrono::steady_clock;

// The label of the zlib row in Cases spells this number out as 5,000 and has to change with it.
constexpr int kStreams = 5000;

// The number of payloads chooses how Measure reports: several give counts of exact copies, a
// single one gives a description of what became of it.
struct Case {
  const char* name;
  std::vector<std::string> payloads;
};

// The head has 12 bytes and the closing quote and brace have 2, so a size of 10000 gets 9986
// letters between them. A size under 14 would wrap the unsigned subtraction.
std::string Padded(std::size_t size) {
  const std::string head = R"({"content":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// The zlib streams of batch records, one for each millisecond of the run's span: the records
// differ as a run's do, and so do the streams' last bytes (their checksum).
std::vector<std::string> Streams() {
  std::vector<std::string> streams;
  std::vector<unsigned char> out(1024);
  for (int i = 0; i < kStreams; ++i) {
    // The index is the millisecond of the run: 4999 gives minute 0, second 4, millisecond 999, and
    // the Unix time passed below goes up by 4.
    const trelvik::platform::LocalTime local{2026, 12, 25, 17, i / 60000, i / 1000 % 60, i % 1000};
    const std::string text =
        trelvik::RecordText(trelvik::BuildBehaviourRecordAt(local, 1798218000u + i / 1000));
    // The length is the room in the buffer on the way in and the size of the stream on the way
    // out, so it is set anew for each record. A record that fails to compress is skipped, which
    // can make the list shorter than kStreams.
    std::uint32_t length = static_cast<std::uint32_t>(out.size());
    if (trelvik::CompressData(reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<std::uint32_t>(text.size()), out.data(), &length) != 0)
      continue;
    streams.emplace_back(reinterpret_cast<const char*>(out.data()), length);
  }
  return streams;
}

// 65,507 bytes is the largest UDP payload over IPv4: 65,535 less 20 for the IP header and 8 for
// the UDP header.
std::vector<Case> Cases() {
  return {
      {"line breaks (a text typed over lines: CR LF)",
       {"{\r\n  \"aaa\": \"111\",\r\n  \"bbb\": \"222\"\r\n}"}},
      {"a text ending in LF", {"{\"aaa\":\"111\"}\n"}},
      {"long text, 10,000 bytes", {Padded(10000)}},
      {"long text, 65,507 bytes", {Padded(65507)}},
      {"zlib streams (5,000 batch records)", Streams()},
      {"empty text (0-byte datagram)", {std::string()}},
      {"non-UTF-8 bytes (GBK text in a string)", {"{\"user_name\":\"\xd5\xc5\xc8\xfd\"}"}},
  };
}

void Send(std::uint16_t port, const std::vector<std::string>& payloads) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Each payload is one datagram, and an empty string goes out as one of zero bytes. With 500
  // microseconds after each, 5,000 streams take at least 2.5 seconds.
  for (const std::string& payload : payloads) {
    ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A moderate pace, so that what the table shows is the collector's handling, not its speed.
    if (payloads.size() > 1) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ::close(fd);
}

std::string Number(std::size_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so that the positions still to come stay valid: 1234567 becomes 1234,567
  // and then 1,234,567. Three digits or fewer get no comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

// What became of one text.
std::string Describe(const std::string& sent, const std::string& kept) {
  // The order of these checks decides the answer: an exact copy first, then a kept start, escaped
  // line breaks, a kept end, and anything else as changed.
  if (kept == sent) return "kept";
  if (kept.size() < sent.size() && sent.compare(0, kept.size(), kept) == 0) {
    const std::string tail = sent.substr(kept.size());
    // The explicit length 2 keeps the zero byte in the set; without it the string would end before
    // that byte. A missing tail of only LF and zero bytes is not reported as a cut.
    if (tail.find_first_not_of(std::string("\n\0", 2)) == std::string::npos)
      return "trailing LF dropped";
    return "cut at " + Number(kept.size()) + " bytes";
  }
  // #015 and #012 are the octal codes of CR (13) and LF (10).
  if (kept.find("#015") != std::string::npos || kept.find("#012") != std::string::npos)
    return "CR LF written as #015#012";
  // Here the kept text is the end of what was sent, so the bytes missing are those at its start.
  if (kept.size() < sent.size() && sent.compare(sent.size() - kept.size(), kept.size(), kept) == 0)
    return "its start read as a syslog header, " + Number(kept.size()) + " bytes kept";
  return "changed (" + Number(kept.size()) + " of " + Number(sent.size()) + " bytes)";
}

// Totals since the collector started, not those of one case, so a case is judged by the difference
// between two of them.
struct Seen {
  std::size_t parsed = 0;
  std::size_t unparsed = 0;
  std::uint64_t received = 0;
  std::uint64_t passed = 0;
};

Seen Now(Collector& collector) {
  Seen seen;
  const CollectorOutput output = collector.Output();
  seen.parsed = output.parsed.size();
  seen.unparsed = output.unparsed.size();
  // Without readable counts both numbers stay 0, as before rsyslog's first report.
  if (const auto counts = collector.Counts()) {
    seen.received = counts->received;
    seen.passed = counts->passed;
  }
  return seen;
}

// Waits until the collector has written what it passed on and nothing has changed for a while.
Seen Settle(Collector& collector, const Seen& before, std::size_t sent) {
  const auto limit = Clock::now() + std::chrono::seconds(20);
  Seen last = Now(collector);
  auto quietSince = Clock::now();
  while (Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Seen now = Now(collector);
    // Any of the four numbers moving starts the quiet time again.
    const bool moved = now.parsed != last.parsed || now.unparsed != last.unparsed ||
                       now.received != last.received || now.passed != last.passed;
    last = now;
    if (moved) {
      quietSince = Clock::now();
      continue;
    }
    const bool written = now.parsed + now.unparsed >= now.passed;
    // Once all datagrams are counted and written, the wait ends without the quiet time. A datagram
    // the collector never counts leaves this false, and then 2.5 seconds without change end it, or
    // the 20-second limit.
    const bool all = now.received >= before.received + sent;
    // rsyslog's counters come once a second: wait past the next report.
    if (written && (all || Clock::now() - quietSince > std::chrono::milliseconds(2500))) break;
  }
  return last;
}

std::string Measure(Collector& collector, const Case& c) {
  // Lets late entries of the previous case arrive first, so that they fall into the baseline and
  // not into this case.
  const Seen before = Settle(collector, Now(collector), 0);
  const CollectorOutput old = collector.Output();
  const std::uint64_t drops = collector.KernelDrops();
  Send(collector.port(), c.payloads);
  const Seen after = Settle(collector, before, c.payloads.size());
  const CollectorOutput output = collector.Output();
  // The output holds the entries of all cases so far in file order, so those behind the old size
  // belong to this case.
  const std::vector<std::string> parsed(
      output.parsed.begin() + static_cast<long>(old.parsed.size()), output.parsed.end());
  const std::vector<std::string> unparsed(
      output.unparsed.begin() + static_cast<long>(old.unparsed.size()), output.unparsed.end());

  if (c.payloads.size() > 1) {
    // Counts how often each payload may still be matched. A text sent twice but kept three times
    // adds only 2 to exact, so duplicates cannot hide a loss.
    std::map<std::string, int> wanted;
    for (const std::string& payload : c.payloads) ++wanted[payload];
    std::size_t exact = 0;
    for (const auto* list : {&parsed, &unparsed}) {
      for (const std::string& kept : *list) {
        auto at = wanted.find(kept);
        if (at != wanted.end() && at->second > 0) {
          --at->second;
          ++exact;
        }
      }
    }
    std::string text = Number(exact) + " of " + Number(c.payloads.size()) + " kept exactly";
    const std::uint64_t dropped = collector.KernelDrops() - drops;
    if (dropped > 0) text += " (" + Number(dropped) + " dropped by the kernel)";
    // This counts all parsed entries of the case, including those that differ from what was sent.
    return text + ", " + Number(parsed.size()) + " parsed";
  }
  const std::string& sent = c.payloads.front();
  // With no entry written, the received counter still tells whether the collector read the
  // datagram at all.
  if (parsed.empty() && unparsed.empty()) {
    const bool counted = after.received > before.received;
    return std::string(counted ? "counted" : "not counted") + ", nothing written";
  }
  // A parsed entry is preferred if both lists have one, and only the first entry is described.
  const bool isParsed = !parsed.empty();
  return Describe(sent, isParsed ? parsed.front() : unparsed.front()) +
         (isParsed ? ", parsed" : ", not parsed");
}

}  // namespace

// One collector serves all cases of a column and is ended by its destructor before the next column
// starts. Any missing program or failed start ends the run with 1 before the table is printed.
int main() {
  const std::string missing = trelvik::testing::MissingCollectors();
  if (!missing.empty()) {
    std::fprintf(stderr, "collector_table: %s\n", missing.c_str());
    return 1;
  }
  const std::vector<Case> cases = Cases();
  struct Column {
    const char* title;
    CollectorKind kind;
    bool shipped;
  };
  const Column columns[] = {{"syslog-ng, stock", CollectorKind::kSyslogNg, false},
                            {"syslog-ng, shipped", CollectorKind::kSyslogNg, true},
                            {"rsyslog, stock", CollectorKind::kRsyslog, false},
                            {"rsyslog, shipped", CollectorKind::kRsyslog, true}};
  // One row per case; each column appends one cell to every row, so the cells follow the order of
  // columns.
  std::vector<std::vector<std::string>> cells(cases.size());
  for (const Column& column : columns) {
    Collector collector(column.kind, column.shipped ? trelvik::testing::ShippedConfig(column.kind)
                                                    : trelvik::testing::StockConfig(column.kind));
    if (!collector.problem().empty()) {
      std::fprintf(stderr, "collector_table: %s\n", collector.problem().c_str());
      return 1;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      cells[i].push_back(Measure(collector, cases[i]));
      // Progress goes to standard error, so standard output holds nothing but the table.
      std::fprintf(stderr, "%s: %s: %s\n", column.title, cases[i].name, cells[i].back().c_str());
    }
  }
  std::printf("| sent |");
  for (const Column& column : columns) std::printf(" %s |", column.title);
  // The separator row needs one cell for the case names and one for each column, five in all here.
  std::printf("\n|---|");
  for (std::size_t i = 0; i < std::size(columns); ++i) std::printf("---|");
  std::printf("\n");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::printf("| %s |", cases[i].name);
    for (const std::string& cell : cells[i]) std::printf(" %s |", cell.c_str());
    std::printf("\n");
  }
  return 0;
}
