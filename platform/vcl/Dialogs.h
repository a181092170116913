// Modal message dialogs of the GUI toolkit layer.
#pragma once

#include "Classes.h"

#include <functional>

enum TMsgDlgType : uint8_t { mtError };
enum TMsgDlgBtn : uint8_t { mbOK = 1 };
using TMsgDlgButtons = uint8_t;
constexpr int mrOk = 1;

// Shows a modal message box, centred on the screen, and returns the button
// chosen. Handed-over calls of other threads are served while it is open.
// A CR in the text starts a new line.
int MessageDlg(const AnsiString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx);

// Asks for the name of a file to save (SaveDialog true) or to open, in a
// modal dialog that starts at FileName; false when the user cancels. Filter
// is "Text files (*.txt)|*.txt|All files (*)|*".
bool PromptForFileName(AnsiString& FileName, const AnsiString& Filter, const AnsiString& DefaultExt,
                       const AnsiString& Title, const AnsiString& InitialDir, bool SaveDialog);

// Test seam: while set, PromptForFileName asks the hook instead.
using TFileNameHook = std::function<bool(AnsiString& FileName, bool SaveDialog)>;
void SetFileNameHook(TFileNameHook Hook);

// Shows an error that escaped an event handler, as the application does for
// every handler it runs, so that one failing handler does not end the program.
void ShowException(const std::exception& E);

// Test seam: while set, MessageDlg passes the message to the hook and
// returns its result instead of showing a box.
using TMessageDlgHook = std::function<int(const AnsiString& Msg, TMsgDlgType DlgType)>;
void SetMessageDlgHook(TMessageDlgHook Hook);

// Asks for one line of text: true with Value changed when the user chose OK,
// false with Value as it was.
bool InputQuery(const AnsiString& ACaption, const AnsiString& APrompt, AnsiString& Value);

// Test seam: while set, InputQuery passes the prompt and the value to the
// hook, which answers as the user would.
using TInputQueryHook = std::function<bool(const AnsiString& Prompt, AnsiString& Value)>;
void SetInputQueryHook(TInputQueryHook Hook);
