// Composing a frame: what arrives at the other end of the port after Send.
#include "MainWindowFixture.h"

#include <QApplication>
#include <QTest>

namespace {

class ComposerTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        Line.LinkAs(2);
        StoreSettings("COM2", 9600, 2);
        Start();
        ASSERT_TRUE(Form->Serial1->Active());
    }

    // The fields as at start.
    void ResetFields() {
        Form->toadr->SetText("");
        Form->fmadr->SetText("E0");
        Form->cmdedit->SetText("");
        Form->subedit->SetText("");
        Form->subuse->SetChecked(true);
        for (TCheckBox* use : {Form->d1use, Form->d2use, Form->d3use, Form->d4use, Form->d5use}) use->SetChecked(false);
        for (TEdit* edit : {Form->Edit1, Form->Edit2, Form->Edit3, Form->Edit4, Form->Edit5}) edit->SetText("");
        Form->cbMemCont->SetChecked(false);
    }

    // The bytes of one frame, as the other end of the line receives them.
    std::string Received() { return Hex(Line.ReadUntil('\xFD')); }

    Pty Line;
};

struct Case {
    const char* Name;
    std::function<void(Tquarlof1*)> Fill;
    const char* Frame;
};

const Case Cases[] = {
    {"fields as at start", [](Tquarlof1*) {}, "FE FE 00 E0 00 00 FD"},
    {"a model chosen from the list",
     [](Tquarlof1* f) {
         f->toadr->SetText(f->toadr->Items()[8]);
         f->cmdedit->SetText("03");
         f->subuse->SetChecked(false);
     },
     "FE FE 58 E0 03 FD"},
    {"an unchecked first data byte leaves no gap",
     [](Tquarlof1* f) {
         f->toadr->SetText("58, 706MkiiG");
         f->cmdedit->SetText("03");
         f->subuse->SetChecked(false);
         f->Edit1->SetText("99");
         f->d2use->SetChecked(true);
         f->Edit2->SetText("12");
     },
     "FE FE 58 E0 03 12 FD"},
    {"every box checked",
     [](Tquarlof1* f) {
         f->toadr->SetText("5c");
         f->fmadr->SetText("E1");
         f->cmdedit->SetText("1a");
         f->subedit->SetText("00");
         const char* values[] = {"1", "2", "3", "4", "5"};
         TCheckBox* uses[] = {f->d1use, f->d2use, f->d3use, f->d4use, f->d5use};
         TEdit* edits[] = {f->Edit1, f->Edit2, f->Edit3, f->Edit4, f->Edit5};
         for (int i = 0; i < 5; ++i) {
             uses[i]->SetChecked(true);
             edits[i]->SetText(values[i]);
         }
         f->cbMemCont->SetChecked(true);
     },
     "FE FE 5C E1 1A 00 01 02 03 04 05 00 50 22 45 01 01 01 13 15 01 00 00 54 65 73 74 31 32 33 34 FD"},
    {"only the text before the first comma counts", [](Tquarlof1* f) { f->toadr->SetText("20, 2, 3"); },
     "FE FE 20 E0 00 00 FD"},
    {"the low byte of a longer number", [](Tquarlof1* f) { f->cmdedit->SetText("1FF"); }, "FE FE 00 E0 FF 00 FD"},
    {"digits up to the first other character", [](Tquarlof1* f) { f->cmdedit->SetText("5G"); }, "FE FE 00 E0 05 00 FD"},
    {"a leading blank is no number", [](Tquarlof1* f) { f->cmdedit->SetText(" 12"); }, "FE FE 00 E0 00 00 FD"},
    {"a sign is no number", [](Tquarlof1* f) { f->cmdedit->SetText("-1"); }, "FE FE 00 E0 00 00 FD"},
    {"a C prefix reads as 0 up to the x", [](Tquarlof1* f) { f->cmdedit->SetText("0x12"); }, "FE FE 00 E0 00 00 FD"},
    {"reading stops before the value passes 32 bits", [](Tquarlof1* f) { f->subedit->SetText("123456789"); },
     "FE FE 00 E0 00 78 FD"},
    {"lower-case digits", [](Tquarlof1* f) { f->subedit->SetText("fe"); }, "FE FE 00 E0 00 FE FD"},
};

}  // namespace

TEST_F(ComposerTest, SendWritesTheFrameOfTheFields) {
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.Name);
        ResetFields();
        c.Fill(Form);
        QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
        EXPECT_EQ(Received(), c.Frame);
    }
    EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ComposerTest, EnterInAFieldSendsToo) {
    for (TWinControl* field : std::initializer_list<TWinControl*>{Form->cmdedit, Form->toadr, Form->d3use}) {
        ResetFields();
        Form->cmdedit->SetText("07");
        field->SetFocus();
        ASSERT_TRUE(WaitFor([] { return QApplication::focusWidget() != nullptr; }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(Received(), "FE FE 00 E0 07 00 FD") << field->Name();
    }
}

TEST_F(ComposerTest, SendingOnAClosedPortSaysSoAndWritesNothing) {
    Form->Serial1->SetActive(false);
    QTest::mouseClick(Form->btSend->Widget(), Qt::LeftButton);
    EXPECT_EQ(Hex(Line.Drain()), "");
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0], "The port is not active");
}
