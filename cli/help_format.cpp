#include "cli/help_format.h"

#include <algorithm>
#include <sstream>

namespace trelvik::cli {

namespace {

constexpr int kDefaultWidth = 80;
constexpr int kNarrowest = 40;
constexpr std::size_t kIndent = 2;
// Where option and subcommand descriptions start, when the terminal is wide enough.
constexpr std::size_t kDescriptionColumn = 26;

// Greedy word wrap of text into lines of at most width columns; the first line starts after
// first columns already used, the others after indent spaces. A word longer than a line stays
// whole.
std::string Wrap(const std::string& text, std::size_t width, std::size_t first,
                 std::size_t indent) {
  std::istringstream words(text);
  std::string out;
  std::string word;
  std::size_t column = first;
  bool lineEmpty = true;
  while (words >> word) {
    if (!lineEmpty && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out;
}

// An example command too long for the line, continued with " \" on lines indented further,
// broken only at blanks outside quotes so that it still pastes into a shell as it was.
std::string WrapCommand(const std::string& line, std::size_t width) {
  const std::size_t indent = line.find_first_not_of(' ');
  if (line.size() <= width || indent == std::string::npos) return line;
  const std::string continued(indent + 4, ' ');
  std::string out;
  std::string rest = line;
  while (rest.size() > width) {
    // The last blank outside quotes that leaves room for " \".
    std::size_t cut = std::string::npos;
    char quote = 0;
    for (std::size_t i = 0; i < rest.size() && i + 2 <= width; ++i) {
      const char c = rest[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == ' ' && i > rest.find_first_not_of(' ')) {
        cut = i;
      }
    }
    if (cut == std::string::npos) break;
    out += rest.substr(0, cut) + " \\\n";
    rest = continued + rest.substr(cut + 1);
  }
  return out + rest;
}

// Bare flags that take an optional "=VALUE" are declared as "--name{}".
bool TakesOptionalValue(const CLI::Option& option) {
  return option.get_name(false, true).find("{}") != std::string::npos;
}

std::string WithoutBraces(std::string name) {
  for (auto at = name.find("{}"); at != std::string::npos; at = name.find("{}")) {
    name.erase(at, 2);
  }
  return name;
}

// How another option is named in a sentence: its long name, or its value for a positional.
std::string SentenceName(const CLI::Option& option) {
  if (option.get_positional()) return option.get_type_name();
  if (!option.get_lnames().empty()) return "--" + option.get_lnames().front();
  return "-" + option.get_snames().front();
}

std::string JoinNames(const std::set<CLI::Option*>& options, const char* conjunction) {
  std::vector<std::string> names;
  for (const CLI::Option* option : options) names.push_back(SentenceName(*option));
  std::sort(names.begin(), names.end());
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? conjunction : ", ";
    text += names[i];
  }
  return text;
}

constexpr const char* kNumberSyntax =
    "Numbers: digits with at most one point, which a digit follows (2, 2.5, .5; no sign or "
    "exponent); counts and rates may end in k, M or G (1.5k is 1500); a whole number may have "
    "a point only before zeros (2.0).";

bool TakesNumbers(const std::string& command) {
  return command.empty() || command == "send" || command == "batch" || command == "listen" ||
         command == "merge";
}

// Each command's own exit cases; a usage error is found before anything is sent or received.
std::string ExitCases(const std::string& command) {
  const std::string usage = "2 usage error (found before anything is done)";
  if (command == "send") {
    return "Exit status: 0 sent, 1 failed (nothing sent, the target answered \"port "
           "unreachable\", or the stream not saved), " +
           usage + ", 130 when Ctrl+C stops send while it reads its text (nothing sent).";
  }
  if (command == "batch") {
    return "Exit status: 0 done, 1 failed (the workers could not send, the system refused every "
           "datagram, the target answered \"port unreachable\", or the summary or chart could "
           "not be written), " +
           usage +
           ", 130 when Ctrl+C stops batch while it reads --from-file or waits for --start-at "
           "(nothing sent) or while nothing reads its standard output, 130 (Ctrl+C) or 143 "
           "(SIGTERM) after the summary when a signal ends a run given --count or --duration "
           "before it got there.";
  }
  if (command == "listen") {
    return "Exit status: 0 done (after the duration, the count or Ctrl+C), 1 failed (the port "
           "cannot be bound, a receiver failed, or the summary or chart could not be written), " +
           usage + ", 130 when Ctrl+C stops listen while nothing reads its standard output.";
  }
  if (command == "merge") {
    return "Exit status: 0 all well, 1 a problem (a shard missing, twice or failed, counts that "
           "do not add up, an input that cannot be read, or the result not written), " +
           usage + ", 130 when Ctrl+C stops merge while it waits for an input (a pipe).";
  }
  if (command == "help") return "Exit status: 0, or 2 when there is no such subcommand.";
  return "Exit status: 0 done, 1 failed, " + usage +
         "; each subcommand's --help names its own cases.";
}

class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(int width) : width_(static_cast<std::size_t>(width)) {
    column_ = std::min(kDescriptionColumn, width_ / 3);
  }

  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    if (positional) {
      return option->get_type_name().empty() ? option->get_name() : option->get_type_name();
    }
    std::string name = WithoutBraces(CLI::Formatter::make_option_name(option, positional));
    if (TakesOptionalValue(*option)) {
      name += "[=" + (option->get_type_name().empty() ? "VALUE" : option->get_type_name()) + "]";
    }
    return name;
  }

