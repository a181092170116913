#include "port/CivLine.h"

DCB CivLineDcb(DWORD Speed) {
    DCB Dcb{};
    Dcb.DCBlength = sizeof(DCB);
    Dcb.BaudRate = Speed;
    Dcb.fBinary = 1;  // the only mode Win32 has
    Dcb.ByteSize = 8;
    Dcb.Parity = NOPARITY;
    Dcb.StopBits = ONESTOPBIT;
    return Dcb;
}

bool SetCivLine(HANDLE Port, DWORD Speed) {
    const DCB Dcb = CivLineDcb(Speed);
    COMMTIMEOUTS ReadAtOnce{MAXDWORD, 0, 0, 0, 0};
    if (!SetupComm(Port, CivQueueSize, CivQueueSize) || !SetCommState(Port, &Dcb) ||
        !SetCommTimeouts(Port, &ReadAtOnce))
        return false;
    // A device without modem lines (a pseudo-terminal) refuses: no matter.
    EscapeCommFunction(Port, SETDTR);
    EscapeCommFunction(Port, SETRTS);
    return true;
}
