// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the program's writable data and read-only resources are found.

#include <filesystem>
#include <string>
#include <string_view>

namespace shelfwise {

// The data folder (created with its parents when missing) for an empty argument, else the folder
// joined with relative_path (UTF-8). Sub-folders named in relative_path are not created. A path
// that is absolute or climbs out with ".." throws std::invalid_argument, so a name taken from the
// user can never point outside the data folder. Failing to create the folder throws
// std::filesystem::filesystem_error. The folder is created owner-only (0700 on POSIX systems);
// the first call in a process for a folder also narrows whatever older versions left in it
// readable by others (folders to 0700, files to 0600), with one line in the debug log.
std::filesystem::path get_data_path(std::string_view relative_path = "");

// relative_path (UTF-8) joined to the resource folder: the packaged program's resources, or the
// working directory when it runs unpackaged.
std::filesystem::path get_resource_path(std::string_view relative_path = "");

// A library name as a file name may hold it: without \ / : * ? " < > | and control characters,
// which Windows refuses in file names. Two names that agree here would share one workbook file.
std::string file_name_part(std::string_view library_name);

} // namespace shelfwise
