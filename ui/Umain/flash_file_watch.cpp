#include "ui/Umain/flash_file_watch.h"

#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>

#include "images/hex_file_end.h"

namespace corvexia {

FlashFileWatch::FlashFileWatch(std::function<bool()> mayRead, std::function<void()> read, QObject* parent)
    : QObject(parent), mayRead_(std::move(mayRead)), read_(std::move(read)) {
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { settled(); });
    // Every write to the file restarts the wait, so it is looked at only once its writer
    // has paused. A change in the folder (a file renamed into place, or any other file
    // of a build) only starts it: a folder that never rests must not keep the file from
    // being looked at.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        if (!settle_.isActive()) settle_.start();
    });
}

void FlashFileWatch::Watch(const QString& path) {
    if (path != path_) {
        if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
        if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
        path_ = path;
    }
    readState_ = stateOf(path_);
    watchPaths();
}

std::optional<FlashFileWatch::FileState> FlashFileWatch::stateOf(const QString& path) {
    namespace fs = std::filesystem;
    const fs::path file = QFile::encodeName(path).toStdString();
    std::error_code error;
    FileState state;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    state.size = fs::file_size(file, error);
    if (error) return std::nullopt;
    state.writeTime = fs::last_write_time(file, error).time_since_epoch().count();
    if (error) return std::nullopt;
    return state;
}

void FlashFileWatch::watchPaths() {
    if (path_.isEmpty()) return;
    const QFileInfo file(path_);
    if (file.isFile() && !watcher_.files().contains(path_)) watcher_.addPath(path_);
    const QString folder = file.absolutePath();
    if (!watcher_.directories().contains(folder)) watcher_.addPath(folder);
}

void FlashFileWatch::settled() {
    watchPaths();
    const std::optional<FileState> now = stateOf(path_);
    // Gone (renamed away, a new one yet to come), or another file of the folder changed.
    if (!now || now == readState_) return;
    if (!mayRead_()) {
        settle_.start();
        return;
    }
    // A file cut short (truncated, or written up to some line) may still read without an
    // error and would replace the image with a part of it: only a whole file is read. Its
    // writer's next write brings the next look.
    if (!HexFileEndsWithEndRecord(QFile::encodeName(path_).toStdString())) return;
    read_();
}

}  // namespace corvexia
