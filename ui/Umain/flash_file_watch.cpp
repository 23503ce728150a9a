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
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        watchPaths(false);
        settle_.start(SettleMs);
    });
    // A change in the folder above may be the file's folder renamed away and another made
    // in its place under the same name: that one is watched afresh.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        watchPaths(folder == above_);
        if (!settle_.isActive()) settle_.start(SettleMs);
    });
}

void FlashFileWatch::Watch(const QString& path) {
    path_ = path;
    readState_ = stateOf(path_);
    seenState_.reset();
    watchPaths(true);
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

void FlashFileWatch::watchPaths(bool afresh) {
    const QFileInfo file(path_);
    QStringList wanted;
    if (!path_.isEmpty() && file.isFile()) wanted << path_;
    const QString folder = path_.isEmpty() ? QString() : nearestExistingFolder(file.absolutePath());
    above_.clear();
    if (!folder.isEmpty()) {
        wanted << folder;
        // The folder above sees the nearest one renamed or removed, and made again.
        if (const QString above = QFileInfo(folder).absolutePath(); above != folder) above_ = above;
    }
    // A watch follows what its path named when it was made. Afresh, the file and its
    // folder are watched again under their names; the folder above (which may be a busy
    // one, such as the temporary folder) keeps its watch.
    QStringList watched = watcher_.files() + watcher_.directories();
    QStringList drop;
    for (const QString& path : watched)
        if ((afresh && path != above_) || (!wanted.contains(path) && path != above_)) drop << path;
    if (!drop.isEmpty()) watcher_.removePaths(drop);
    if (!above_.isEmpty()) wanted << above_;
    watched = watcher_.files() + watcher_.directories();
    QStringList add;
    for (const QString& path : wanted)
        if (!watched.contains(path)) add << path;
    if (!add.isEmpty()) watcher_.addPaths(add);
}

void FlashFileWatch::settled() {
    watchPaths(false);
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
