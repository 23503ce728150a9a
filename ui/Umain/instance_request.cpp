#include "ui/Umain/instance_request.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>

namespace corvexia::instance_frame {

QString meetingName(const QString& key) {
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return "corvexia-" + QString::fromLatin1(hash.left(16));
}

QByteArray framed(const InstanceRequest& request) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << Magic << request.flashFile << request.portName;
    QByteArray frame;
    QDataStream frameOut(&frame, QIODevice::WriteOnly);
    frameOut << body;
    return frame;
}

std::optional<InstanceRequest> unframed(const QByteArray& bytes, bool& broken) {
    broken = false;
    if (bytes.size() < 4) return std::nullopt;
    QDataStream in(bytes);
    quint32 length = 0;
    in >> length;
    if (length > MaxBodyBytes) {
        broken = true;
        return std::nullopt;
    }
    if (bytes.size() < 4 + static_cast<qint64>(length)) return std::nullopt;
    QDataStream body(bytes.mid(4, length));
    quint32 magic = 0;
    InstanceRequest request;
    body >> magic >> request.flashFile >> request.portName;
    broken = body.status() != QDataStream::Ok || magic != Magic;
    if (broken) return std::nullopt;
    return request;
}

}  // namespace corvexia::instance_frame
