// trelvik-window: the Qt window on its own. Users start it through trelvik with no argument.
#include <xcb/xcb.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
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
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') return std::strncmp(platform, "xcb", 3) == 0;
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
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
      const char* display = std::getenv("DISPLAY");
      return trelvik::app::ReportUnreachableDisplay("DISPLAY", display ? display : "", reason,
                                                    CommandLine());
    }
  }
  std::setlocale(LC_ALL, "");
  trelvik::app::CTrelvikApp theApp(argc, argv);
  probe.reset();
  theApp.InitInstance();
  return 0;
}
