// Watches the Flash HEX file for a rebuild: a compiler or make writes it anew in place or
// writes a new file and renames it over the old one. Once the file has stopped changing
// and ends with its end-of-file record, it is read again; a change that comes while the
// file may not be read (a transfer under way) is read as soon as it may.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

namespace corvexia {

class FlashFileWatch final : public QObject {
public:
    // How long the file must stay unchanged before it is read.
    static constexpr int SettleMs = 300;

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
    // The file and its folder: the folder sees a new file renamed into place, after which
    // the file itself is watched anew.
    void watchPaths();

    std::function<bool()> mayRead_;
    std::function<void()> read_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QString path_;
    std::optional<FileState> readState_;
};

}  // namespace corvexia
