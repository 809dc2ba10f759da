/*
 * Turns typed text into one chosen star entry through a modal dialog. A change of the text or a
 * new index from the finder runs refresh(), which rebuilds the list from nothing and makes its
 * first row current. The event filter moves that current row with the arrow keys while the
 * keyboard focus stays in the text field. Return and a click both end in take(), which reads the
 * entry stored on the current row, closes the box and then emits the signal.
 */
#include "ui/find_box.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

#include "ui/star_finder.h"
#include "ui/ui_font.h"

namespace {
// The entry number is kept on its row under this role, so take() need not parse it back out of the
// displayed text.
constexpr int kEntryRole = Qt::UserRole;
}

FindBox::FindBox(StarFinder& finder, std::function<QString(std::int32_t)> distance, QWidget* parent)
    : QDialog(parent), finder_(finder), distance_(std::move(distance)) {
    setObjectName(QStringLiteral("FindBox"));
    setWindowTitle(QStringLiteral("Find a star"));
    setModal(true);
    // A box of our own beside the two windows, so a layout of its own is fine here.
    auto* layout = new QVBoxLayout(this);
    FindText_TXT = new QLineEdit(this);
    FindText_TXT->setObjectName(QStringLiteral("FindText_TXT"));
    FindText_TXT->setPlaceholderText(QStringLiteral("Sirius, alpha Centauri, HIP 32349, ..."));
    FindText_TXT->setFont(uifont::face(11));
    FindText_TXT->installEventFilter(this);
    FindText_TXT->setAccessibleName(QStringLiteral("Star to find"));
    FindText_TXT->setAccessibleDescription(QStringLiteral(
        "A name, a designation or a number; the matching stars are listed as you type, Return "
        "shows the first or the one chosen with the arrow keys."));
    FindMatches_LST = new QListWidget(this);
    FindMatches_LST->setObjectName(QStringLiteral("FindMatches_LST"));
    FindMatches_LST->setFont(uifont::face(10));
    FindMatches_LST->setFocusPolicy(Qt::NoFocus);  // the keys stay in the text; arrows move
    FindMatches_LST->setAccessibleName(QStringLiteral("Matching stars"));
    FindMatches_LST->setAccessibleDescription(
        QStringLiteral("The best ten matches: names, magnitude and distance."));
    FindStatus_LBL = new QLabel(this);
    FindStatus_LBL->setObjectName(QStringLiteral("FindStatus_LBL"));
    FindStatus_LBL->setFont(uifont::face(10));
    FindStatus_LBL->setAccessibleName(QStringLiteral("Find status"));
    layout->addWidget(FindText_TXT);
    layout->addWidget(FindMatches_LST);
    layout->addWidget(FindStatus_LBL);
    resize(560, 300);

    connect(FindText_TXT, &QLineEdit::textChanged, this, &FindBox::refresh);
    connect(FindText_TXT, &QLineEdit::returnPressed, this, &FindBox::take);
    connect(FindMatches_LST, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        FindMatches_LST->setCurrentItem(item);
        take();
    });
    // A new index (the first after a start or a reset) lists what is typed at once.
    connect(&finder_, &StarFinder::ready, this, &FindBox::refresh);
    // Comes last because it uses all three widgets; it gives the box its status text before
    // anything is typed.
    refresh();
}

void FindBox::refresh() {
    // Cleared ahead of the early returns below, so no row from an earlier text or index stays
    // behind for take() to pick.
    FindMatches_LST->clear();
    const QString text = FindText_TXT->text();
    const auto index = finder_.index();
    if (!index) {
        FindStatus_LBL->setText(finder_.building() ? QStringLiteral("Reading the star names...")
                                                   : QStringLiteral("No star names to find."));
        return;
    }
    if (text.trimmed().isEmpty()) {
        FindStatus_LBL->setText(QStringLiteral("Type a name, a designation or a number."));
        return;
    }
    const auto matches = index->find(text.toUtf8().toStdString(), kListed);
    for (const NameIndex::Match& m : matches) {
        const QString line =
            QStringLiteral("%1    mag %2    %3 ly")
                .arg(StarFinder::namesText(*index, m.entry),
                     QString::fromStdString(magnitudeText(index->magnitude(m.entry))),
                     distance_(m.entry));
        // Constructing the item with the list as its parent appends it and hands over ownership,
        // so clear() also deletes it.
        auto* item = new QListWidgetItem(line, FindMatches_LST);
        item->setData(kEntryRole, int(m.entry));
    }
    if (matches.empty()) {
        FindStatus_LBL->setText(QStringLiteral("No star matches \"%1\".").arg(text));
    } else {
        // With a row already current, Return works without an arrow key first.
        FindMatches_LST->setCurrentRow(0);
        FindStatus_LBL->setText(QStringLiteral("Return shows the star chosen; Escape closes."));
    }
}

void FindBox::take() {
    if (!finder_.index()) return;  // still reading the names: nothing to take yet
    QListWidgetItem* item = FindMatches_LST->currentItem();
    if (!item) {
        // Blank text keeps the prompt that refresh() set instead of reporting a failed search.
        if (!FindText_TXT->text().trimmed().isEmpty())
            FindStatus_LBL->setText(
                QStringLiteral("No star matches \"%1\".").arg(FindText_TXT->text()));
        return;
    }
    // Read before the box closes; the signal follows accept(), so a directly connected receiver
    // runs with the dialog already hidden.
    const auto entry = std::int32_t(item->data(kEntryRole).toInt());
    accept();
    Q_EMIT taken(entry);
}

bool FindBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FindText_TXT && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const int rows = FindMatches_LST->count();
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && rows > 0) {
            const int row = FindMatches_LST->currentRow();
            // The row is clamped and does not wrap: among 10 rows, Down on row 9 gives min(9, 10)
            // = 9 and Up on row 0 gives max(0, -1) = 0.
            FindMatches_LST->setCurrentRow(key == Qt::Key_Down ? std::min(rows - 1, row + 1)
                                                               : std::max(0, row - 1));
            // Consumes the key so that the text field does not act on it too.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
