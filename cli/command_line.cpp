#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/batch_command.h"
#include "cli/check_command.h"
#include "cli/common.h"
#include "cli/console.h"
#include "cli/help_format.h"
#include "cli/listen_command.h"
#include "cli/merge_command.h"
#include "cli/options.h"
#include "cli/send_command.h"
#include "cli/version.h"
#include "platform/console.h"

namespace trelvik::cli {

namespace {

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

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

// For arguments the parser did not expect: "did you mean ...?" for the first unknown option
// (or, before any subcommand, the first unknown subcommand) close to a known one.
std::string ExtrasMessage(const CLI::App& app, const std::string& command,
                          const std::string& message) {
  const CLI::App& where = command.empty() ? app : *app.get_subcommand(command);
  for (const std::string& extra : where.remaining()) {
    if (extra.size() > 1 && extra[0] == '-') {
      const std::string typed = extra.substr(0, extra.find('='));
      const std::string close = ClosestName(typed, OptionNames(where));
      return "unknown option " + typed + (close.empty() ? "" : "; did you mean " + close + "?");
    }
    if (command.empty()) {
      const std::string close = ClosestName(extra, SubcommandNames(app));
      return "no subcommand " + extra + (close.empty() ? "" : "; did you mean " + close + "?");
    }
  }
  return message;
}

// Known before the parse, so that a usage error of a --json run is an object too; only batch,
// listen and merge have --json.
bool AsksForJson(const std::vector<std::string>& args) {
  if (args.empty() ||
      (args[0] != "batch" && args[0] != "listen" && args[0] != "merge" && args[0] != "check"))
    return false;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--json" || arg == "-J") return true;
  }
  return false;
}

// Everything the command line can ask for: the parser writes into it.
struct Commands {
  bool version = false;
  bool verbose = false;
  bool versionJson = false;
  SendArgs send;
  BatchArgs batch;
  ListenArgs listen;
  MergeArgs merge;
  CheckArgs check;
  std::string helpTopic;
  const CLI::App* sendCommand = nullptr;
  const CLI::App* batchCommand = nullptr;
  const CLI::App* listenCommand = nullptr;
  const CLI::App* mergeCommand = nullptr;
  const CLI::App* checkCommand = nullptr;
  const CLI::App* helpCommand = nullptr;
};

// The top level's options and every subcommand, each declared in its own file beside the code
// that runs it.
void Declare(CLI::App& app, Commands& commands) {
  CLI::Option* versionFlag =
      app.add_flag("-V,--version", commands.version, "Print the version and exit");
  app.add_flag("--verbose", commands.verbose,
               "With --version: also the commit and the zlib and window toolkit versions, on a "
               "second line")
      ->needs(versionFlag);
  app.add_flag("-J,--json", commands.versionJson, "With --version: all of it as one JSON object")
      ->needs(versionFlag);
  app.require_subcommand(0, 1);
  // An option given twice is named in one wording, flag or not, by OptionGivenTwice below;
  // the parser's own refusal ("At Most 1 required") would come first and read otherwise.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  commands.sendCommand = AddSendCommand(app, commands.send);
  commands.batchCommand = AddBatchCommand(app, commands.batch);
  commands.listenCommand = AddListenCommand(app, commands.listen);
  commands.mergeCommand = AddMergeCommand(app, commands.merge);
  commands.checkCommand = AddCheckCommand(app, commands.check);
  CLI::App* help = app.add_subcommand("help", "Show the help of trelvik or of a subcommand");
  help->add_option("subcommand", commands.helpTopic, "The subcommand to show the help of")
      ->type_name("SUBCOMMAND");
  commands.helpCommand = help;

  // Before the subcommands' own checks, which would judge one of the two values.
  app.parse_complete_callback([&app] {
    if (const std::string problem = OptionGivenTwice(app); !problem.empty()) UsageProblem(problem);
  });
}

// The parse; an exit code when it ends the run (a usage error, a help shown).
std::optional<int> Parse(CLI::App& app, const std::vector<std::string>& args, Io& io) {
  io.jsonErrors = AsksForJson(args);
  std::string flagCommand;
  if (const std::string problem = FlagGivenAValue(app, args, flagCommand); !problem.empty()) {
    return UsageError(flagCommand, problem, io);
  }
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
  } catch (const CLI::ExtrasError& error) {
    const std::string command = CommandName(app);
    return UsageError(command, ExtrasMessage(app, command, error.what()), io);
  } catch (const CLI::ParseError& error) {
    return UsageError(CommandName(app), error.what(), io);
  }
  return std::nullopt;
}

