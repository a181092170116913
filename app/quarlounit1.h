// The main window: composes and sends one CI-V frame, and prints every frame
// that arrives on the port as one line of the colour console.
#pragma once

#include "civ/quarlo_pipeline.h"
#include "civ/quarlo_support.h"
#include "console/Console.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/StdCtrls.h"
#include "port/LineBridge.h"
#include "port/LineFactory.h"
#include "port/NetRadio.h"
#include "port/Share.h"
#include "serial/Serial4.h"

#include <memory>
#include <vector>

struct TFindResult;
class TRegistry;

class Tquarlof1 : public TForm, private TLineSink {
public:
    // The window's components, created from its form description.
    TLabel* Label3;
    TComboBox* fmadr;
    TLabel* Label8;
    TComboBox* toadr;
    TLabel* Label1;
    TEdit* cmdedit;
    TLabel* Label2;
    TCheckBox* subuse;
    TEdit* subedit;
    TCheckBox* d1use;
    TCheckBox* d2use;
    TCheckBox* d3use;
    TCheckBox* d4use;
    TCheckBox* d5use;
    TEdit* Edit1;
    TEdit* Edit2;
    TEdit* Edit3;
    TEdit* Edit4;
    TEdit* Edit5;
    TCheckBox* cbMemCont;
    TButton* btSend;
    TLabel* comlabel;
    // Frames received, hidden and broken since the port was opened; after
    // the port label, at CountLabelLeft or further right.
    TLabel* countlabel;
    static constexpr int CountLabelLeft = 150;
    // Shown while the console's view is paused: how many lines came since;
    // after the counts.
    TLabel* pauselabel;
    // The filters' row, below the port label's.
    static constexpr int FilterRowHeight = 24;
    TLabel* onlylabel;
    TEdit* onlyedit;  // filter specs: only frames that match one
    TLabel* hidelabel;
    TEdit* hideedit;  // filter specs: frames not shown
    TColorConsole* ColorConsole1;
    TMainMenu* MainMenu1;
    TMenuItem* COM1;
    TMenuItem* COM11;
    TMenuItem* COM21;
    TMenuItem* COM31;
    TMenuItem* COM41;
    TMenuItem* N1;
    TMenuItem* Device1;
    TMenuItem* Network1;
    TMenuItem* Findradio1;
    TMenuItem* Share1;
    TMenuItem* LinesLow1;
    TMenuItem* Baudrate1;
    TMenuItem* N12001;
    TMenuItem* N24001;
    TMenuItem* N48001;
    TMenuItem* N96001;
    TMenuItem* N192001;
    TMenuItem* N384001;
    TMenuItem* N576001;
    TMenuItem* N1152001;
    TMenuItem* View1;
    TMenuItem* Pause1;
    TMenuItem* Copy1;
    TMenuItem* SelectAll1;
    TMenuItem* Save1;
    TMenuItem* Stamps1;
    TMenuItem* Statistics1;
    TSerial* Serial1;
    TTimer* WaitTimer1;
    TTimer* CountTimer1;

    explicit Tquarlof1(TComponent* AOwner);
    ~Tquarlof1() override;

