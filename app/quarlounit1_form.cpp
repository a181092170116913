// The form description of the main window: its components, their places
// and their first values.
#include "quarlounit1.h"

#include "FormParts.h"

#include "civ/quarlo_radios.h"

namespace {

const std::vector<AnsiString> FromAddresses = {"E0", "E1", "E2", "E3", "E4", "E5", "E6", "E7",
                                               "E8", "E9", "EA", "EB", "EC", "ED", "EE", "EF"};

// The radio table's models, each as its address in hex, a comma, a blank
// and the model; only the text before the comma is sent.
std::vector<AnsiString> ToAddresses() {
    std::vector<AnsiString> Items;
    for (const TRadioModel& Model : RadioModels()) Items.push_back(RadioListItem(Model));
    return Items;
}

struct MenuEntry {
    TMenuItem* Tquarlof1::*Item;
    const char* Name;
    const char* Caption;
    int Tag;
};

const MenuEntry PortMenu[] = {
    {&Tquarlof1::COM11, "COM11", "COM &1", 1},
    {&Tquarlof1::COM21, "COM21", "COM &2", 2},
    {&Tquarlof1::COM31, "COM31", "COM &3", 3},
    {&Tquarlof1::COM41, "COM41", "COM &4", 4},
};

const MenuEntry ViewMenu[] = {
    {&Tquarlof1::Pause1, "Pause1", "&Pause", 0},
    {&Tquarlof1::Copy1, "Copy1", "&Copy", 0},
    {&Tquarlof1::SelectAll1, "SelectAll1", "Select &all", 0},
    {&Tquarlof1::Save1, "Save1", "&Save...", 0},
    {&Tquarlof1::Stamps1, "Stamps1", "&Time stamps", 0},
    {&Tquarlof1::Statistics1, "Statistics1", "Statistics…", 0},
};

const MenuEntry SpeedMenu[] = {
    {&Tquarlof1::N12001, "N12001", "&1200", 1200},
    {&Tquarlof1::N24001, "N24001", "&2400", 2400},
    {&Tquarlof1::N48001, "N48001", "&4800", 4800},
    {&Tquarlof1::N96001, "N96001", "&9600", 9600},
    {&Tquarlof1::N192001, "N192001", "192&00", 19200},
    {&Tquarlof1::N384001, "N384001", "&38400", 38400},
    {&Tquarlof1::N576001, "N576001", "5&7600", 57600},
    {&Tquarlof1::N1152001, "N1152001", "11&5200", 115200},
};

}  // namespace

void Tquarlof1::LoadFormDescription() {
    BeginLoading();
    // One row more than the composer and the console take: the filters'
    // own, below the port label, so that the counts and the pause mark have
    // the rest of the label's row to themselves.
    SetFormFace(*this, "quarlof1", "Quarlo [Vers 1.6] Morvel", 734, 444 + FilterRowHeight);

    auto label = [&](const char* name, const char* caption, int left, int top, int width, TWinControl* focus) {
        TLabel* l = Place(*this, new TLabel(this), name, left, top, width, 13);
        l->SetCaption(caption);
        l->SetFocusControl(focus);
        return l;
    };
    auto edit = [&](const char* name, int left, int width) { return Place(*this, new TEdit(this), name, left, 12, width, 21); };
    auto useBox = [&](const char* name, int left, int width) {
        TCheckBox* c = Place(*this, new TCheckBox(this), name, left, -1, width, 13);
        c->SetCaption("use");
        return c;
    };

    // It ends where "To adr." begins: neither covers the other.
    fmadr = Place(*this, new TComboBox(this), "fmadr", 8, 12, 47, 21);
    fmadr->SetItems(FromAddresses);
    fmadr->SetText("E0");
    toadr = Place(*this, new TComboBox(this), "toadr", 55, 12, 66, 21);
    toadr->SetItems(ToAddresses());
    cmdedit = edit("cmdedit", 124, 53);
    subedit = edit("subedit", 181, 84);
    Label3 = label("Label3", "&Fm adr.", 0, -1, 35, fmadr);
    Label8 = label("Label8", "&To adr.", 53, -1, 34, toadr);
    Label1 = label("Label1", "&Command", 124, -1, 47, cmdedit);
    Label2 = label("Label2", "&Subcmd", 181, -1, 39, subedit);
    subuse = useBox("subuse", 227, 39);
    subuse->SetChecked(true);
    d1use = useBox("d1use", 279, 42);
    d2use = useBox("d2use", 326, 43);
    d3use = useBox("d3use", 373, 44);
    d4use = useBox("d4use", 420, 45);
    d5use = useBox("d5use", 467, 46);
    Edit1 = edit("Edit1", 279, 33);
    Edit2 = edit("Edit2", 326, 33);
    Edit3 = edit("Edit3", 373, 33);
    Edit4 = edit("Edit4", 420, 33);
    Edit5 = edit("Edit5", 467, 33);
    cbMemCont = Place(*this, new TCheckBox(this), "cbMemCont", 504, 16, 105, 17);
    cbMemCont->SetCaption("Add mem content");
    btSend = Place(*this, new TButton(this), "btSend", -1, 38, 60, 20);
    btSend->SetCaption("S&end");
    btSend->SetDefault(true);
    btSend->OnClick = Method<&Tquarlof1::btSendClick>(this);
    comlabel = label("comlabel", "comlabel", 62, 38, 42, nullptr);
    // Reading a busy bus: the counts and the pause mark after the port
    // label, each after the one before (ShowCounts); the filters below.
    countlabel = label("countlabel", "", CountLabelLeft, 38, 180, nullptr);
    pauselabel = label("pauselabel", "", 616, 38, 108, nullptr);
    pauselabel->Font()->SetColor(clRed);
    constexpr int filterTop = 37 + FilterRowHeight;
    onlyedit = Place(*this, new TEdit(this), "onlyedit", 36, filterTop, 160, 21);
    hideedit = Place(*this, new TEdit(this), "hideedit", 238, filterTop, 160, 21);
    onlylabel = label("onlylabel", "Onl&y", 8, filterTop + 4, 26, onlyedit);
    hidelabel = label("hidelabel", "&Hide", 210, filterTop + 4, 26, hideedit);
    onlyedit->OnChange = Method<&Tquarlof1::FilterChange>(this);
    hideedit->OnChange = Method<&Tquarlof1::FilterChange>(this);

    ColorConsole1 = PlaceConsole(*this, "ColorConsole1", 0, 65 + FilterRowHeight, 726, 333);
    ColorConsole1->SetAlign(alBottom);
    // As wide as the longest line of a frame whose hex fits its field, with
    // its time stamp, the longest names, its answer's time and notes: no
    // such line wraps into a second row (a ")" alone, say). The window
    // shows the left of it and scrolls sideways.
    ColorConsole1->SetCols(int(MaxFrameLine()));
    ColorConsole1->SetHistoryLines(DefaultHistory);
    ColorConsole1->OnKeyDown = Method<&Tquarlof1::ColorConsole1KeyDown>(this);

    TWinControl* const tabOrder[] = {toadr, cmdedit, subuse, subedit, d1use,  Edit1,     d2use, Edit2,    d3use,   Edit3,
                                     d4use, Edit4,   d5use,  Edit5,   btSend, cbMemCont, fmadr, onlyedit, hideedit};
    for (int i = 0; i < int(std::size(tabOrder)); ++i) tabOrder[i]->SetTabOrder(i);

    MainMenu1 = new TMainMenu(this);
    MainMenu1->SetName("MainMenu1");
    auto menu = [&](TMenuItem*& item, const char* name, const char* caption, const auto& entries, auto handler) {
        item = new TMenuItem(this);
        item->SetName(name);
        item->SetCaption(caption);
        MainMenu1->Items()->Add(item);
        for (const MenuEntry& e : entries) {
            TMenuItem* entry = new TMenuItem(this);
            entry->SetName(e.Name);
            entry->SetCaption(e.Caption);
            entry->SetTag(e.Tag);
            entry->OnClick = handler;
            item->Add(entry);
            this->*e.Item = entry;
        }
    };
    menu(COM1, "COM1", "C&OM", PortMenu, Method<&Tquarlof1::COM11Click>(this));
    COM1->OnClick = Method<&Tquarlof1::COM1Click>(this);
    auto extra = [&](TMenuItem*& item, const char* name, const char* caption, TNotifyEvent handler) {
        item = new TMenuItem(this);
        item->SetName(name);
        item->SetCaption(caption);
        item->OnClick = handler;
        COM1->Add(item);
    };
    extra(N1, "N1", "-", TNotifyEvent());
    extra(Device1, "Device1", "&Device...", Method<&Tquarlof1::Device1Click>(this));
    extra(Network1, "Network1", "&Network radio…", Method<&Tquarlof1::Network1Click>(this));
    extra(Findradio1, "Findradio1", "Find radio", Method<&Tquarlof1::Findradio1Click>(this));
    extra(Share1, "Share1", "Share this port…", Method<&Tquarlof1::Share1Click>(this));
    extra(LinesLow1, "LinesLow1", "DTR/RTS &low", Method<&Tquarlof1::LinesLow1Click>(this));
    menu(Baudrate1, "Baudrate1", "&Baudrate", SpeedMenu, Method<&Tquarlof1::N12001Click>(this));
    menu(View1, "View1", "&View", ViewMenu, TNotifyEvent());
    // The view menu's keys and handlers, in the order of ViewMenu.
    const std::pair<TShortCut, TNotifyEvent> viewActions[] = {
        {VK_PAUSE, Method<&Tquarlof1::Pause1Click>(this)}, {scCtrl + 'C', Method<&Tquarlof1::Copy1Click>(this)},
        {scCtrl + 'A', Method<&Tquarlof1::SelectAll1Click>(this)}, {scCtrl + 'S', Method<&Tquarlof1::Save1Click>(this)},
        {0, Method<&Tquarlof1::Stamps1Click>(this)}, {0, Method<&Tquarlof1::Statistics1Click>(this)},
    };
    static_assert(std::size(viewActions) == std::size(ViewMenu));
    for (int i = 0; i < View1->Count(); ++i) {
        View1->Items(i)->SetShortCut(viewActions[i].first);
        View1->Items(i)->OnClick = viewActions[i].second;
    }
    SetMenu(MainMenu1);

    Serial1 = new TSerial(this);
    Serial1->SetName("Serial1");
    Serial1->SetDataBits(d8bit);
    Serial1->SetCheckParity(false);
    Serial1->SetWaitOnTxFull(true);
    Serial1->OnRxData = Method<&Tquarlof1::Serial1RxData>(this);
    Serial1->OnDisconnect = Method<&Tquarlof1::Serial1Disconnect>(this);
    Serial1->OnReconnect = Method<&Tquarlof1::Serial1Reconnect>(this);

    WaitTimer1 = new TTimer(this);
    WaitTimer1->SetName("WaitTimer1");
    WaitTimer1->SetEnabled(false);
    WaitTimer1->OnTimer = Method<&Tquarlof1::WaitTimer1Timer>(this);
    CountTimer1 = new TTimer(this);
    CountTimer1->SetName("CountTimer1");
    CountTimer1->SetEnabled(false);
    CountTimer1->SetInterval(CountPace);
    CountTimer1->OnTimer = Method<&Tquarlof1::CountTimer1Timer>(this);

    OnCreate = Method<&Tquarlof1::FormCreate>(this);
    OnActivate = Method<&Tquarlof1::FormActivate>(this);
    OnDestroy = Method<&Tquarlof1::FormDestroy>(this);
    EndFormLoading();
}
