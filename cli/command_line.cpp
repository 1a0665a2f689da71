#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

#include "cli/batch_command.h"
#include "cli/common.h"
#include "cli/console.h"
#include "cli/listen_command.h"
#include "cli/send_command.h"
#include "platform/version_info.h"

namespace trelvik::cli {

namespace {

// Bare flags that take an optional "=VALUE" are declared as "--name{}"; show them as "--name".
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    for (auto at = name.find("{}"); at != std::string::npos; at = name.find("{}")) {
      name.erase(at, 2);
    }
    return name;
  }
  // "Usage: trelvik send ...", not "Usage: send ...".
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent() != nullptr && name == app->get_name()) {
      name = app->get_parent()->get_name() + ' ' + name;
    }
    return CLI::Formatter::make_usage(app, name);
  }
};

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal digits only: no sign, no hex, no exponent.
CLI::Validator WholeNumber(std::uint64_t min, std::uint64_t max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        if (!AllDigits(text)) return text + " is not a whole number (" + range + ")";
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max)
          return text + " is out of range (" + range + ")";
        return {};
      },
      "");
}

std::uint64_t ToWhole(const std::string& text) {
  std::uint64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Digits with at most one point; strtod alone would also take "inf", "nan", hex and blanks.
std::string PositiveProblem(const std::string& text, const char* unit) {
  bool digit = false;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return text + " is not a number of " + unit;
    }
  }
  if (!digit) return text + " is not a number of " + unit;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!(value > 0.0) || !std::isfinite(value)) return text + " must be above 0";
  return {};
}

CLI::Validator PositiveNumber(const char* unit) {
  return CLI::Validator([unit](std::string& text) { return PositiveProblem(text, unit); }, "");
}

// The decimal multiple of a k (or K), M or G at the end of a number: "10k" is 10000.
int SuffixPower(std::string& text) {
  if (text.size() < 2) return 0;
  int power = 0;
  switch (text.back()) {
    case 'k':
    case 'K':
      power = 3;
      break;
    case 'M':
      power = 6;
      break;
    case 'G':
      power = 9;
      break;
    default:
      return 0;
  }
  text.pop_back();
  return power;
}

// Rewrites the text to the number it means, so the conversion after the parse reads it as is.
CLI::Validator RateValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (text == "max") return {};
        std::string number = text;
        const int power = SuffixPower(number);
        const std::string problem = PositiveProblem(number, "datagrams per second");
        if (!problem.empty())
          return text + " is not a rate (a number above 0, with k, M or G), or max";
        char scaled[64];
        std::snprintf(scaled, sizeof scaled, "%.17g",
                      std::strtod(number.c_str(), nullptr) * std::pow(10.0, power));
        text = scaled;
        return {};
      },
      "");
}

// A whole count, with k, M or G allowed ("1.5k" is 1500; "1.5" and "1.2345k" are not whole).
CLI::Validator CountValue(std::uint64_t min) {
  return CLI::Validator(
      [min](std::string& text) -> std::string {
        const std::string problem =
            text + " is not a whole number (" + std::to_string(min) + " or more, with k, M or G)";
        std::string number = text;
        const int power = SuffixPower(number);
        const auto point = number.find('.');
        std::string whole = number.substr(0, point);
        std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
        while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
        if ((whole.empty() && fraction.empty()) || (!whole.empty() && !AllDigits(whole)) ||
            (!fraction.empty() && !AllDigits(fraction)) ||
            (point != std::string::npos && power == 0 && whole.empty())) {
          return problem;
        }
        if (static_cast<int>(fraction.size()) > power) return problem;
        // Shift the point right by power places; then it must be a whole number that fits.
        std::string digits = whole + fraction + std::string(power - fraction.size(), '0');
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) {
          return text + " is out of range (" + std::to_string(min) + " to " +
                 std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")";
        }
        if (value < min) return problem;
        text = std::to_string(value);
        return {};
      },
      "");
}

// Strings that the validators have already checked, and the typed arguments they become.
struct Texts {
  std::string port;
  std::string threads = "10";
  std::string workers;
  std::string interval = "5";
  std::string reportInterval;
  std::string source;
  std::string duration;
  std::string count;
  std::string rate;
  std::string text;
  std::string file;
  std::string receivers;
};

void AddPlot(CLI::App& command, std::string& path, const char* what) {
  command
      .add_option(
          "--plot", path,
          std::string("Also draw the rates per second (") + what + ") as an SVG chart in FILE")
      ->type_name("FILE.svg");
}

