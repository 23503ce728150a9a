// One window per user and settings file: a later start of the same program (a file
// manager opening a second HEX file with it) hands what it was given to the window that
// runs, which takes it, and ends. Two windows would fight over the port and both write the
// same settings file at their end.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "ui/Umain/instance_request.h"

namespace corvexia {

class SingleInstance final : public QObject {
public:
    // How long a later start waits for the running window to take its request.
    static constexpr int AnswerWaitMs = 5000;

    // key names what two starts share when they are the same program: the settings file
    // they would both write. The meeting point is this user's alone.
    explicit SingleInstance(const QString& key, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands request to the window of this user and key that runs, and tells whether it
    // took it; when none runs, this one becomes that window, and the requests of later
    // starts go to onRequest (on this object's thread, in its event loop). False as well
    // when the two can't meet (a meeting point held by another user's program): then this
    // start has a window of its own.
    bool HandOverOrListen(const InstanceRequest& request, std::function<void(const InstanceRequest&)> onRequest);

    // Where the starts of key meet: a socket path on Linux, a pipe name on Windows.
    static QString MeetingPoint(const QString& key);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvexia
