// What a later start hands to the running window, and how it goes between them: the same
// bytes on every system, whatever carries them (a local socket, a named pipe).
//
// A request is its length (4 bytes), then a magic number and the two texts, as QDataStream
// writes them; the running window answers a request it has taken with the one byte Taken.
#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace corvexia {

// What a later start hands over: the Flash file it was given (a full path) and the port
// it was told to use, either of them empty.
struct InstanceRequest {
    QString flashFile;
    QString portName;
    bool operator==(const InstanceRequest&) const = default;
};

namespace instance_frame {

constexpr quint32 Magic = 0x43565831;  // "CVX1"
// A request is two paths; anything longer is not one.
constexpr qint64 MaxBodyBytes = 64 * 1024;
constexpr char Taken = 'K';

// The name, without folder or suffix, under which the starts of key meet: the same for the
// same key, on every system and in every version.
QString meetingName(const QString& key);

QByteArray framed(const InstanceRequest& request);

// A whole request at the start of bytes, or none yet; broken is set when bytes can't begin
// one (it is set as soon as the length is in, for a request that would be too long).
std::optional<InstanceRequest> unframed(const QByteArray& bytes, bool& broken);

}  // namespace instance_frame

}  // namespace corvexia
