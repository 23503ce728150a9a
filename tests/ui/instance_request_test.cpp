// The bytes between a later start and the running window: what one frames the other
// takes whole, a request that is still arriving waits, and bytes that can't be a request
// are told as broken (the reader drops the peer) as soon as that shows.
#include "ui/Umain/instance_request.h"

#include <QDataStream>
#include <QIODevice>

#include <gtest/gtest.h>

namespace corvexia {
namespace {

using instance_frame::framed;
using instance_frame::unframed;

// A frame of the wire's shape with the given length field and body.
QByteArray frame(quint32 length, const QByteArray& body) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << length;
    return bytes + body;
}

// A body as a peer of this program writes it, with any magic number.
QByteArray body(quint32 magic, const QString& flashFile, const QString& portName) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << magic << flashFile << portName;
    return bytes;
}

TEST(InstanceRequestTest, AFramedRequestIsTakenWholeAndEveryShorterPartWaits) {
    const InstanceRequest requests[] = {
        {"/home/op/fw/build/main.hex", "/tmp/corvexia-port"},
        {"C:\\Users\\Opérateur\\ファーム\\main.ihex", "COM12"},
        {"", "usb:0403:6001:A50285BI"},
        {"/srv/main.hex", ""},
        {"", ""},
    };
    for (const InstanceRequest& request : requests) {
        SCOPED_TRACE(request.flashFile.toStdString() + " | " + request.portName.toStdString());
        const QByteArray bytes = framed(request);
        bool broken = true;
        EXPECT_EQ(unframed(bytes, broken), request);
        EXPECT_FALSE(broken);
        for (qsizetype size = 0; size < bytes.size(); ++size) {
            EXPECT_EQ(unframed(bytes.left(size), broken), std::nullopt) << size << " bytes";
            EXPECT_FALSE(broken) << size << " bytes";
        }
        // What follows a request is not its business.
        EXPECT_EQ(unframed(bytes + framed({"/other.hex", ""}), broken), request);
    }
}

TEST(InstanceRequestTest, BytesThatCanNotBeARequestAreBroken) {
    const QByteArray good = body(instance_frame::Magic, "/a.hex", "COM3");
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"a length beyond the limit, told before the body comes",
         frame(instance_frame::MaxBodyBytes + 1, QByteArray(16, 'x'))},
        {"the length of a null byte array", frame(0xFFFFFFFF, {})},
        {"another magic number", frame(good.size(), body(0x43565832, "/a.hex", "COM3"))},
        {"a body too short for its texts", frame(good.size() - 2, good.left(good.size() - 2))},
        {"an empty body", frame(0, {})},
        {"text where the magic number goes", frame(8, "GET / HT")},
    };
    for (const auto& c : cases) {
        bool broken = false;
        EXPECT_EQ(unframed(c.bytes, broken), std::nullopt) << c.what;
        EXPECT_TRUE(broken) << c.what;
    }
    // The longest body that is allowed at all is waited for, not refused.
    bool broken = true;
    EXPECT_EQ(unframed(frame(instance_frame::MaxBodyBytes, good), broken), std::nullopt);
    EXPECT_FALSE(broken);
}

// Two starts of one key meet under one name; a window of another settings file is
// another name. The name is that of earlier versions, whose window a later start may meet:
// the first 16 hexadecimal digits of the key's SHA-256.
TEST(InstanceRequestTest, TheMeetingNameIsTheKeysHash) {
    EXPECT_EQ(instance_frame::meetingName("/opt/corvexia/corvexia.INI"), "corvexia-ab2e0efc7fce3352");
    // A file name's bytes on Linux are its UTF-8.
    EXPECT_EQ(instance_frame::meetingName("/home/opé/Corvexia/corvexia.INI"), "corvexia-7c17aaf15778ba90");
    EXPECT_NE(instance_frame::meetingName("/opt/corvexia/corvexia.INI"),
              instance_frame::meetingName("/opt/corvexia/corvexia.ini"));
}

}  // namespace
}  // namespace corvexia
