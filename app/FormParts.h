// What the window's forms have in common: the face they are drawn in, a
// control put on one, and the text console they show frames and tables in.
#pragma once

#include "console/Console.h"
#include "platform/vcl/Forms.h"

// The grey face with the small sans-serif font, centred on the screen.
inline void SetFormFace(TForm& Form, const char* Name, const AnsiString& Caption, int Width, int Height) {
    Form.SetName(Name);
    Form.SetCaption(Caption);
    Form.SetBounds(0, 0, Width, Height);
    Form.SetPosition(poScreenCenter);
    Form.SetColor(clBtnFace);
    Form.Font()->SetName("MS Sans Serif");
    Form.Font()->SetHeight(-10);
}

// Control, named, at its place on Form, in the form's font.
template <class T>
T* Place(TForm& Form, T* Control, const char* Name, int Left, int Top, int Width, int Height) {
    Control->SetName(Name);
    Control->SetBounds(Left, Top, Width, Height);
    Control->SetParent(&Form);
    Control->Font()->Assign(Form.Font());
    return Control;
}

// A console in Courier of 13 pixels, black on the window's colour, each CR
// ending a line.
inline TColorConsole* PlaceConsole(TForm& Form, const char* Name, int Left, int Top, int Width, int Height) {
    auto* Console = new TColorConsole(&Form);
    Console->SetName(Name);
    Console->SetBounds(Left, Top, Width, Height);
    Console->SetParent(&Form);
    Console->SetColor(clWindow);
    Console->Font()->SetName("Courier");
    Console->Font()->SetHeight(-13);
    Console->Font()->SetColor(clWindowText);
    Console->Font()->SetBkColor(clWindow);
    Console->SetLineBreak(CR);
    return Console;
}
