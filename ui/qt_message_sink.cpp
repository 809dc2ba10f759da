/*
 * Decodes the message bytes and runs the box over the active window.
 */
#include "ui/qt_message_sink.h"

#include <QApplication>
#include <QMessageBox>

#include "ui/text_decoding.h"

void QtMessageSink::showMessage(const std::string& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("starview3d"), decodeMultiLine(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    // Otherwise text that looks like markup could be rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