// `trelvik help [SUBCOMMAND]`.
int ShowHelp(CLI::App& app, const std::string& topic, Io& io) {
  if (topic.empty()) {
    // app.help() would show the help of the subcommand given, which is help itself.
    io.out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return kExitDone;
  }
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->get_name() == topic) {
      io.out << sub->help();
      return kExitDone;
    }
  }
  const std::string close = ClosestName(topic, SubcommandNames(app));
  return UsageError(
      "help", "no subcommand " + topic + (close.empty() ? "" : "; did you mean " + close + "?"),
      io);
}

int RunCommand(const std::vector<std::string>& args, Io& io) {
  Commands commands;
  CLI::App app(
      "Trelvik sends JSON text over UDP to a behaviour-analytics collector, and shows what "
      "arrives.",
      "trelvik");
  app.formatter(MakeHelpFormatter(HelpWidth(io.outColumns)));
  Declare(app, commands);
  if (const std::optional<int> ended = Parse(app, args, io)) return *ended;

  if (commands.version) {
    if (!app.get_subcommands().empty()) {
      return UsageError("", "--version goes alone, not with a subcommand", io);
    }
    io.out << VersionText(commands.verbose, commands.versionJson,
                          io.windowToolkit ? io.windowToolkit() : "");
    return kExitDone;
  }
  if (commands.helpCommand->parsed()) return ShowHelp(app, commands.helpTopic, io);
  if (commands.sendCommand->parsed()) return RunSend(commands.send, io);
  if (commands.batchCommand->parsed()) return RunBatch(commands.batch, io);
  if (commands.listenCommand->parsed()) return RunListen(commands.listen, io);
  if (commands.mergeCommand->parsed()) return RunMerge(commands.merge, io);
  if (commands.checkCommand->parsed()) return RunCheck(commands.check, io);
  return UsageError("", "give a subcommand: send, batch, listen, merge or check", io);
}

}  // namespace

int Run(const std::vector<std::string>& args, Io& io) {
  const int code = RunCommand(args, io);
  // A result that never reached standard output (a full disk, a closed pipe) is a failure
  // whatever the command made of it, and is said so even after a failure of its own (merge's
  // problems, a target that did not answer), which would otherwise look like the only one.
  io.out.flush();
  const bool stalled = io.outputStalled && io.outputStalled();
  if (!stalled && io.out.good()) return code;
  const bool named = !args.empty() && !args[0].empty() && args[0][0] != '-';
  io.err << (named ? "trelvik " + args[0] : std::string("trelvik"))
         << (stalled ? ": interrupted while standard output was blocked (nothing read it); the "
                       "rest of the output is lost\n"
                     : ": the result could not be written to standard output\n");
  io.err.flush();
  if (stalled) return kExitInterrupted;
  return code == kExitDone ? kExitFailed : code;
}

int Main(int argc, char** argv, std::function<std::string()> windowToolkit) {
  platform::UseBinaryInput();
  // Taken first: a closed descriptor 0 would otherwise go to the next file or socket opened.
  platform::File input = platform::File::StandardInput(nullptr);
  const std::atomic<int>* stop = &platform::InstallStopSignals();
  StandardOutputBuffer outputBuffer(stop);
  std::ostream output(&outputBuffer);
  Io io(output, std::cerr, std::cin);
  io.outColumns = platform::TerminalColumns(platform::StandardStream::kOutput);
  io.windowToolkit = std::move(windowToolkit);
  io.progress = platform::IsTerminal(platform::StandardStream::kError);
  if (io.progress) io.columns = platform::TerminalColumns(platform::StandardStream::kError);
  io.stop = stop;
  io.outputStalled = [&outputBuffer] { return outputBuffer.stalled(); };
  io.readInput = [&input, &io](char* buffer, std::size_t size, std::size_t& got) {
    return input.ReadSome(buffer, size, got, io.stop);
  };
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(args, io);
}

}  // namespace trelvik::cli
