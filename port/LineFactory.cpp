#include "port/LineFactory.h"

#include "port/SerialLine.h"

std::unique_ptr<TRadioLine> OpenRadioLine(const TLineChoice& Choice, TRadioLine::TBytesSink Sink, TRadioLine::TNotice Notice) {
    if (Choice.Net) return std::make_unique<TNetRadio>(*Choice.Net, std::move(Sink), std::move(Notice));
    // A device's name that is no other kind of line's is a serial port.
    return std::make_unique<TSerialLine>(TSerialLine::TSettings{Choice.Device, Choice.Speed, Choice.RaiseLines, Choice.GoneEnds},
                                         std::move(Sink), std::move(Notice));
}
