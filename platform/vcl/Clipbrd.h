// The system clipboard of the GUI toolkit layer: plain text only.
#pragma once

#include "Classes.h"

class TClipboard {
public:
    // The clipboard's text, 8-bit characters as the toolkit's fonts show them.
    AnsiString AsText() const;
    void SetAsText(const AnsiString& Value);
};

// The application's one clipboard.
TClipboard* Clipboard();
