// The meeting point is a local socket (QLocalServer) in the user's runtime folder, which
// no other user may enter; where there is none, in the temporary folder under a name with
// the user's number, and each side makes sure that the other runs as this user.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "ui/Umain/single_instance.h"

namespace corvexia {

namespace {

constexpr int ConnectWaitMs = 1000;

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::getuid();
}

// The user's runtime folder when it is there and the user's own, else none.
std::optional<QString> runtimeFolder() {
    const QByteArray folder = qgetenv("XDG_RUNTIME_DIR");
    struct stat status {};
    if (folder.isEmpty() || ::stat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::getuid())
        return std::nullopt;
    return QFile::decodeName(folder);
}

}  // namespace

struct SingleInstance::Impl {
    QString point;
    QLocalServer server;
    std::function<void(const InstanceRequest&)> onRequest;

    void serve(QLocalSocket* socket);
};

void SingleInstance::Impl::serve(QLocalSocket* socket) {
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        return;
    }
    auto received = std::make_shared<QByteArray>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, received] {
        received->append(socket->readAll());
        bool broken = false;
        const std::optional<InstanceRequest> request = instance_frame::unframed(*received, broken);
        if (broken) {
            socket->abort();
            return;
        }
        if (!request) return;
        received->clear();
        // Answered first: taking the request may open a message box (a port that does not
        // open), and the later start must not wait for the operator.
        socket->write(&instance_frame::Taken, 1);
        socket->flush();
        QTimer::singleShot(0, &server, [this, request = *request] { onRequest(request); });
    });
}

SingleInstance::SingleInstance(const QString& key, QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {
    impl_->point = MeetingPoint(key);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::MeetingPoint(const QString& key) {
    const QString name = instance_frame::meetingName(key);
    if (const auto folder = runtimeFolder()) return *folder + "/" + name + ".socket";
    return QDir::tempPath() + "/" + name + "-" + QString::number(::getuid()) + ".socket";
}

bool SingleInstance::HandOverOrListen(const InstanceRequest& request,
                                      std::function<void(const InstanceRequest&)> onRequest) {
    // Two starts at once (two files opened together) decide one after the other.
    QLockFile decision(impl_->point + ".lock");
    decision.tryLock(2 * AnswerWaitMs);

    QLocalSocket socket;
    socket.connectToServer(impl_->point);
    if (socket.waitForConnected(ConnectWaitMs)) {
        // Another user's program under this user's name is not told anything, nor
        // replaced: this start has a window of its own.
        if (!peerIsThisUser(socket.socketDescriptor())) return false;
        socket.write(instance_frame::framed(request));
        if (!socket.waitForBytesWritten(AnswerWaitMs)) return false;
        while (socket.bytesAvailable() < 1)
            if (!socket.waitForReadyRead(AnswerWaitMs)) return false;
        char answer = 0;
        return socket.read(&answer, 1) == 1 && answer == instance_frame::Taken;
    }
    // Nobody answers: a socket left by a program that ended without removing it is
    // removed, and this one listens in its place.
    QLocalServer::removeServer(impl_->point);
    impl_->onRequest = std::move(onRequest);
    impl_->server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&impl_->server, &QLocalServer::newConnection, &impl_->server, [this] {
        while (QLocalSocket* next = impl_->server.nextPendingConnection()) impl_->serve(next);
    });
    impl_->server.listen(impl_->point);
    return false;
}

}  // namespace corvexia
