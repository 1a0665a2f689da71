// A DIALOGEX template as the executable carries it, read from its resource bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trelvik::testing {

struct TemplateItem {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::int32_t id = 0;
  std::u16string className;  // the predefined classes by name: Button, Edit, Static, ...
  std::u16string text;       // "#128" for a resource ordinal
};

struct DialogTemplate {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::u16string caption;
  int pointSize = 0;
  int weight = 0;
  bool italic = false;
  int charset = 0;
  std::u16string typeface;
  LANGID language = 0;
  std::vector<TemplateItem> items;
};

// The template of dialog id in this executable; nothing if it is missing or not a DIALOGEX.
std::optional<DialogTemplate> LoadDialogTemplate(int id);

}  // namespace trelvik::testing
