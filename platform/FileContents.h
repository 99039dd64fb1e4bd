#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Reads the whole file into contents. A missing file gives std::errc::no_such_file_or_directory.
std::error_code ReadFileContents(const std::string& path, std::string& contents);

// Replaces the file's contents so that a reader, or the file after a crash, sees either the old
// or the new contents in full: a temporary file beside it is written, flushed to disk and renamed
// over it. A new file gets mode 0600; an existing one keeps its mode, and one that we may not
// write is refused. A symbolic link is followed, so the file it names is replaced, not the link.
std::error_code ReplaceFileContents(const std::string& path, std::string_view contents);

}  // namespace platform
