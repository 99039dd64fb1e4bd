#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Reads the whole of a regular file of at most maxSize bytes into contents. A missing file gives
// std::errc::no_such_file_or_directory. Anything that is not a regular file (a device, a FIFO, a
// socket, a directory) gives std::errc::not_supported, and a file larger than maxSize gives
// std::errc::file_too_large; neither is read at all, so a device that never ends or a huge file
// costs nothing. A symbolic link is followed.
std::error_code ReadFileContents(const std::string& path, std::string& contents,
                                 std::size_t maxSize);

// Replaces the file's contents so that a reader, or the file after a crash, sees either the old
// or the new contents in full: a temporary file beside it is written with mode 0600, flushed to
// disk and renamed over it, so the file ends up readable by its owner only whatever its mode was.
// A symbolic link at path is never followed: the link itself is replaced and its target is left
// as it is. A regular file that its mode forbids us to write is refused, and so is anything that
// is neither a regular file nor a link (std::errc::not_supported).
std::error_code ReplaceFileContents(const std::string& path, std::string_view contents);

// True when path itself is a symbolic link (whether or not its target exists).
bool IsSymbolicLink(const std::string& path);

// True when path is a regular file (not a link) that only its owner may read or write.
bool IsPrivateRegularFile(const std::string& path);

// Removes the file (or the link) at path; a missing one is no error.
std::error_code RemoveFile(const std::string& path);

}  // namespace platform
