#include "ui/app_identity.h"

#include <QGuiApplication>
#include <QIcon>
#include <QString>

// The icons are in a static library: their resource is brought in by name, from outside
// any namespace, as Qt's macro requires.
static void initIconResource() {
    Q_INIT_RESOURCE(corvexia_icons);
}

namespace corvexia {

void SetApplicationIdentity() {
    initIconResource();
    QGuiApplication::setApplicationName(QStringLiteral("corvexia"));
    QGuiApplication::setDesktopFileName(QStringLiteral("corvexia"));
    QIcon icon;
    for (const int size : ApplicationIconSizes)
        icon.addFile(QStringLiteral(":/corvexia/icons/%1x%1/corvexia.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
}

}  // namespace corvexia
