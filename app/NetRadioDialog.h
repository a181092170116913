// The network radio dialog: where the radio is (its host, and its control
// port when not 50001), the user name and password of its network settings,
// and whether to remember the password.
#pragma once

#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

#include "port/NetRadio.h"

class TNetRadioDialog : public TForm {
public:
    // Starts with what was used last; the password when it was remembered.
    TNetRadioDialog(TComponent* AOwner, const AnsiString& Host, const AnsiString& User, const AnsiString& Password,
                    bool Remember);

    TLabel* Label1;
    TEdit* hostedit;
    TLabel* Label2;
    TEdit* useredit;
    TLabel* Label3;
    TEdit* passwordedit;
    TCheckBox* cbRemember;
    TButton* btConnect;
    TButton* btCancel;

    // What was asked for, after OnConnect.
    const TNetAddress& Address() const { return FAddress; }
    AnsiString Host() const { return hostedit->Text(); }
    AnsiString User() const { return useredit->Text(); }
    AnsiString Password() const { return passwordedit->Text(); }
    bool Remember() const { return cbRemember->Checked(); }

    // The fields make sense: the window connects.
    TNotifyEvent OnConnect;

    void btConnectClick(TObject* Sender);
    void btCancelClick(TObject* Sender);

    AnsiString ClassName() const override { return "TNetRadioDialog"; }

private:
    TNetAddress FAddress;
};
