#include "StatisticsDialog.h"

#include "platform/vcl/Clipbrd.h"

TStatisticsDialog::TStatisticsDialog(TComponent* AOwner) : TForm(AOwner) {
    BeginLoading();
    SetName("StatisticsDialog");
    SetCaption("Statistics");
    SetBounds(0, 0, 760, 400);
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-10);
    Table = new TColorConsole(this);
    Table->SetName("Table");
    Table->SetBounds(8, 8, 744, 328);
    Table->SetParent(this);
    Table->SetColor(clWindow);
    Table->Font()->SetName("Courier");
    Table->Font()->SetHeight(-13);
    Table->Font()->SetColor(clWindowText);
    Table->Font()->SetBkColor(clWindow);
    Table->SetLineBreak(CR);
    Table->SetCols(90);  // the widest row of the table
    auto button = [this](const char* name, const char* caption, int left, TNotifyEvent click) {
        TButton* b = new TButton(this);
        b->SetName(name);
        b->SetBounds(left, 344, 75, 23);
        b->SetParent(this);
        b->Font()->Assign(Font());
        b->SetCaption(caption);
        b->OnClick = click;
        return b;
    };
    btCopy = button("btCopy", "&Copy", 596, Method<&TStatisticsDialog::btCopyClick>(this));
    btClose = button("btClose", "C&lose", 677, Method<&TStatisticsDialog::btCloseClick>(this));
    btClose->SetDefault(true);
    EndFormLoading();
}

void TStatisticsDialog::ShowLines(const std::vector<std::string>& Lines) {
    FText.clear();
    Table->Clear();
    for (const std::string& Line : Lines) {
        FText += Line + "\n";
        Table->WriteString(Line + "\r");
    }
}

void TStatisticsDialog::btCopyClick(TObject*) { Clipboard()->SetAsText(FText); }

void TStatisticsDialog::btCloseClick(TObject*) { Close(); }
