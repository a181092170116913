#include "Dialogs.h"

#include <QMessageBox>

namespace {

TMessageDlgHook& Hook() {
    static TMessageDlgHook hook;
    return hook;
}

}  // namespace

void SetMessageDlgHook(TMessageDlgHook NewHook) { Hook() = std::move(NewHook); }

int MessageDlg(const AnsiString& Msg, TMsgDlgType DlgType, TMsgDlgButtons, int) {
    if (Hook()) return Hook()(Msg, DlgType);
    QString text = QString::fromLatin1(Msg.data(), qsizetype(Msg.size()));
    text.replace("\r\n", "\n").replace('\r', '\n');
    QMessageBox box(QMessageBox::Critical, "Error", text, QMessageBox::Ok);
    box.exec();
    return mrOk;
}

void ShowException(const std::exception& E) { MessageDlg(E.what(), mtError, mbOK, 0); }
