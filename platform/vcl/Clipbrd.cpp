#include "Clipbrd.h"

#include "Canvas.h"

#include <QClipboard>
#include <QGuiApplication>

AnsiString TClipboard::AsText() const {
    QString text = QGuiApplication::clipboard()->text();
    AnsiString result;
    result.reserve(size_t(text.size()));
    for (QChar c : text) {
        // Characters that no 8-bit code shows become '?'.
        const int byte = UnicodeToChar(c.unicode());
        result += byte < 0 ? '?' : char(byte);
    }
    return result;
}

void TClipboard::SetAsText(const AnsiString& Value) {
    QString text;
    text.reserve(qsizetype(Value.size()));
    for (char c : Value) text += QChar(CharToUnicode(uint8_t(c)));
    QGuiApplication::clipboard()->setText(text);
}

TClipboard* Clipboard() {
    static TClipboard clipboard;
    return &clipboard;
}
