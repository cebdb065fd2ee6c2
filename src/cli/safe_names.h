// Names of the folders and files the companion downloads into, made from
// text the site sends: safe on POSIX systems and on Windows alike, so that a
// folder copied from one to the other stays valid, and never a path outside
// the folder they are made in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora::cli {

// The longest folder name of a lesson, in bytes of UTF-8 (the id is never
// cut, so a longer id makes a longer name).
inline constexpr std::size_t maxFolderNameBytes = 150;

// `utf8` with '/', '\\', control characters (C0, DEL, C1), '<', '>', ':',
// '"', '|', '?', '*' and every byte that is not valid UTF-8 written as '_'.
std::string replaceUnsafeCharacters(std::string_view utf8);

// The folder of one lesson: "<topic> [<id>]", or "[<id>]" when the topic is
// empty. Both are made safe; leading and trailing spaces and dots of the
// topic are dropped; the topic is cut at a character boundary so that the
// name stays within maxFolderNameBytes; an id that had to be changed gets a
// short hash of the original ("[a_b-1f2e3d4c]"), so that two lessons never
// share a folder; a name Windows reserves for a device gets a leading '_'.
std::string lessonFolderName(std::string_view topicUtf8, std::string_view idUtf8);

// The file name at the end of a media address (after its last '/', without
// query or fragment), made safe; `fallback` when nothing usable is left.
std::string mediaFileName(std::string_view addressUtf8, std::string_view fallback);

// True when the part of `name` before its first dot (trailing spaces left
// out) is one of the device names Windows reserves (CON, PRN, AUX, NUL,
// COM1..COM9, LPT1..LPT9), in any letter case.
bool isReservedDeviceName(std::string_view name);

}  // namespace kelvora::cli
