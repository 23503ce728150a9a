// Opening the files the program reads (HEX files, the settings file) and the log it
// appends to: only regular files,
// and without waiting on anything, so that a FIFO or a device named in a file box or as
// the settings file can't hold up the program. One back end per system, chosen by the
// build.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace corvexia {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// True when a regular file (not a folder, a FIFO or a device) exists at path.
bool RegularFileExists(const std::string& path);

// The file opened for reading in binary mode, or null with the reason in error: it can't
// be opened, or it is not a regular file.
FilePointer OpenRegularFile(const std::string& path, std::string& error);

// The file opened to append to (made when there is none), without waiting on anything, or
// null with the reason in error: it can't be opened or made, or it is not a regular file
// (a FIFO, a device).
FilePointer OpenRegularFileToAppend(const std::string& path, std::string& error);

}  // namespace corvexia
