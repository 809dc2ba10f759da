/*
 * Finds the encoding by trial, with Latin-1 as the last resort; decodeMultiLine builds on that
 * result and evens out its line ends.
 */
#include "ui/text_decoding.h"

#include <QStringDecoder>

namespace {

bool isValidUtf8(std::string_view bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The text itself is not used; decoding is what sets the error flag.
    const QString text = utf8.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !utf8.hasError();
}

bool isAscii(std::string_view bytes) {
    for (unsigned char c : bytes)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

QString decodeForDisplay(std::string_view bytes) {
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    if (isAscii(bytes)) return QString::fromLatin1(view);
    if (isValidUtf8(bytes)) return QString::fromUtf8(view);
    QStringDecoder shiftJis("Shift_JIS", QStringDecoder::Flag::Stateless);
    // Not valid where Qt offers no Shift_JIS codec; Latin-1 then takes over.
    if (shiftJis.isValid()) {
        QString text = shiftJis.decode(view);
        if (!shiftJis.hasError()) return text;
    }
    return QString::fromLatin1(view);
}

QString decodeMultiLine(std::string_view bytes) {
    QString text = decodeForDisplay(bytes);
    // Pairs go first: replacing lone CRs before them would turn "a\r\nb" into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}
