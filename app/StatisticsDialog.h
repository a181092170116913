// The statistics of the conversation on the bus, as the window has seen it
// since its port was opened: a table to read and to copy.
#pragma once

#include "console/Console.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

#include <string>
#include <vector>

class TStatisticsDialog : public TForm {
public:
    explicit TStatisticsDialog(TComponent* AOwner);

    TColorConsole* Table;
    TButton* btCopy;
    TButton* btClose;

    // Shows these lines in place of those shown before.
    void ShowLines(const std::vector<std::string>& Lines);
    // The lines shown, as Copy puts them on the clipboard.
    const std::string& Text() const { return FText; }

    void btCopyClick(TObject* Sender);
    void btCloseClick(TObject* Sender);

    AnsiString ClassName() const override { return "TStatisticsDialog"; }

private:
    std::string FText;
};
