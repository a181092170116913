// Quarlo: a tester for the CI-V bus. One window; no arguments are read.
#include "app/quarlounit1.h"
#include "civ/quarlo_support_form.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication qt(argc, argv);
    TApplication application;
    Application->Initialize();
    Application->SetTitle("Quarlo");
    Application->CreateForm(quarlof1);
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
