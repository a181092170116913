// The unit's empty form: created at start, never shown.
#pragma once

#include "platform/vcl/Forms.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner);
    AnsiString ClassName() const override { return "TForm1"; }
};

extern TForm1* Form1;
