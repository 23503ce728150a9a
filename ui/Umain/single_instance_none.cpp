// Where Qt comes without its network module (the Qt kits the Windows build is made with),
// there is no local socket to meet at: every start has a window of its own.
#include "ui/Umain/single_instance.h"

namespace corvexia {

struct SingleInstance::Impl {};

SingleInstance::SingleInstance(const QString&, QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::MeetingPoint(const QString&) {
    return {};
}

bool SingleInstance::HandOverOrListen(const InstanceRequest&, std::function<void(const InstanceRequest&)>) {
    return false;
}

}  // namespace corvexia
