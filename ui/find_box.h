#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QListWidget;
class StarFinder;

// The find box: a name typed, the best ten stars that it names listed as one types (names,
// magnitude, distance), Return or a click takes one, Escape closes it and changes nothing. It
// reads the finder's index and waits for a new one while the names are being read.
class FindBox final : public QDialog {
    Q_OBJECT
public:
    // `distances` gives the read-out of an entry's distance for the list.
    FindBox(StarFinder& finder, std::function<QString(std::int32_t)> distance, QWidget* parent);

    QLineEdit* FindText_TXT = nullptr;
    QListWidget* FindMatches_LST = nullptr;
    QLabel* FindStatus_LBL = nullptr;

    // The most matches listed.
    static constexpr int kListed = 10;

Q_SIGNALS:
    // The user took the entry (the box closes).
    void taken(std::int32_t entry);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void take();

    StarFinder& finder_;
    std::function<QString(std::int32_t)> distance_;
};
