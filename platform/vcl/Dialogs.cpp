#include "Dialogs.h"

#include <QMessageBox>

namespace {

TMessageDlgHook& Hook() {
    static TMessageDlgHook hook;
    return hook;
}

struct DialogLook {
    TMsgDlgType Type;
    const char* Caption;
    QMessageBox::Icon Icon;
};
constexpr DialogLook Looks[] = {
    {mtWarning, "Warning", QMessageBox::Warning},
    {mtError, "Error", QMessageBox::Critical},
    {mtInformation, "Information", QMessageBox::Information},
    {mtConfirmation, "Confirm", QMessageBox::Question},
};

}  // namespace

void SetMessageDlgHook(TMessageDlgHook NewHook) { Hook() = std::move(NewHook); }

int MessageDlg(const AnsiString& Msg, TMsgDlgType DlgType, TMsgDlgButtons, int) {
    if (Hook()) return Hook()(Msg, DlgType);
    const DialogLook& look = Looks[DlgType];
    QString text = QString::fromLatin1(Msg.data(), qsizetype(Msg.size()));
    text.replace("\r\n", "\n").replace('\r', '\n');
    QMessageBox box(look.Icon, look.Caption, text, QMessageBox::Ok);
    box.exec();
    return mrOk;
}

void ShowException(const std::exception& E) { MessageDlg(E.what(), mtError, mbOK, 0); }
