#include "DeviceDialog.h"

#include "FormParts.h"

#include "platform/vcl/Dialogs.h"
#include "platform/win32/ComNames.h"
#include "platform/win32/Win32.h"
#include "port/SerialDevices.h"

#include <cerrno>

#include <filesystem>
#include <utility>

// Waits for devices to come or go and has the dialog list them again. The
// watch is inotify's: nothing runs while nothing changes.
class TDeviceListThread : public TThread {
public:
    TDeviceListThread(TDeviceDialog* Dialog, HANDLE Watch) : TThread(true), FDialog(Dialog), FWatch(Watch) {}
    ~TDeviceListThread() override {
        Terminate();
        CloseHandle(FWatch);  // ends the wait
        WaitFor();
    }

protected:
    void Execute() override {
        while (!Terminated() && WaitForSingleObject(FWatch, INFINITE) == WAIT_OBJECT_0)
            Synchronize([this] { FDialog->RefreshList(); });
    }

private:
    TDeviceDialog* FDialog;
    HANDLE FWatch;
};

TDeviceDialog::TDeviceDialog(TComponent* AOwner, int PortNum, std::string DevRoot, std::string SysRoot)
    : TForm(AOwner), FPortNum(PortNum), FDevRoot(std::move(DevRoot)), FSysRoot(std::move(SysRoot)) {
    BeginLoading();
    SetFormFace(*this, "DeviceDialog", "Device for COM" + std::to_string(PortNum), 480, 130);
    devices = Place(*this, new TComboBox(this), "devices", 8, 24, 456, 21);
    Label1 = Place(*this, new TLabel(this), "Label1", 8, 6, 456, 13);
    Label1->SetCaption("&Device or path for COM" + std::to_string(PortNum) + ", or a serial server (tcp:HOST:PORT, rfc2217:HOST:PORT):");
    Label1->SetFocusControl(devices);
    btLink = Place(*this, new TButton(this), "btLink", 308, 56, 75, 23);
    btLink->SetCaption("&Link");
    btLink->SetDefault(true);
    btLink->OnClick = Method<&TDeviceDialog::btLinkClick>(this);
    btClose = Place(*this, new TButton(this), "btClose", 389, 56, 75, 23);
    btClose->SetCaption("&Close");
    btClose->OnClick = Method<&TDeviceDialog::btCloseClick>(this);
    devices->SetTabOrder(0);
    btLink->SetTabOrder(1);
    btClose->SetTabOrder(2);
    EndFormLoading();

    RefreshList();
    if (!FDevices.empty()) devices->SetText(SerialDeviceLine(FDevices.front()));
    HANDLE watch = CreateDeviceListWatchA(FDevRoot.c_str());
    if (watch != INVALID_HANDLE_VALUE) {
        FWatcher = new TDeviceListThread(this, watch);
        FWatcher->Resume();
    }
}

TDeviceDialog::~TDeviceDialog() { delete FWatcher; }

void TDeviceDialog::RefreshList() {
    FDevices = win32::ListSerialDevices(FDevRoot, FSysRoot);
    std::vector<AnsiString> lines;
    for (const win32::TSerialDevice& d : FDevices) lines.push_back(SerialDeviceLine(d));
    devices->SetItems(lines);
}

std::string TDeviceDialog::ChosenPath() const {
    const std::string text = devices->Text();
    for (const win32::TSerialDevice& d : FDevices)
        if (SerialDeviceLine(d) == text) return d.Path;
    if (std::string byId = win32::ByIdPath(text, FDevRoot); !byId.empty()) return byId;
    if (text.empty()) return text;
    return std::filesystem::absolute(text).lexically_normal().string();
}

void TDeviceDialog::btLinkClick(TObject*) {
    try {
        FServer = ParseSerialServer(devices->Text());
    } catch (const std::invalid_argument& e) {
        MessageDlg(e.what(), mtError, mbOK, 0);  // the text stays, to be mended
        return;
    }
    if (FServer) {
        if (OnLinked.Assigned()) OnLinked(this);
        Close();
        return;
    }
    const std::string chosen = ChosenPath();
    const std::string com = win32::ComName(FPortNum);
    std::error_code ec;
    if (chosen.empty() || !std::filesystem::exists(chosen, ec)) {
        MessageDlg("There is no device " + (chosen.empty() ? std::string("given") : chosen) +
                       ".\rChoose one from the list or type its path.",
                   mtError, mbOK, 0);
        return;
    }
    const std::string path = win32::PreferredDevicePath(chosen, FDevRoot, FSysRoot);
    if (!DefineDosDeviceA(0, com.c_str(), path.c_str())) {
        const DWORD error = GetLastError();
        const std::string link = win32::ComLink(FPortNum).string();
        MessageDlg(com + " cannot be linked to " + path + ".\r" +
                       (error == EEXIST ? link + " is a file or folder, not a link: it is left as it is."
                                        : SysErrorMessage(error)),
                   mtError, mbOK, 0);
        return;
    }
    FLinked = path;
    if (OnLinked.Assigned()) OnLinked(this);
    Close();
}

void TDeviceDialog::btCloseClick(TObject*) { Close(); }
