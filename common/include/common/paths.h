#pragma once
// Path helpers, with "/" as the only separator.

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// True when the file opens for reading and writing (a read-only file counts as absent).
bool file_exists(std::string_view name);
// Deletes a file; errors (absent, access denied) are ignored.
void delete_file(std::string_view name);
// The name without its extension: "a.b/name" stays, "name.wav  " gives "name", ".wav" gives "".
std::string strip_extension(std::string_view name);
// Position (from 1) of the last "/"; 0 when there is none.
std::size_t last_separator(std::string_view path);
// Directory part: "/usr/bin/lotrun" gives "/usr/bin", "/lotrun" gives "/", "lotrun" gives "".
std::string dir_part(std::string_view path);
// Changes to the directory part when there is one (run-time error when it cannot
// be entered) and answers the name part.
std::string enter_dir_part(std::string_view path);
// The directory part of a path as enter_dir_part would enter it ("" for none).
std::string dir_to_enter(std::string_view path);
// Full path of a name: its directory entered (run-time error when it cannot be)
// and asked for again, so "..", "." and links are resolved; the current
// directory is the same afterwards.
std::string full_path(std::string_view name);
void upper_case(std::string& text);

}  // namespace common
