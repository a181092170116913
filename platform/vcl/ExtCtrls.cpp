#include "ExtCtrls.h"

#include <QTimer>

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FTimer(std::make_unique<QTimer>()) {
    FTimer->setTimerType(Qt::PreciseTimer);  // intervals of a few milliseconds mean what they say
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
        if (OnTimer.Assigned()) OnTimer(this);
    });
    Update();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(unsigned Value) {
    FInterval = Value;
    Update();
}

// A running timer keeps counting when it is enabled again.
void TTimer::SetEnabled(bool Value) {
    if (Value == FEnabled) return;
    FEnabled = Value;
    Update();
}

// As set, started again: a new interval counts from now.
void TTimer::Update() {
    if (FEnabled && FInterval > 0)
        FTimer->start(int(FInterval));
    else
        FTimer->stop();
}
