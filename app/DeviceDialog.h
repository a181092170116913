// The device dialog: the serial devices of the machine, kept up to date as
// devices come and go, and a path to type; the device chosen becomes the
// COM port the window has chosen.
#pragma once

#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win32/Devices.h"

#include <string>
#include <vector>

class TDeviceListThread;

class TDeviceDialog : public TForm {
public:
    // DevRoot and SysRoot stand for /dev and /sys (a test gives a fake tree).
    TDeviceDialog(TComponent* AOwner, int PortNum, std::string DevRoot = "/dev", std::string SysRoot = "/sys");
    ~TDeviceDialog() override;

    TLabel* Label1;
    TComboBox* devices;
    TButton* btLink;
    TButton* btClose;

    int PortNum() const { return FPortNum; }
    // The device as it is linked, after OnLinked.
    const std::string& LinkedPath() const { return FLinked; }
    // The device list from the machine again.
    void RefreshList();
    // The path of the device the combo box names: a listed device by its
    // line, else the typed path.
    std::string ChosenPath() const;

    // The link was made: the window opens the port.
    TNotifyEvent OnLinked;

    void btLinkClick(TObject* Sender);
    void btCloseClick(TObject* Sender);

    AnsiString ClassName() const override { return "TDeviceDialog"; }

private:
    int FPortNum;
    const std::string FDevRoot, FSysRoot;
    std::vector<win32::TSerialDevice> FDevices;
    std::string FLinked;
    TDeviceListThread* FWatcher = nullptr;
};