    // Event handlers, bound by the form description.
    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormDestroy(TObject* Sender);
    void COM11Click(TObject* Sender);
    // Added beside the specified items: the COM menu opening shows where each
    // port leads; the device dialog; DTR and RTS kept low.
    void COM1Click(TObject* Sender);
    void Device1Click(TObject* Sender);
    void DeviceLinked(TObject* Sender);
    void LinesLow1Click(TObject* Sender);
    // Finds the radios on the chosen port on a thread of its own; choosing
    // the item again (or Esc) ends the search with what it found.
    void Findradio1Click(TObject* Sender);
    bool Finding() const { return FFinder != nullptr; }
    // The search's steps and its end, handed over from its thread.
    void FindStep(const std::string& Text);
    void FindDone(const TFindResult& Result);
    // Shares the chosen port with another program through a virtual port at
    // a path the user names; choosing the item again ends the share. Both
    // sides' frames are shown, marked.
    void Share1Click(TObject* Sender);
    bool Sharing() const { return FShare != nullptr; }
    // A radio on the network stands where a COM port stands: the dialog asks
    // where it is and who logs in; a pseudo-port that its bridge feeds is
    // linked as a free COM number (NetPortLast down to NetPortFirst) and
    // opened by the serial component as any port. The label shows the host.
    void Network1Click(TObject* Sender);
    void NetworkConnect(TObject* Sender);
    bool OnNetwork() const { return FSource == TSourceKind::Net; }
    class TNetRadioDialog* NetRadioDialog() const { return FNetDialog; }
    // What the bridged line tells, handed over from its thread.
    void LineNotice(const std::string& Text, TRadioLine::TNoticeKind Kind);
    // What waits is due: a frame of the program whose echo did not come
    // back in time is shown, a request whose answer did not come is said.
    void WaitTimer1Timer(TObject* Sender);
    // The counts and the pause mark, brought up to date a few times a second
    // while frames come: read by eye, and each change costs the window a
    // layout and a paint.
    void CountTimer1Timer(TObject* Sender);
    static constexpr unsigned CountPace = 250;  // ms
    void N12001Click(TObject* Sender);
    void btSendClick(TObject* Sender);
    void Serial1RxData(TObject* Sender);
    // The port's device went away and came back: the label shows it as it
    // shows a port that could not be opened, and then as an open one.
    void Serial1Disconnect(TObject* Sender);
    void Serial1Reconnect(TObject* Sender);
    // Reading a busy bus: the view menu, the console's keys and the filters.
    void Pause1Click(TObject* Sender);
    void Copy1Click(TObject* Sender);
    void SelectAll1Click(TObject* Sender);
    void Save1Click(TObject* Sender);
    void Stamps1Click(TObject* Sender);
    // The statistics of requests, answers and the bus since the port opened.
    void Statistics1Click(TObject* Sender);
    class TStatisticsDialog* StatisticsDialog() const { return FStatisticsDialog; }
    void ColorConsole1KeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void FilterChange(TObject* Sender);

    // The device dialog last opened from the COM menu, if any.
    class TDeviceDialog* DeviceDialog() const { return FDeviceDialog; }

    // The frame receiver's entry: Serial1RxData hands it every byte it reads.
    void ReceiveByte(uint8_t Byte);

    // The lines of frames that the console keeps, from the settings.
    static constexpr int DefaultHistory = 10000;
    uint64_t FramesReceived() const { return FPipeline.Frames(); }
    uint64_t FramesHidden() const { return FPipeline.Hidden(); }
    uint64_t FramesBroken() const { return FPipeline.Broken(); }

