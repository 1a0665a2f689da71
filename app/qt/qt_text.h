// UTF-16 texts between the toolkit-free code and Qt.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace trelvik::app {

inline QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::u16string ToU16(const QString& text) {
  return text.toStdU16String();
}

}  // namespace trelvik::app
