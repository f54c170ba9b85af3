/*
 * SettingFile: the root-only setting files of the library (the disk link
 * keys, the device secrets).
 *
 * readProtected reads a whole file only when it is a regular file (not
 * reached through a symbolic link), owned by root or by the process's
 * effective user, grants no access to group or others, and holds at most
 * kMaxSize bytes. A missing file gives false silently; a refused one gives
 * false and logs its path with `label`, never its content.
 *
 * forEachLine walks "name = value" lines: blanks around both are trimmed,
 * empty lines and lines starting with '#' are skipped, a line without '='
 * has an empty value. The views point into the caller's text.
 */
#ifndef COSAPI_TRANSPORT_SETTINGFILE_H
#define COSAPI_TRANSPORT_SETTINGFILE_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace SettingFile {

inline constexpr size_t kMaxSize = 16384;

bool readProtected(const char* path, const char* label, std::string& text);

void forEachLine(std::string_view text,
                 const std::function<void(std::string_view name, std::string_view value, int lineNumber)>& visit);

/* Overwrites the string's bytes before it is released. */
void wipe(std::string& text);

}  // namespace SettingFile

#endif