  // Only the value's name beside the option; defaults and rules go into the description.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (TakesOptionalValue(*option)) return {};
    if (option->get_type_size() == 0 || option->get_type_name().empty()) return {};
    return " " + option->get_type_name();
  }

  std::string make_option_desc(const CLI::Option* option) const override {
    std::string text = option->get_description();
    if (option->get_type_size() != 0 && !option->get_default_str().empty()) {
      text += " (default " + option->get_default_str() + ")";
    }
    std::set<CLI::Option*> needs;
    for (CLI::Option* needed : option->get_needs()) {
      // "With --gzip: ..." says it already.
      if (text.find(SentenceName(*needed)) == std::string::npos) needs.insert(needed);
    }
    if (!needs.empty()) text += "; only with " + JoinNames(needs, " and ");
    if (!option->get_excludes().empty()) {
      text += "; not with " + JoinNames(option->get_excludes(), " or ");
    }
    return text;
  }

  std::string make_option(const CLI::Option* option, bool positional) const override {
    const std::string name =
        make_option_name(option, positional) + (positional ? "" : make_option_opts(option));
    return Row(name, make_option_desc(option));
  }

  std::string make_subcommand(const CLI::App* command) const override {
    return Row(command->get_display_name(true), command->get_description());
  }

  std::string make_description(const CLI::App* app) const override {
    const std::string text = app->get_description();
    return text.empty() ? std::string() : Wrap(text, width_, 0, 0) + "\n";
  }

  // "Usage: trelvik send ...", not "Usage: send ...".
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent() != nullptr && name == app->get_name()) {
      name = app->get_parent()->get_name() + ' ' + name;
    }
    std::string usage = CLI::Formatter::make_usage(app, name);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    return Wrap(usage, width_, 0, 7) + "\n";
  }

  // The subcommand's own notes (its example lines, indented, are never broken), then where to
  // read on.
  std::string make_footer(const CLI::App* app) const override {
    std::string out;
    std::istringstream lines(app->get_footer());
    std::string line;
    while (std::getline(lines, line)) {
      out += line.starts_with(' ') ? WrapCommand(line, width_)
             : line.empty()         ? line
                                    : Wrap(line, width_, 0, 0);
      out += '\n';
    }
    if (!out.empty()) out += '\n';
    const std::string name = app->get_parent() == nullptr ? std::string() : app->get_name();
    if (TakesNumbers(name)) out += Wrap(kNumberSyntax, width_, 0, 0) + "\n";
    out += Wrap(ExitCases(name), width_, 0, 0) + "\n";
    out += "Full manual: man trelvik\n";
    return out;
  }

 private:
  // Two columns: the name, then the description wrapped beside it (below it when the name
  // reaches into the description's column).
  std::string Row(const std::string& name, const std::string& description) const {
    std::string out(kIndent, ' ');
    out += name;
    if (description.empty()) return out + "\n";
    if (out.size() + 2 > column_) {
      out += '\n';
      out.append(column_, ' ');
    } else {
      out.append(column_ - out.size(), ' ');
    }
    return out + Wrap(description, width_, column_, column_) + "\n";
  }

  std::size_t width_;
  std::size_t column_;
};

// Edit distance where swapping two neighbours is one step ("tset" is one from "test").
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The letters of a name without its leading dashes.
std::string Stem(const std::string& name) {
  const auto start = name.find_first_not_of('-');
  return start == std::string::npos ? std::string() : name.substr(start);
}

}  // namespace

std::shared_ptr<CLI::Formatter> MakeHelpFormatter(int width) {
  return std::make_shared<HelpFormatter>(width);
}

int HelpWidth(int columns) {
  if (columns <= 0) return kDefaultWidth;
  return std::max(columns, kNarrowest);
}

std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates) {
  const std::string stem = Stem(typed);
  // One slip in a short name, two in a longer one; never most of the word.
  const std::size_t allowed = stem.size() >= 5 ? 2 : 1;
  std::string best;
  std::size_t bestDistance = allowed + 1;
  for (const std::string& candidate : candidates) {
    if (candidate == typed) continue;
    const std::size_t distance = Distance(stem, Stem(candidate));
    if (distance < bestDistance && distance < stem.size()) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + WithoutBraces(name));
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

}  // namespace trelvik::cli
