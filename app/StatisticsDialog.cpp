#include "StatisticsDialog.h"

#include "FormParts.h"

#include "platform/vcl/Clipbrd.h"

TStatisticsDialog::TStatisticsDialog(TComponent* AOwner) : TForm(AOwner) {
    BeginLoading();
    SetFormFace(*this, "StatisticsDialog", "Statistics", 760, 400);
    Table = PlaceConsole(*this, "Table", 8, 8, 744, 328);
    Table->SetCols(90);  // the widest row of the table
    auto button = [this](const char* name, const char* caption, int left, TNotifyEvent click) {
        TButton* b = Place(*this, new TButton(this), name, left, 344, 75, 23);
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
