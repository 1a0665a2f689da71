#include "app/qt/trelvik_icon.h"

#include <QString>

// The resources sit in a static library; nothing else would pull them in.
static void InitTrelvikResources() {
  Q_INIT_RESOURCE(trelvik);
}

namespace trelvik::app {

QIcon TrelvikIcon() {
  static const bool initialised = (InitTrelvikResources(), true);
  (void)initialised;
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/trelvik-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace trelvik::app
