#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_command.h"
#include "cli/common.h"
#include "cli/console.h"
#include "cli/listen_command.h"
#include "cli/merge_command.h"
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
// listen and merge have --json.
bool AsksForJson(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "batch" && args[0] != "listen" && args[0] != "merge")) return false;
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
  // Each subcommand's options are declared in its own file, beside the code that runs it.
  SendArgs send;
  const CLI::App* sendCommand = AddSendCommand(app, send);
  BatchArgs batch;
  const CLI::App* batchCommand = AddBatchCommand(app, batch);
  ListenArgs listen;
  const CLI::App* listenCommand = AddListenCommand(app, listen);
  MergeArgs merge;
  const CLI::App* mergeCommand = AddMergeCommand(app, merge);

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

  if (sendCommand->parsed()) return RunSend(send, io);
  if (batchCommand->parsed()) return RunBatch(batch, io);
  if (listenCommand->parsed()) return RunListen(listen, io);
  if (mergeCommand->parsed()) return RunMerge(merge, io);
  return UsageError("", "give a subcommand: send, batch, listen or merge", io);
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
