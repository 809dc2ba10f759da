/*
 * Names the application and gives its windows a default icon, registering the built-in images
 * before their paths are used.
 */
#include "ui/app_identity.h"

#include <QApplication>
#include <QIcon>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this global helper.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace appidentity {

void apply(QApplication& app) {
    initIconResources();
    QApplication::setApplicationName(QStringLiteral("starview3d"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    QIcon builtIn;
    for (int size : {32, 64, 128})
        builtIn.addFile(QStringLiteral(":/icons/starview3d-%1.png").arg(size), QSize(size, size));
    app.setWindowIcon(QIcon::fromTheme(QString::fromLatin1(kDesktopFileName), builtIn));
}

}  // namespace appidentity
