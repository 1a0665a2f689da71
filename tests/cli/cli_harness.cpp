/*
 * Runs the command line inside the test process, with string streams in place of its standard
 * streams, and hands back the exit code with both outputs. RunCli runs one command to its end. A
 * Listener instead runs one on its own thread, and its constructor waits for the bound port so
 * that a test can send at once. Stop and Join wait for that thread before they read its code and
 * streams. The text readers turn captured output into lines, JSON or CSV rows, and Catcher
 * receives raw datagrams on a port of its own.
 */
#include "cli_harness.h"

#include <json/reader.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <memory>
#include <random>

namespace trelvik::testing {

Outcome RunCli(const std::vector<std::string>& args, const std::string& input, bool progress,
               int columns) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(input);
  cli::Io io(out, err, in);
  io.progress = progress;
  io.columns = columns;
  Outcome outcome;
  outcome.code = cli::Run(args, io);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

Json::Value LastJsonLine(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  Json::Value value;
  if (lines.empty()) return value;
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  const std::string& last = lines.back();
  if (!reader->parse(last.data(), last.data() + last.size(), &value, &errors)) return {};
  return value;
}

// One pass with a single state, inside quotes or outside. The text a,"b""c" with a line feed gives
// one row of a and b"c, because a doubled quote inside quotes adds one quote and skips the second.
// Outside quotes a carriage return is dropped; inside them commas and line breaks are kept as
// text.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      field.clear();
      rows.push_back(row);
      row.clear();
      any = false;
    } else if (c != '\r') {
      field += c;
    }
  }
  // A last row without a line feed still counts; text that ends in a line feed adds no empty row.
  if (any) {
    row.push_back(field);
    rows.push_back(row);
  }
  return rows;
}

Catcher::Catcher(const std::string& address, int receiveBuffer) : address_(address) {
  const auto local = platform::ResolveHost(address, 0, platform::FamilyChoice::kAny);
  // Each early return leaves ok_ false and port_ 0, which is how a test learns that the socket is
  // of no use.
  if (!local) return;
  socket_ = platform::UdpSocket::Open(local->family);
  if (receiveBuffer > 0 && !socket_.SetReceiveBufferSize(receiveBuffer).ok()) return;
  if (!socket_.valid() || !socket_.Bind(*local).ok()) return;
  const auto bound = socket_.LocalAddress();
  if (!bound) return;
  port_ = platform::NetToHost16(bound->port);
  ok_ = true;
}

std::vector<Catcher::Caught> Catcher::Take(std::size_t count, int timeoutMs) {
  std::vector<Caught> caught;
  std::vector<char> buffer(platform::kMaxUdp6Payload + 1);
  while (caught.size() < count) {
    platform::ReceivedDatagram got;
    // The first timeout or error ends the wait, so the caller may get fewer than count.
    if (!socket_.Receive(buffer.data(), buffer.size(), timeoutMs, got).ok()) break;
    caught.push_back({std::string(buffer.data(), std::min(got.size, buffer.size())), got.from});
  }
  return caught;
}

TempFolder::TempFolder() {
  std::random_device seed;
  path_ = std::filesystem::temp_directory_path() / ("trelvik-cli-" + std::to_string(seed()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal, which would end the
  // process from a destructor.
  std::filesystem::remove_all(path_, ignored);
}

bool HasIpv6Loopback() {
  platform::SocketsSession session;
  const auto loopback = platform::ResolveHost("::1", 0, platform::FamilyChoice::kV6);
  return loopback && platform::IsLocalAddress(*loopback);
}

bool BindsToInterfacesNotAddresses() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

Listener::Listener(std::vector<std::string> extraArgs, bool progress) : io_(out_, err_, in_) {
  io_.progress = progress;
  io_.columns = kWide;
  io_.stop = &stop_;
  io_.listening = [this](std::uint16_t port) { bound_.set_value(port); };
  std::vector<std::string> args{"listen", "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::future<std::uint16_t> bound = bound_.get_future();
  thread_ = std::thread([this, args] {
    code_ = cli::Run(args, io_);
    // A listener that failed before binding still lets the constructor go on.
    if (code_ != cli::kExitDone) {
      // A run that fails after it has bound has already set the promise, and a second set_value
      // throws; the port set first stays.
      try {
        bound_.set_value(0);
      } catch (const std::future_error&) {
      }
    }
    finished_.set_value();
  });
  // If no port comes within the limit, port_ stays 0, the same sign as a failed bind.
  if (bound.wait_for(std::chrono::seconds(60)) == std::future_status::ready) port_ = bound.get();
}

Listener::~Listener() {
  Stop();
}

Outcome Listener::Stop() {
  stop_.store(1);
  return Join();
}

Outcome Listener::Join() {
  // A future can be taken from finished_ only once and a thread joined only once. The flag lets
  // the destructor call Stop after a test has done so, and a repeated call returns the same
  // outcome.
  if (!joined_) {
    // A listener whose datagrams never come (the send failed) is stopped rather than waited
    // for, so the test fails on its checks instead of timing out.
    if (finished_.get_future().wait_for(kJoinLimit) != std::future_status::ready) stop_.store(1);
    thread_.join();
    joined_ = true;
  }
  return {code_, out_.str(), err_.str()};
}

}  // namespace trelvik::testing
