#include "Dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace {

TMessageDlgHook& Hook() {
    static TMessageDlgHook hook;
    return hook;
}

TInputQueryHook& QueryHook() {
    static TInputQueryHook hook;
    return hook;
}

QString Text(const AnsiString& Text) { return QString::fromLocal8Bit(Text.data(), qsizetype(Text.size())); }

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

void SetInputQueryHook(TInputQueryHook NewHook) { QueryHook() = std::move(NewHook); }

bool InputQuery(const AnsiString& ACaption, const AnsiString& APrompt, AnsiString& Value) {
    if (QueryHook()) return QueryHook()(APrompt, Value);
    bool ok = false;
    const QString answer = QInputDialog::getText(nullptr, Text(ACaption), Text(APrompt), QLineEdit::Normal, Text(Value), &ok);
    if (ok) Value = answer.toLocal8Bit().toStdString();
    return ok;
}