// The host, and -4 / -6 to choose the family it resolves to.
void AddHost(CLI::App& command, const char* flags, Endpoint& endpoint, const char* help) {
  command.add_option(flags, endpoint.host, help)->type_name("HOST")->default_str("127.0.0.1");
  CLI::Option* v4 = command.add_flag_callback(
      "-4", [&endpoint] { endpoint.family = platform::FamilyChoice::kV4; }, "IPv4 only");
  CLI::Option* v6 = command.add_flag_callback(
      "-6", [&endpoint] { endpoint.family = platform::FamilyChoice::kV6; },
      "IPv6 only (the default host is then ::1)");
  v4->excludes(v6);
}

CLI::Validator SourceValue() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        Source source;
        if (ParseSource(text, source)) return {};
        return text + " is not ADDR, ADDR:PORT or [IPV6]:PORT (port 0 to 65535)";
      },
      "");
}

void AddSource(CLI::App& command, Texts& texts, const char* help) {
  command.add_option("-B,--bind", texts.source, help)
      ->type_name("ADDR[:PORT]")
      ->check(SourceValue());
}

std::optional<Source> SourceOf(const std::string& text) {
  if (text.empty()) return std::nullopt;
  Source source;
  ParseSource(text, source);
  return source;
}

CLI::Option* AddJson(CLI::App& command, bool& json, const char* help) {
  return command.add_flag("-J,--json", json, help);
}

void AddPort(CLI::App& command, std::string& port, std::uint64_t lowest, const char* help) {
  port = "6789";
  command.add_option("-p,--port", port, help)
      ->type_name("PORT")
      ->check(WholeNumber(lowest, 65535))
      ->capture_default_str();
}

// --duration and --count; given both, the run ends at whichever comes first.
void AddLimits(CLI::App& command, Texts& texts, const char* countHelp) {
  command.add_option("-d,--duration", texts.duration, "Stop after this many seconds (above 0)")
      ->type_name("SECONDS")
      ->check(PositiveNumber("seconds"));
  command.add_option("-c,--count", texts.count, countHelp)
      ->type_name("N")
      ->transform(CountValue(1));
}

CLI::Option* AddReports(CLI::App& command, Texts& texts, CLI::Option* json, bool& csv) {
  CLI::Option* reports =
      command
          .add_option("--report-interval", texts.reportInterval,
                      "Every SECONDS, one report line on standard output (JSON with --json, CSV "
                      "with --csv), terminal or not")
          ->type_name("SECONDS")
          ->check(PositiveNumber("seconds"));
  command.add_flag("--csv", csv, "Reports and the summary as CSV, with a header line")
      ->excludes(json);
  return reports;
}

// The subcommand the parser was in when it stopped, for the prefix of a message.
std::string CommandName(const CLI::App& app) {
  for (const CLI::App* command : app.get_subcommands()) {
    if (command->parsed()) return command->get_name();
  }
  return {};
}

int UsageError(const std::string& command, const std::string& message, Io& io) {
  const std::string prefix = command.empty() ? "trelvik" : "trelvik " + command;
  return Fail(command, message + " (see " + prefix + " --help)", io, kExitUsage);
}

// Known before the parse, so that a usage error of a --json run is an object too; only batch
// and listen have --json.
bool AsksForJson(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "batch" && args[0] != "listen")) return false;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--json" || arg == "-J") return true;
  }
  return false;
}

