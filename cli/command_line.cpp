#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>

#include "cli/console.h"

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
};

// The subcommand the parser was in when it stopped, for the prefix of a message.
std::string CommandName(const CLI::App& app) {
  for (const CLI::App* command : app.get_subcommands()) {
    if (command->parsed()) return command->get_name();
  }
  return {};
}

int UsageError(const CLI::App& app, const std::string& message, Io& io) {
  const std::string name = CommandName(app);
  const std::string prefix = name.empty() ? "trelvik" : "trelvik " + name;
  io.err << prefix << ": " << message << " (see " << prefix << " --help)\n";
  io.err.flush();
  return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, Io& io) {
  CLI::App app(
      "Trelvik sends JSON text over UDP to a behaviour-analytics collector, and shows "
      "what arrives.",
      "trelvik");
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_version_flag("--version", "Trelvik " TRELVIK_VERSION_TEXT, "Print the version and exit");
  app.require_subcommand(0, 1);

  std::vector<const char*> argv{"trelvik"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    io.out << app.help();
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::CallForVersion& version) {
    io.out << version.what() << '\n';
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    return UsageError(app, error.what(), io);
  }
  return UsageError(app, "give a subcommand", io);
}

int Main(int argc, char** argv) {
  UseBinaryStdin();
  Io io{std::cout, std::cerr, std::cin};
  io.progress = StderrIsTerminal();
  io.stop = &InstallStopSignals();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(args, io);
}

}  // namespace trelvik::cli
