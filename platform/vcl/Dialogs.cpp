#include "Dialogs.h"

#include <QFileDialog>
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

TFileNameHook& FileNameHook() {
    static TFileNameHook hook;
    return hook;
}

}  // namespace

void SetFileNameHook(TFileNameHook NewHook) { FileNameHook() = std::move(NewHook); }

bool PromptForFileName(AnsiString& FileName, const AnsiString& Filter, const AnsiString& DefaultExt,
                       const AnsiString& Title, const AnsiString& InitialDir, bool SaveDialog) {
    if (FileNameHook()) return FileNameHook()(FileName, SaveDialog);
    QFileDialog dialog(nullptr, QString::fromStdString(Title), QString::fromStdString(InitialDir));
    QString filters = QString::fromStdString(Filter);
    // "Name (*.x)|*.x|..." names every second piece.
    QStringList pieces = filters.split('|'), names;
    for (qsizetype i = 0; i < pieces.size(); i += 2) names << pieces[i];
    dialog.setNameFilters(names);
    dialog.setAcceptMode(SaveDialog ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(SaveDialog ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (!FileName.empty()) dialog.selectFile(QString::fromStdString(FileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    FileName = dialog.selectedFiles().first().toStdString();
    return true;
}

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
