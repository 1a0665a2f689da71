#include "cli_harness.h"

#include <json/reader.h>

#include <chrono>
#include <memory>

namespace trelvik::testing {

Outcome RunCli(const std::vector<std::string>& args, const std::string& input, bool progress) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in(input);
  cli::Io io(out, err, in);
  io.progress = progress;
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

Listener::Listener(std::vector<std::string> extraArgs, bool progress) : io_(out_, err_, in_) {
  io_.progress = progress;
  io_.stop = &stop_;
  io_.listening = [this](std::uint16_t port) { bound_.set_value(port); };
  std::vector<std::string> args{"listen", "--port", "0"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::future<std::uint16_t> bound = bound_.get_future();
  thread_ = std::thread([this, args] {
    code_ = cli::Run(args, io_);
    // A listener that failed before binding still lets the constructor go on.
    if (code_ != cli::kExitDone) {
      try {
        bound_.set_value(0);
      } catch (const std::future_error&) {
      }
    }
    finished_.set_value();
  });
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
