#include "ui/ui_font.h"

#include <QFontDatabase>
#include <QStringList>

// The font file lives in the resources of the static ui library; the call that registers them
// must stand outside any namespace.
static void initFontResources() { Q_INIT_RESOURCE(fonts); }

namespace uifont {

QString family() {
    static const QString name = [] {
        initFontResources();
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral(":/fonts/RobotoCondensed-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // Should the resource be unreadable, the toolkit's default face is used.
        return families.isEmpty() ? QString() : families.front();
    }();
    return name;
}

QFont face(int points) {
    QFont font;
    const QString name = family();
    if (!name.isEmpty()) font.setFamilies({name});
    font.setPointSize(points);
    return font;
}

}  // namespace uifont
