// The device dialog: the serial devices of the machine, kept up to date as
// devices come and go, and a path to type; the device chosen becomes the
// COM port the window has chosen. A serial server's address typed instead
// (tcp:HOST:PORT, rfc2217:HOST:PORT) is handed to the window, which opens it
// as a line of its own.
#pragma once

#include "platform/vcl/Classes.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win32/Devices.h"
#include "port/SerialServer.h"

#include <optional>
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
    // The serial server typed, after OnLinked; none when a device was linked.
    const std::optional<TSerialServerAddress>& Server() const { return FServer; }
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
    std::optional<TSerialServerAddress> FServer;
    TDeviceListThread* FWatcher = nullptr;
};
