#include "quarlo_support_form.h"

TForm1* Form1 = nullptr;

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
    BeginLoading();
    SetName("Form1");
    SetCaption("Form1");
    SetBounds(400, 208, 870, 640);
    SetVisible(false);
    EndFormLoading();
}