int RunCommand(const std::vector<std::string>& args, Io& io) {
  CLI::App app(
      "Trelvik sends JSON text over UDP to a behaviour-analytics collector, and shows what "
      "arrives.",
      "trelvik");
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(34);
  app.formatter(formatter);
  app.set_version_flag(
      "--version",
      [] {
        // The executable's own version block where it has one (Windows), else the build's.
        const std::string version = platform::ExecutableFileVersion();
        return "Trelvik " + (version.empty() ? std::string(TRELVIK_VERSION_TEXT) : version);
      },
      "Print the version and exit");
  app.require_subcommand(0, 1);
  Texts texts;

  SendArgs send;
  CLI::App* sendCommand = app.add_subcommand("send", "Send one text as one UDP datagram");
  AddHost(*sendCommand, "-H,--host", send.target,
          "Where to: an IPv4 or IPv6 address or a host name");
  AddPort(*sendCommand, texts.port, 1, "UDP port to send to, 1 to 65535");
  AddSource(*sendCommand, texts, "Send from this local address (and port)");
  CLI::Option* gzip = sendCommand->add_flag("-z,--gzip", send.gzip,
                                            "Send the text as a zlib stream, checked first");
  sendCommand
      ->add_flag("--save{}", send.saveDirectory,
                 "With --gzip: also save the stream as a new GZIP<date><time>.mlog in the "
                 "current folder or, with --save=DIR, in DIR")
      ->needs(gzip)
      // A flag would take the last of several values; two folders are a mistake.
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  CLI::Option* text = sendCommand->add_option(
      "text", texts.text, "The text to send as it is, or - to read it from standard input");
  text->type_name("TEXT|-");
  CLI::Option* file =
      sendCommand->add_option("-f,--file", texts.file, "Send the bytes of this file")
          ->type_name("F");
  text->excludes(file);
  sendCommand->footer(
      "Examples:\n"
      "  trelvik send '{\"user_name\":\"u1\",\"action\":\"login\"}'\n"
      "  trelvik send --host collector.example --port 7000 --gzip --save=/tmp --file record.json\n"
      "  trelvik send -6 -p 7000 --bind '[::1]:40000' -f record.json\n"
      "  printf '{}' | trelvik send -");

  BatchArgs batch;
  CLI::App* batchCommand = app.add_subcommand(
      "batch", "Send synthetic behaviour records (or replay a file) from many threads");
  AddHost(*batchCommand, "-H,--host", batch.target,
          "Where to: an IPv4 or IPv6 address or a host name");
  AddPort(*batchCommand, texts.port, 1, "UDP port to send to, 1 to 65535");
  AddSource(*batchCommand, texts,
            "Send from this local address; with a port, worker 1 sends from PORT, worker 2 from "
            "PORT+1, ...");
  CLI::Option* workers =
      batchCommand
          ->add_option("-w,--workers", texts.workers, "Workers (threads) to start, 2 to 101")
          ->type_name("N")
          ->check(WholeNumber(2, 101));
  batchCommand
      ->add_option("--threads", texts.threads,
                   "The window's thread setting, 1 to 100: one more worker than this starts")
      ->type_name("N")
      ->check(WholeNumber(1, 100))
      ->capture_default_str()
      ->excludes(workers);
  CLI::Option* interval = batchCommand
                              ->add_option("--interval", texts.interval,
                                           "Pause of each worker after each datagram, 1 to 1000 ms")
                              ->type_name("MS")
                              ->check(WholeNumber(1, 1000))
                              ->capture_default_str();
  AddLimits(*batchCommand, texts, "Stop after exactly N datagrams in total (k, M, G: 10k)");
  CLI::Option* rate =
      batchCommand
          ->add_option("-r,--rate", texts.rate,
                       "Pace all workers together to R datagrams per second (k, M, G: 10k), or "
                       "send as fast as they can (max), instead of pausing")
          ->type_name("R|max")
          ->transform(RateValue());
  rate->excludes(interval);
  CLI::Option* fromFile =
      batchCommand
          ->add_option("-f,--from-file", texts.file,
                       "Replay this file (- for standard input): each line one datagram, spread "
                       "over the workers, in order")
          ->type_name("FILE|-");
  batchCommand->add_flag("--loop", batch.loop, "Replay the file again and again")->needs(fromFile);
  batchCommand
      ->add_flag("-z,--gzip", batch.gzip,
                 "Replay each line as a zlib stream, checked as the single send checks it")
      ->needs(fromFile);
  CLI::Option* batchJson =
      AddJson(*batchCommand, batch.json, "Reports and the summary as JSON, one object a line");
  AddReports(*batchCommand, texts, batchJson, batch.csv);
  AddPlot(*batchCommand, batch.plotPath, "sent and refused");
  batchCommand->footer(
      "Runs until the duration, the count, the end of the file, or Ctrl+C; then prints a "
      "summary.\n"
      "Examples:\n"
      "  trelvik batch --duration 10\n"
      "  trelvik batch -w 2 -r max -d 5 --json\n"
      "  trelvik batch -H 10.0.0.7 -w 100 -r 100k -c 1M --report-interval 1 --csv\n"
      "  trelvik batch -6 -f records.jsonl --loop -r 5k -c 50k");

  ListenArgs listen;
  CLI::App* listenCommand =
      app.add_subcommand("listen", "Receive datagrams, verify them and count what they hold");
  AddHost(*listenCommand, "-B,--bind", listen.local,
          "Local address to receive on, IPv4 or IPv6 (:: or 0.0.0.0: all)");
  AddPort(*listenCommand, texts.port, 0, "UDP port to receive on, 0 (any free port) to 65535");
  AddLimits(*listenCommand, texts, "Stop after N datagrams (k, M, G: 10k)");
  CLI::Option* print = listenCommand->add_flag(
      "--print", listen.print,
      "Write each payload as one line, a zlib stream inflated (on one receiving thread)");
  CLI::Option* listenJson =
      AddJson(*listenCommand, listen.json, "Reports and the summary as JSON, one object a line");
  // Payload lines and report lines would share standard output.
  AddReports(*listenCommand, texts, listenJson, listen.csv)->excludes(print);
  AddPlot(*listenCommand, listen.plotPath, "received and dropped");
  CLI::Option* receivers =
      listenCommand
          ->add_option("--receivers", texts.receivers,
                       "Receiving threads, 1 to " + std::to_string(kMaxReceivers) + " (default " +
                           std::to_string(DefaultReceivers()) + " here, from the number of cores)")
          ->type_name("N")
          ->check(WholeNumber(1, kMaxReceivers));
  receivers->excludes(print);
  listenCommand->footer(
      "Once a second on a terminal: count, rate, bytes, zlib streams (78 9C, inflated, Adler-32\n"
      "checked), JSON objects, empty and invalid datagrams, and the system's drop count.\n"
      "Examples:\n"
      "  trelvik listen\n"
      "  trelvik listen --port 7000 --print\n"
      "  trelvik listen -6 -B :: -d 10 --json --report-interval 1\n"
      "  trelvik listen --receivers 4 --plot listen.svg");

  io.jsonErrors = AsksForJson(args);
  std::vector<const char*> argv{"trelvik"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    const std::string name = CommandName(app);
    io.out << (name.empty() ? app.help() : app.get_subcommand(name)->help());
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    io.out << version.what() << '\n';
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    return UsageError(CommandName(app), error.what(), io);
  }

  if (sendCommand->parsed()) {
    send.target.port = static_cast<int>(ToWhole(texts.port));
    send.source = SourceOf(texts.source);
    send.save = sendCommand->count("--save") > 0;
    if (text->count() > 0) send.text = texts.text;
    if (file->count() > 0) send.file = texts.file;
    if (!send.text && !send.file) {
      return UsageError("send", "give the text to send, --file F, or - for standard input", io);
    }
    return RunSend(send, io);
  }
  if (batchCommand->parsed()) {
    batch.target.port = static_cast<int>(ToWhole(texts.port));
    batch.source = SourceOf(texts.source);
    batch.threads = static_cast<int>(ToWhole(workers->count() > 0 ? texts.workers : texts.threads));
    if (workers->count() > 0) --batch.threads;
    batch.intervalMs = static_cast<int>(ToWhole(texts.interval));
    if (!texts.duration.empty())
      batch.durationSeconds = std::strtod(texts.duration.c_str(), nullptr);
    if (!texts.count.empty()) batch.count = ToWhole(texts.count);
    if (!texts.reportInterval.empty())
      batch.reportSeconds = std::strtod(texts.reportInterval.c_str(), nullptr);
    if (fromFile->count() > 0) batch.fromFile = texts.file;
    if (texts.rate == "max") {
      batch.pacing = BatchArgs::Pacing::kMax;
    } else if (!texts.rate.empty()) {
      batch.pacing = BatchArgs::Pacing::kRate;
      batch.ratePerSecond = std::strtod(texts.rate.c_str(), nullptr);
    }
    return RunBatch(batch, io);
  }
  if (listenCommand->parsed()) {
    listen.local.port = static_cast<int>(ToWhole(texts.port));
    if (!texts.duration.empty()) {
      listen.durationSeconds = std::strtod(texts.duration.c_str(), nullptr);
    }
    if (!texts.count.empty()) listen.count = ToWhole(texts.count);
    if (!texts.reportInterval.empty())
      listen.reportSeconds = std::strtod(texts.reportInterval.c_str(), nullptr);
    if (!texts.receivers.empty()) listen.receivers = static_cast<int>(ToWhole(texts.receivers));
    return RunListen(listen, io);
  }
  return UsageError("", "give a subcommand: send, batch or listen", io);
}

}  // namespace

int Run(const std::vector<std::string>& args, Io& io) {
  const int code = RunCommand(args, io);
  // A result that never reached standard output (a full disk, a closed pipe) is a failure
  // whatever the command made of it; a command that failed has said so already.
  io.out.flush();
  if (io.out.good() || code != kExitDone) return code;
  const bool named = !args.empty() && !args[0].empty() && args[0][0] != '-';
  io.err << (named ? "trelvik " + args[0] : std::string("trelvik"))
         << ": the result could not be written to standard output\n";
  io.err.flush();
  return kExitFailed;
}

int Main(int argc, char** argv) {
  UseBinaryStdin();
  // Taken first: a closed descriptor 0 would otherwise go to the next file or socket opened.
  platform::File input = platform::File::StandardInput(nullptr);
  Io io(std::cout, std::cerr, std::cin);
  io.progress = StderrIsTerminal();
  if (io.progress) io.columns = StderrColumns();
  io.stop = &InstallStopSignals();
  io.readInput = [&input, &io](char* buffer, std::size_t size, std::size_t& got) {
    return input.Read(buffer, size, got, io.stop);
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(args, io);
}

}  // namespace trelvik::cli
