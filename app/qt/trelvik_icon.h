// The application icon, from the resource file.
#pragma once

#include <QIcon>

namespace trelvik::app {

// Every rendered size of the icon, so each place picks the nearest.
QIcon TrelvikIcon();

}  // namespace trelvik::app
