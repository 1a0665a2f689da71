// trelvik-window: the Qt window on its own. Users start it through trelvik with no argument.
#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <clocale>
#include <memory>
#include <string>

#include "app/display.h"
#include "app/qt/trelvik_app.h"
#include "platform/local_socket.h"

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

// Whether the toolkit has nothing but a Wayland compositor to go to: no X display and no other
// platform asked for. It aborts when the compositor does not answer or its Wayland plugin is
// not installed (the X fallback has no display either).
bool OnlyWayland() {
  const std::string platform = trelvik::app::Setting("QT_QPA_PLATFORM");
  if (!platform.empty()) return platform == "wayland" || platform == "wayland-egl";
  return trelvik::app::Setting("DISPLAY").empty();
}

// The toolkit's Wayland platform plugin, where the toolkit looks for its plugins.
bool HasWaylandPlugin() {
  QStringList folders = QString::fromLocal8Bit(trelvik::app::Setting("QT_PLUGIN_PATH"))
                            .split(QLatin1Char(':'), Qt::SkipEmptyParts);
  folders << QLibraryInfo::path(QLibraryInfo::PluginsPath);
  for (const QString& folder : folders) {
    const QDir platforms(folder + QStringLiteral("/platforms"));
    if (!platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty()) return true;
  }
  return false;
}

// Why the toolkit could not use the Wayland display name, empty when it can: the
// compositor's socket is the name itself when absolute, else in XDG_RUNTIME_DIR.
std::string WaylandProblem(const std::string& name) {
  if (!HasWaylandPlugin()) return "the toolkit's Wayland plugin is not installed (qt6-wayland)";
  std::string path = name;
  if (name.front() != '/') {
    const std::string runtime = trelvik::app::Setting("XDG_RUNTIME_DIR");
    if (runtime.empty()) return "XDG_RUNTIME_DIR, where its socket would be, is unset";
    path = runtime + "/" + name;
  }
  const std::string reason = trelvik::platform::ProbeLocalSocket(path);
  return reason.empty() ? std::string() : "no compositor answers at " + path + ": " + reason;
}

}  // namespace

int main(int argc, char** argv) {
  if (!trelvik::app::DisplayAvailable()) return trelvik::app::ReportNoDisplay(CommandLine());
  if (OnlyWayland()) {
    std::string name = trelvik::app::Setting("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    const std::string problem = WaylandProblem(name);
    if (!problem.empty()) {
      return trelvik::app::ReportUnreachableDisplay("WAYLAND_DISPLAY", name, problem.c_str(),
                                                    CommandLine());
    }
  }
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
