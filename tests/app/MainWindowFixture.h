#pragma once

// The real main window in a temporary settings home, with message boxes
// recorded instead of shown.
#include "app/quarlounit1.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"

#include "Pty.h"
#include "TempConfigHome.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class MainWindowTest : public testing::Test {
protected:
    static constexpr char Key[] = "SOFTWARE\\Morvel-soft\\icom-civ";

    void SetUp() override {
        SetMessageDlgHook([this](const AnsiString& msg, TMsgDlgType) {
            Dialogs.push_back(msg);
            return mrOk;
        });
        App = std::make_unique<TApplication>();
    }
    void TearDown() override {
        App.reset();
        SetMessageDlgHook(nullptr);
    }

    // Stores settings as a closed program would have left them.
    static void StoreSettings(const std::string& port, int speed, int portNum) {
        TRegistry reg;
        reg.OpenKey(Key, true);
        reg.WriteString("port", port);
        reg.WriteInteger("speed", speed);
        reg.WriteInteger("pnum", portNum);
    }

    // How long a request waits for its answer before the window says none came.
    static void StoreAnswerWait(int ms) {
        TRegistry reg;
        reg.OpenKey(Key, true);
        reg.WriteInteger("answerwait", ms);
    }

    // The settings as the program left them, each with its type.
    static void ExpectStoredSettings(const std::string& port, int speed, int portNum) {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(Key, false));
        EXPECT_EQ(reg.GetDataType("port"), rdString);
        EXPECT_EQ(reg.GetDataType("speed"), rdInteger);
        EXPECT_EQ(reg.GetDataType("pnum"), rdInteger);
        EXPECT_EQ(reg.ReadString("port"), port);
        EXPECT_EQ(reg.ReadInteger("speed"), speed);
        EXPECT_EQ(reg.ReadInteger("pnum"), portNum);
    }

    // Creates, shows and activates the window, as the program start does.
    void Start() {
        App->CreateForm(Form);
        Form->Show();
        ASSERT_TRUE(WaitFor([&] { return Form->comlabel->Caption() != "comlabel"; })) << "the window was never activated";
    }
    // Closes the program: the window is destroyed and writes its settings.
    void Finish() {
        App.reset();
        Form = nullptr;
    }

    // Serves messages until the condition holds or a generous time has passed.
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }
    // Serves messages for a while, for checks that nothing more happens.
    static void Settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
        WaitFor([] { return false; }, time);
    }

    // Fills the composer for the radio at 58: from-address, command and the
    // data bytes given (each with its box checked; no sub-command).
    void FillComposer(const char* From, const char* Command, std::initializer_list<const char*> Data = {}) {
        Form->toadr->SetText("58, 706MkiiG");
        Form->fmadr->SetText(From);
        Form->cmdedit->SetText(Command);
        Form->subuse->SetChecked(false);
        TCheckBox* uses[] = {Form->d1use, Form->d2use, Form->d3use, Form->d4use, Form->d5use};
        TEdit* edits[] = {Form->Edit1, Form->Edit2, Form->Edit3, Form->Edit4, Form->Edit5};
        int i = 0;
        for (const char* value : Data) {
            uses[i]->SetChecked(true);
            edits[i++]->SetText(value);
        }
        for (; i < 5; ++i) uses[i]->SetChecked(false);
    }

    std::string Row(int y) const {
        TColorConsole* c = Form->ColorConsole1;
        return std::string(c->CellAt(0, y), size_t(c->Cols()));
    }
    // The console's rows, one after the other.
    std::string Screen() const {
        std::string all;
        for (int y = 0; y < Form->ColorConsole1->Rows(); ++y) all += Row(y);
        return all;
    }
    // Waits until the console shows the text.
    bool Shows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return WaitFor([&] { return Screen().find(text) != std::string::npos; }, limit);
    }
    // A row of the console: the text, then blanks to its last column.
    std::string Padded(const std::string& text) const {
        return text + std::string(size_t(Form->ColorConsole1->Cols()) - text.size(), ' ');
    }
    TColor BkColorAt(int x, int y) const {
        TColorConsole* c = Form->ColorConsole1;
        return c->AttrManager()->GetAttr(int(*c->AttrAt(x, y)))->BkColor();
    }

    TempConfigHome Home;
    std::vector<std::string> Dialogs;
    std::unique_ptr<TApplication> App;
    Tquarlof1* Form = nullptr;
};
