#include "ui/Umain/flash_file_watch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <QFile>
#include <QFileInfo>

#include "images/hex_file_end.h"

namespace corvexia {

namespace {

// The folder itself when it exists, else the nearest one above it that does.
QString nearestExistingFolder(QString folder) {
    while (!QFileInfo(folder).isDir()) {
        const QString parent = QFileInfo(folder).absolutePath();
        if (parent == folder) return {};
        folder = parent;
    }
    return folder;
}

}  // namespace

FlashFileWatch::FlashFileWatch(std::function<bool()> mayRead, std::function<void()> read, QObject* parent)
    : QObject(parent), mayRead_(std::move(mayRead)), read_(std::move(read)) {
    settle_.setSingleShot(true);
    settle_.setInterval(SettleMs);
    connect(&settle_, &QTimer::timeout, this, [this] { settled(); });
    // Every write to the file restarts the wait, so it is looked at only once its writer
    // has paused. A change in a folder (a file renamed into place, a folder made again, or
    // any other file of a build) moves the watch at once but only starts the wait: a
    // folder that never rests must not keep the file from being looked at.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(SettleMs); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchPaths();
        if (!settle_.isActive()) settle_.start(SettleMs);
    });
}

void FlashFileWatch::Watch(const QString& path) {
    path_ = path;
    readState_ = stateOf(path_);
    seenState_.reset();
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
    // Each path is watched afresh: a watch follows what the path named when it was made,
    // which may since have been renamed away (the old build folder) while a new one has
    // taken its name.
    if (!watcher_.files().isEmpty()) watcher_.removePaths(watcher_.files());
    if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
    if (path_.isEmpty()) return;
    const QFileInfo file(path_);
    QStringList paths;
    if (file.isFile()) paths << path_;
    // The folder above sees the nearest one renamed or removed, and made again.
    const QString folder = nearestExistingFolder(file.absolutePath());
    if (!folder.isEmpty()) {
        paths << folder;
        const QString above = QFileInfo(folder).absolutePath();
        if (above != folder) paths << above;
    }
    watcher_.addPaths(paths);
}

void FlashFileWatch::settled() {
    watchPaths();
    const std::optional<FileState> now = stateOf(path_);
    // Gone (renamed away, a new one yet to come), or another file of the folder changed.
    if (!now || now == readState_) return;
    if (now != seenState_) {
        seenState_ = now;
        seenSince_.start();
    }
    if (!mayRead_()) {
        settle_.start(SettleMs);
        return;
    }
    // A file cut short (truncated, or written up to some line) may still read without an
    // error and would replace the image with a part of it: a file is read once it is
    // whole, or once its writer has plainly stopped, which reports it as a bad file.
    if (!HexFileEndsWithEndRecord(QFile::encodeName(path_).toStdString())) {
        const qint64 waited = seenSince_.elapsed();
        if (waited < GiveUpWaitingMs) {
            settle_.start(std::max<int>(1, static_cast<int>(GiveUpWaitingMs - waited)));
            return;
        }
    }
    read_();
}

}  // namespace corvexia
