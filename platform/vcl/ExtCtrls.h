// A timer of the GUI toolkit layer: OnTimer runs on the GUI thread every
// Interval milliseconds while Enabled.
#pragma once

#include "Classes.h"

#include <memory>

class QTimer;

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    unsigned Interval() const { return FInterval; }
    void SetInterval(unsigned Value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    TNotifyEvent OnTimer;

    AnsiString ClassName() const override { return "TTimer"; }

private:
    void Update();

    std::unique_ptr<QTimer> FTimer;
    unsigned FInterval = 1000;
    bool FEnabled = true;
};
