// trelvik-window: the Qt window on its own. Users start it through trelvik with no argument.
#include <xcb/xcb.h>

#include <clocale>
#include <memory>
#include <string>

#include "app/display.h"
#include "app/qt/trelvik_app.h"

namespace {

// The command line beside this program (build tree) or where an install puts it.
std::string CommandLine() {
  return trelvik::app::CommandLineCommand({"trelvik", TRELVIK_COMMAND_INSTALLED});
}

// Whether the toolkit would go to the X server: it aborts when that server does not answer.
bool UsesX() {
  const std::string platform = trelvik::app::Setting("QT_QPA_PLATFORM");
  if (!platform.empty()) return platform.rfind("xcb", 0) == 0;
  return !trelvik::app::Setting("DISPLAY").empty();
}

// Connects to the X server as the toolkit will; returns why it failed, or nullptr. The
// connection stays open in held until the toolkit has its own: a server that resets when its
// last client leaves (Xvfb by default) would refuse the toolkit during that reset.
using XConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;
const char* ProbeX(XConnection& held) {
  held.reset(xcb_connect(nullptr, nullptr));
  const int error = xcb_connection_has_error(held.get());
  switch (error) {
    case 0:
      return nullptr;
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "that is not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the server has no such screen";
    default:
      return "no X server answers there or it refuses the connection";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!trelvik::app::DisplayAvailable()) return trelvik::app::ReportNoDisplay(CommandLine());
  XConnection probe(nullptr, &xcb_disconnect);
  if (UsesX()) {
    if (const char* reason = ProbeX(probe)) {
      return trelvik::app::ReportUnreachableDisplay("DISPLAY", trelvik::app::Setting("DISPLAY"),
                                                    reason, CommandLine());
    }
  }
  std::setlocale(LC_ALL, "");
  trelvik::app::CTrelvikApp theApp(argc, argv);
  probe.reset();
  theApp.InitInstance();
  return 0;
}
