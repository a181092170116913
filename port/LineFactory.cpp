#include "port/LineFactory.h"

#include "port/SerialLine.h"

bool OpensAsDevice(const TLineChoice& Choice) { return !Choice.Net && !Choice.Server; }

std::unique_ptr<TRadioLine> OpenRadioLine(const TLineChoice& Choice, TRadioLine::TBytesSink Sink, TRadioLine::TNotice Notice) {
    if (Choice.Net) return std::make_unique<TNetRadio>(*Choice.Net, std::move(Sink), std::move(Notice));
    if (Choice.Server)
        return std::make_unique<TSerialServerLine>(TSerialServerLine::TSettings{*Choice.Server, Choice.Speed, Choice.RaiseLines},
                                                   std::move(Sink), std::move(Notice));
    return std::make_unique<TSerialLine>(TSerialLine::TSettings{Choice.Device, Choice.Speed, Choice.RaiseLines, Choice.GoneEnds},
                                         std::move(Sink), std::move(Notice));
}
