// Windows code pages: MultiByteToWideChar and WideCharToMultiByte, the thread's ANSI code page.
#include "platform/codeset.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

namespace trelvik::platform {
namespace {

// The ANSI code page of the calling thread's locale, which CP_THREAD_ACP stands for.
UINT ThreadAnsiCodePage() {
  DWORD codePage = 0;
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(WCHAR)) == 0 ||
      codePage == 0) {
    return GetACP();
  }
  return codePage;
}

// Upper case without the separators that code set names spell in several ways.
std::string Normalised(const std::string& name) {
  std::string key;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    key.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return key;
}

bool Digits(const std::string& text, std::size_t from, UINT& value) {
  if (from >= text.size() || text.size() - from > 5) return false;
  UINT v = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + static_cast<UINT>(text[i] - '0');
  }
  value = v;
  return true;
}

// A code set name as the rest of the program spells it (CP936, GBK, UTF-8, ...) to the Windows
// code page; 0 when the name is unknown or the code page is not installed.
UINT CodePageOf(const std::string& codeSet) {
  const std::string key = Normalised(codeSet);
  struct Alias {
    const char* name;
    UINT codePage;
  };
  static constexpr Alias kAliases[] = {
      {"UTF8", CP_UTF8},       {"GBK", 936},      {"GB2312", 936},   {"EUCCN", 936},
      {"GB18030", 54936},      {"BIG5", 950},     {"SHIFTJIS", 932}, {"SJIS", 932},
      {"ISO88591", 28591},     {"LATIN1", 28591}, {"ASCII", 20127},  {"USASCII", 20127},
      {"ANSIX3.41968", 20127},
  };
  UINT codePage = 0;
  const auto alias = std::find_if(std::begin(kAliases), std::end(kAliases),
                                  [&](const Alias& a) { return key == a.name; });
  if (alias != std::end(kAliases)) {
    codePage = alias->codePage;
  } else if (key.rfind("CP", 0) == 0 || key.rfind("MS", 0) == 0) {
    Digits(key, 2, codePage);
  } else if (key.rfind("WINDOWS", 0) == 0) {
    Digits(key, 7, codePage);
  }
  if (codePage == 0 || !IsValidCodePage(codePage)) return 0;
  return codePage;
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::string DefaultCharacter(UINT codePage) {
  CPINFO info{};
  if (GetCPInfo(codePage, &info) == 0 || info.DefaultChar[0] == 0) return "?";
  std::string character(1, static_cast<char>(info.DefaultChar[0]));
  if (info.DefaultChar[1] != 0) character.push_back(static_cast<char>(info.DefaultChar[1]));
  return character;
}

// Appends the conversion of text, with no flags and the code page's own default character.
bool AppendConverted(UINT codePage, std::u16string_view text, std::string& out) {
  if (text.empty()) return true;
  const auto* source = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(codePage, 0, source, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(needed));
  const int written =
      WideCharToMultiByte(codePage, 0, source, length, out.data() + at, needed, nullptr, nullptr);
  if (written <= 0) return false;
  out.resize(at + static_cast<std::size_t>(written));
  return true;
}

}  // namespace

std::string AnsiCodeSet() {
  const UINT codePage = ThreadAnsiCodePage();
  if (codePage == CP_UTF8) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

bool WideToCodeSet(std::u16string_view text, const std::string& codeSet, std::string& out) {
  const UINT codePage = CodePageOf(codeSet);
  if (codePage == 0) return false;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  // The calling thread's ANSI code page goes to the system by the name it has there.
  const UINT system = codePage == ThreadAnsiCodePage() ? CP_THREAD_ACP : codePage;

  // The system turns each unit of an unmappable surrogate pair into a default character and a
  // lone surrogate into U+FFFD for UTF-8; one character, one '?' here, whatever the code page.
  const std::string fallback = DefaultCharacter(codePage);
  std::string result;
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool high = IsHighSurrogate(text[i]);
    const bool pair = high && i + 1 < text.size() && IsLowSurrogate(text[i + 1]);
    const bool lone = !pair && (high || IsLowSurrogate(text[i]));
    if (!lone && !(pair && codePage != CP_UTF8)) {
      i += pair ? 2 : 1;
      continue;
    }
    if (!AppendConverted(system, text.substr(runStart, i - runStart), result)) return false;
    if (lone) {
      result += fallback;
      i += 1;
    } else {
      std::string character;
      if (!AppendConverted(system, text.substr(i, 2), character)) return false;
      result += character == fallback + fallback ? fallback : character;
      i += 2;
    }
    runStart = i;
  }
  if (!AppendConverted(system, text.substr(runStart), result)) return false;
  out = std::move(result);
  return true;
}

bool CodeSetToWide(std::string_view bytes, const std::string& codeSet, std::u16string& out) {
  UINT codePage = CodePageOf(codeSet);
  if (codePage == 0) return false;
  if (bytes.empty()) {
    out.clear();
    return true;
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  if (codePage == GetACP()) codePage = CP_ACP;
  const int length = static_cast<int>(bytes.size());
  // Invalid bytes fail the conversion; a few code pages refuse that flag and are read as they are.
  DWORD flags = MB_ERR_INVALID_CHARS;
  int needed = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  if (needed == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    needed = MultiByteToWideChar(codePage, flags, bytes.data(), length, nullptr, 0);
  }
  if (needed <= 0) return false;
  std::u16string result(static_cast<std::size_t>(needed), u'\0');
  const int written = MultiByteToWideChar(codePage, flags, bytes.data(), length,
                                          reinterpret_cast<wchar_t*>(result.data()), needed);
  if (written <= 0) return false;
  result.resize(static_cast<std::size_t>(written));
  out = std::move(result);
  return true;
}

}  // namespace trelvik::platform
