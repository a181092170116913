#include "port/LineFactory.h"

#include "port/SerialLine.h"

// Names of other kinds of line are told apart here and in OpensAsDevice,
// before the serial port, which takes every other name.

bool OpensAsDevice(const TLineChoice& Choice) { return !Choice.Net; }

std::unique_ptr<TRadioLine> OpenRadioLine(const TLineChoice& Choice, TRadioLine::TBytesSink Sink, TRadioLine::TNotice Notice) {
    if (Choice.Net) return std::make_unique<TNetRadio>(*Choice.Net, std::move(Sink), std::move(Notice));
    return std::make_unique<TSerialLine>(TSerialLine::TSettings{Choice.Device, Choice.Speed, Choice.RaiseLines, Choice.GoneEnds},
                                         std::move(Sink), std::move(Notice));
}
