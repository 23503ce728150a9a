// Watches the Flash HEX file for a rebuild: a compiler or make writes it anew in place,
// writes a new file and renames it over the old one, or removes the whole build folder
// and makes it again. Once the file has stopped changing and ends with its end-of-file
// record, it is read again; one that stays cut short or bad for a while is read all the
// same, so that its error shows and the old image is no longer taken for the build. A
// change that comes while the file may not be read (its box cleared) is read as soon as it
// may.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace corvexia {

class FlashFileWatch final : public QObject {
public:
    // How long the file must stay unchanged before it is read.
    static constexpr int SettleMs = 300;
    // How long a file that is not whole must stay unchanged before it is read anyway: its
    // writer has stopped (a build that failed, a disk that filled up).
    static constexpr int GiveUpWaitingMs = 2000;

    // mayRead: whether a changed file may be read now; read: reads it, and calls Watch
    // again with the file it has read.
    FlashFileWatch(std::function<bool()> mayRead, std::function<void()> read, QObject* parent);

    // The file has just been read: look for changes from its present state on.
    void Watch(const QString& path);

private:
    // Size and time of the last write, nothing when there is no such file.
    struct FileState {
        std::uintmax_t size = 0;
        std::int64_t writeTime = 0;
        bool operator==(const FileState&) const = default;
    };
    static std::optional<FileState> stateOf(const QString& path);

    void settled();
    // The file, the nearest folder on its way up that exists and the one above that: the
    // file's own folder sees a new file renamed into place; a folder above it sees a
    // missing folder made again, after which the watch moves down to it. afresh: the file
    // and its folder are watched again even where they are watched already.
    void watchPaths(bool afresh);

    std::function<bool()> mayRead_;
    std::function<void()> read_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString path_;
    // The folder above the nearest one that exists, as last watched.
    QString above_;
    std::optional<FileState> readState_;
    // The state last seen unread, and how long the file has kept it.
    std::optional<FileState> seenState_;
    QElapsedTimer seenSince_;
};

}  // namespace corvexia
