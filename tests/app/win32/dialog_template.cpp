/*
 * Finds a dialog resource in the running module and decodes its packed bytes into a
 * DialogTemplate. LoadDialogTemplate wraps the resource in a Reader and takes the fields strictly
 * in stored order, since each read moves the cursor from which the next one starts. A read past
 * the end does not stop the decoding at once: it clears a flag that is not set again, and the
 * loader tests that flag in the item loop and before it returns. The language comes separately,
 * through a resource enumeration callback.
 */
#include "tests/app/win32/dialog_template.h"

#include <cstring>

namespace trelvik::testing {

namespace {

class Reader {
 public:
  Reader(const unsigned char* at, std::size_t size) : at_(at), end_(at + size) {}

  bool ok() const { return ok_; }
  // With too few bytes left this gives zero and leaves the cursor in place, so a caller can take
  // several fields and test ok() once afterwards.
  template <typename T>
  T Take() {
    T value{};
    if (static_cast<std::size_t>(end_ - at_) < sizeof(T)) {
      ok_ = false;
      return value;
    }
    // Copied rather than cast, because the field need not be aligned for T.
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::u16string Text() {
    std::u16string text;
    for (char16_t c = Take<char16_t>(); ok_ && c != 0; c = Take<char16_t>()) text.push_back(c);
    return text;
  }
  // A name, or an ordinal (0xFFFF then the number) as "#number".
  std::u16string NameOrOrdinal() {
    const auto first = Take<char16_t>();
    if (first == 0) return {};
    if (first == 0xFFFF) {
      std::u16string text = u"#";
      for (const char c : std::to_string(Take<std::uint16_t>())) {
        text.push_back(static_cast<char16_t>(c));
      }
      return text;
    }
    // The first unit is already consumed, so it is put back in front of the rest.
    return std::u16string(1, first) + Text();
  }
  // A control's class: the predefined ones by the name their ordinal stands for.
  std::u16string ClassName() {
    std::u16string name = NameOrOrdinal();
    if (name == u"#128") return u"Button";
    if (name == u"#129") return u"Edit";
    if (name == u"#130") return u"Static";
    return name;
  }
  // Counts from base, the start of the template: with 4 bytes, offset 70 moves on to 72.
  void AlignTo(std::size_t bytes, const unsigned char* base) {
    while (static_cast<std::size_t>(at_ - base) % bytes != 0 && at_ < end_) ++at_;
  }
  void Skip(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) ok_ = false;
    // Stopping at the end keeps end_ - at_ from going negative, on which the size checks rely.
    at_ += std::min<std::size_t>(bytes, static_cast<std::size_t>(end_ - at_));
  }

 private:
  const unsigned char* at_;
  const unsigned char* end_;
  bool ok_ = true;
};

struct Found {
  LANGID language = 0;
  bool any = false;
};

BOOL CALLBACK TakeLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR raw) {
  auto* found = reinterpret_cast<Found*>(raw);
  found->language = language;
  found->any = true;
  // Stops the enumeration at the first language found.
  return FALSE;
}

}  // namespace

std::optional<DialogTemplate> LoadDialogTemplate(int id) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), RT_DIALOG);
  if (resource == nullptr) return std::nullopt;
  const auto* base =
      static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
  if (base == nullptr) return std::nullopt;
  Reader in(base, SizeofResource(module, resource));

  DialogTemplate dialog;
  Found found;
  EnumResourceLanguagesW(module, RT_DIALOG, MAKEINTRESOURCEW(id), TakeLanguage,
                         reinterpret_cast<LONG_PTR>(&found));
  dialog.language = found.language;
  // An extended template starts with version 1 and the mark 0xFFFF.
  if (in.Take<std::uint16_t>() != 1 || in.Take<std::uint16_t>() != 0xFFFF) return std::nullopt;
  in.Take<std::uint32_t>();  // help id
  dialog.exStyle = in.Take<std::uint32_t>();
  dialog.style = in.Take<std::uint32_t>();
  const auto count = in.Take<std::uint16_t>();
  dialog.x = in.Take<std::int16_t>();
  dialog.y = in.Take<std::int16_t>();
  dialog.width = in.Take<std::int16_t>();
  dialog.height = in.Take<std::int16_t>();
  in.NameOrOrdinal();  // menu
  in.NameOrOrdinal();  // class
  dialog.caption = in.Text();
  if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
    dialog.pointSize = in.Take<std::uint16_t>();
    dialog.weight = in.Take<std::uint16_t>();
    dialog.italic = in.Take<std::uint8_t>() != 0;
    dialog.charset = in.Take<std::uint8_t>();
    dialog.typeface = in.Text();
  }
  for (int i = 0; i < count && in.ok(); ++i) {
    in.AlignTo(4, base);
    TemplateItem item;
    in.Take<std::uint32_t>();  // help id
    item.exStyle = in.Take<std::uint32_t>();
    item.style = in.Take<std::uint32_t>();
    item.x = in.Take<std::int16_t>();
    item.y = in.Take<std::int16_t>();
    item.width = in.Take<std::int16_t>();
    item.height = in.Take<std::int16_t>();
    item.id = in.Take<std::int32_t>();
    item.className = in.ClassName();
    item.text = in.NameOrOrdinal();
    // The length word is taken first, then that many bytes are passed over.
    in.Skip(in.Take<std::uint16_t>());  // creation data
    dialog.items.push_back(item);
  }
  if (!in.ok()) return std::nullopt;
  return dialog;
}

}  // namespace trelvik::testing
