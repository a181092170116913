#include "NetRadioDialog.h"

#include "FormParts.h"

#include "platform/vcl/Dialogs.h"

#include "net/IcomPackets.h"

#include <stdexcept>

TNetRadioDialog::TNetRadioDialog(TComponent* AOwner, const AnsiString& Host, const AnsiString& User,
                                 const AnsiString& Password, bool Remember)
    : TForm(AOwner) {
    BeginLoading();
    SetFormFace(*this, "NetRadioDialog", "Network radio", 360, 178);
    hostedit = Place(*this, new TEdit(this), "hostedit", 8, 24, 344, 21);
    Label1 = Place(*this, new TLabel(this), "Label1", 8, 6, 340, 13);
    Label1->SetCaption("&Host (name or address; :port when not 50001):");
    Label1->SetFocusControl(hostedit);
    useredit = Place(*this, new TEdit(this), "useredit", 8, 70, 168, 21);
    Label2 = Place(*this, new TLabel(this), "Label2", 8, 52, 160, 13);
    Label2->SetCaption("&User:");
    Label2->SetFocusControl(useredit);
    passwordedit = Place(*this, new TEdit(this), "passwordedit", 184, 70, 168, 21);
    passwordedit->SetPasswordChar('*');
    Label3 = Place(*this, new TLabel(this), "Label3", 184, 52, 160, 13);
    Label3->SetCaption("&Password:");
    Label3->SetFocusControl(passwordedit);
    cbRemember = Place(*this, new TCheckBox(this), "cbRemember", 184, 98, 168, 17);
    cbRemember->SetCaption("&Remember password");
    btConnect = Place(*this, new TButton(this), "btConnect", 196, 122, 75, 23);
    btConnect->SetCaption("&Connect");
    btConnect->SetDefault(true);
    btConnect->OnClick = Method<&TNetRadioDialog::btConnectClick>(this);
    btCancel = Place(*this, new TButton(this), "btCancel", 277, 122, 75, 23);
    btCancel->SetCaption("Cancel");
    btCancel->OnClick = Method<&TNetRadioDialog::btCancelClick>(this);
    TWinControl* const order[] = {hostedit, useredit, passwordedit, cbRemember, btConnect, btCancel};
    for (int i = 0; i < int(std::size(order)); ++i) order[i]->SetTabOrder(i);
    EndFormLoading();

    hostedit->SetText(Host);
    useredit->SetText(User);
    passwordedit->SetText(Password);
    cbRemember->SetChecked(Remember);
}

void TNetRadioDialog::btConnectClick(TObject*) {
    try {
        FAddress = ParseNetAddress(Host());
    } catch (const std::invalid_argument& e) {
        MessageDlg(AnsiString("The host cannot be used: ") + e.what() + ".", mtError, mbOK, 0);
        return;
    }
    const std::string limit = std::to_string(net::CredentialSize);
    if (User().empty() || User().size() > net::CredentialSize) {
        MessageDlg("Give the user name of the radio's network settings (at most " + limit + " characters).", mtError, mbOK, 0);
        return;
    }
    if (Password().size() > net::CredentialSize) {
        MessageDlg("A radio's password has at most " + limit + " characters.", mtError, mbOK, 0);
        return;
    }
    if (OnConnect.Assigned()) OnConnect(this);
    Close();
}

void TNetRadioDialog::btCancelClick(TObject*) { Close(); }
