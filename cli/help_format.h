// How --help reads: wrapped to the terminal, rules between options in words, and a closing
// pointer to the manual; and the closest known name to a mistyped one.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace trelvik::cli {

// Help text wrapped to width columns (a terminal's width; 80 when out is no terminal).
std::shared_ptr<CLI::Formatter> MakeHelpFormatter(int width);

// The width help wraps to for out's terminal width (0: not a terminal).
int HelpWidth(int columns);

// The candidate closest to typed when it is near enough to be a slip (a letter left out, added,
// changed or two swapped), else empty.
std::string ClosestName(const std::string& typed, const std::vector<std::string>& candidates);

// Every name a command's options answer to: "-p", "--port", ...
std::vector<std::string> OptionNames(const CLI::App& command);

}  // namespace trelvik::cli