    AnsiString ClassName() const override { return "Tquarlof1"; }

private:
    void LoadFormDescription();
    bool LoadSettings();
    void LoadLines();
    void StopFinding();
    void StopSharing();
    // What the window reads: its serial port, or a line bridged to a COM
    // link that the serial component opens as any port.
    enum class TSourceKind : uint8_t { Serial, Net, Server };
    struct TSource {
        TSourceKind Kind = TSourceKind::Serial;
        int32_t PortNum = 0;  // Serial: the COM port
        TLineChoice Line;     // otherwise: the line bridged
        AnsiString Name;      // the label's name of it
        AnsiString Opening;   // otherwise: the note said as it opens
    };
    // The one switch of the source, for every handler: ends a search, a
    // share and the source in use, then opens the new one. A line that
    // cannot be opened is said, and the serial port comes back.
    void SwitchSource(const TSource& Source);
    static TSource NetSource(const TNetAddress& Address, const AnsiString& Host, const AnsiString& User,
                             const AnsiString& Password);
    // The settings keep a name of the serial port of their own; else its COM name.
    static TSource SerialSource(int32_t PortNum, const AnsiString& Name = {});
    // A serial server with RFC 2217 is set to the window's speed and lines.
    TSource ServerSource(const TSerialServerAddress& Address) const;
    void LoadServerSettings();
    void SaveServerSettings(TRegistry& Reg);
    // The switch's first half: nothing is open after it, and the port
    // names are the serial port's (the caller opens what comes next).
    void CloseSource();
    // Find radio searches speeds on the serial port alone: the speeds it
    // sets on a bridge's link never reach the line behind it (a network
    // radio has none; a serial server's is set by the window's Baudrate),
    // so there it asks once.
    bool SourceSearchesSpeeds() const { return !FBridge; }
    void LoadNetSettings();
    void SaveNetSettings(TRegistry& Reg);
    void ShareBytes(TSide Side, const std::vector<uint8_t>& Bytes, TWallTime At);
    void ShareNotice(const std::string& Text, TPortShare::TNoticeKind Kind);
    // A line of the pipeline, printed on its shade.
    void Line(const std::string& Text, TLineKind Kind) override;
    void WriteNote(const AnsiString& Text);
    void OpenPort();
    void ShowPortLabel();
    void LoadViewSettings();
    // The counts label and the pause mark.
    void ShowCounts();
    // The port label, the counts and the pause mark, each after the one before.
    void PlaceLabels();
    void LoadNames();
    void ShowNamesMessage();

    // The frame receiver's own steps; the pattern itself is civ's.
    void AbandonFrame();
    void FlushFrames();
    void PrintFrame();
    void ReleaseFrames();

    bool FActivated = false;
    AnsiString FPortName;
    int32_t FPortNum = 0;
    int32_t FSpeed = 0;
    bool FShaded = false;
    bool FLinesLow = false;
    class TDeviceDialog* FDeviceDialog = nullptr;
    class TStatisticsDialog* FStatisticsDialog = nullptr;
    class TFindThread* FFinder = nullptr;
    TRxState FRxState = rsIdle;
    TCivFrame* FRxFrame = nullptr;
    TRxTally FRxTally;  // what the receiver counted since it last handed its bytes on
    TCivFrame* FFrameQueue = nullptr;
    int32_t FHistory = DefaultHistory;
    bool FStamps = false;
    int32_t FAnswerWait = int32_t(DefaultAnswerWait.count());  // ms
    // Armed while something waits in the pipeline: a frame for its echo, a
    // request for its answer.
    void ArmWaitTimer();
    void ExpireWaits(TWallTime Now);
    TWallTime FFrameTime;  // when the end byte of the frame being printed was read
    // What happens to a frame once it is complete, as in the monitor.
    TFramePipeline FPipeline{*this, TControllerFrames::Hide};
    AnsiString FFilterError;  // why the filter text was not taken
    AnsiString FNamesMessage;  // what was wrong in names.txt, shown once the window is up
    std::unique_ptr<TPortShare> FShare;
    // What the share's threads hand over finds the window through this while
    // it shares, and nothing once the share has ended.
    std::shared_ptr<Tquarlof1*> FShareToken;
    AnsiString FSharePath = "~/civ-share";
    // The source, and its bridge where it is not the serial port.
    TSourceKind FSource = TSourceKind::Serial;
    std::unique_ptr<TLineBridge> FBridge;
    std::shared_ptr<Tquarlof1*> FBridgeToken;  // as FShareToken, for the bridge's notices
    // The network radio: what the settings keep of it.
    class TNetRadioDialog* FNetDialog = nullptr;
    AnsiString FNetHost, FNetUser, FNetPassword;  // the password only when remembered
    bool FNetRemember = false;
    bool FNetWasOpen = false;  // the window closed on the network radio
    // The serial server last opened, and whether the window closed on it.
    std::optional<TSerialServerAddress> FServer;
    bool FServerWasOpen = false;
    // The serial port the settings keep while a bridged line has the COM link.
    AnsiString FSerialPortName;
    int32_t FSerialPortNum = 0;
};

extern Tquarlof1* quarlof1;
