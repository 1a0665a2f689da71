// Windows: the executable's own version block (GetFileVersionInfoW).
#include "platform/version_info.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace trelvik::platform {
namespace {

// Doubles the buffer from 512 characters until the path fits; empty when the call fails or 32768
// characters are still too few.
std::wstring ModulePath() {
  std::wstring path(512, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), size);
    if (length == 0) return {};
    // A cut-off path returns the full buffer size, while one that fits returns its length without
    // the terminator, so only a smaller value is a whole path.
    if (length < size) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// Stops at the terminator or after units characters, whichever comes first; one character outside
// printable ASCII empties the whole result.
std::string Narrow(const wchar_t* text, UINT units) {
  std::string result;
  for (UINT i = 0; i < units && text[i] != L'\0'; ++i) {
    // Version texts are digits and dots; anything else is not a version.
    if (text[i] > 0x7E || text[i] < 0x20) return {};
    result.push_back(static_cast<char>(text[i]));
  }
  return result;
}

}  // namespace

std::string ExecutableFileVersion() {
  const std::wstring path = ModulePath();
  if (path.empty()) return {};
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> block(size);
  // The pointers VerQueryValueW hands out below point into block, so it must live until the text
  // is copied.
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return {};

  // The string table named by the block's first translation entry.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  Translation* translations = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                     reinterpret_cast<void**>(&translations), &length) &&
      length >= sizeof(Translation)) {
    wchar_t key[64];
    // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904b0\FileVersion.
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\FileVersion",
                  translations[0].language, translations[0].codePage);
    wchar_t* text = nullptr;
    UINT units = 0;
    if (VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &units) && units > 0) {
      // A text that Narrow rejects yields an empty version; the fixed numbers are not tried then.
      return Narrow(text, units);
    }
  }

  // No string table: the numbers of the fixed-size info.
  VS_FIXEDFILEINFO* fixed = nullptr;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    return {};
  }
  char text[48];
  // Each half holds two 16-bit numbers, high word first: 0x00020001 and 0x00030004 print as
  // 2.1.3.4. The longest result, four times 65535, takes 24 bytes with its terminator.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)});
  return text;
}

}  // namespace trelvik::platform
