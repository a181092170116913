// The bytes of the CI-V protocol that code acts on: the frame's fixed
// bytes, the special bus addresses and the command codes that the window,
// the decoder, the monitor and civsim's radios look for. A frame on the
// wire: Preamble Preamble to-address from-address command data... End.
// Standard C++ only.
#pragma once

#include <cstdint>

namespace civ {

// Fixed bytes of a frame.
inline constexpr uint8_t Preamble = 0xFE; // twice at the start of every frame
inline constexpr uint8_t End = 0xFD;      // ends a frame
inline constexpr uint8_t Jam = 0xFC;      // sent by a radio that noticed a collision

// Acknowledgements, sent in the place of a command.
inline constexpr uint8_t Ok = 0xFB;
inline constexpr uint8_t Ng = 0xFA;

// Bus addresses.
inline constexpr uint8_t Broadcast = 0x00;  // to all; also the to-address of transceive broadcasts
inline constexpr uint8_t Controller = 0xE0; // the PC; a controller may use E0 to EF
inline constexpr uint8_t LastController = 0xEF;
inline constexpr uint8_t IC735 = 0x04;      // the one radio that sends and takes four-byte frequencies
inline constexpr uint8_t R7000 = 0x08;      // reports SSB as mode 05 (FM elsewhere)

// Commands.
inline constexpr uint8_t CmdFreq = 0x00;      // transceive form: a frequency, without acknowledgement
inline constexpr uint8_t CmdMode = 0x01;      // transceive form: a mode
inline constexpr uint8_t CmdReadEdges = 0x02;
inline constexpr uint8_t CmdReadFreq = 0x03;
inline constexpr uint8_t CmdReadMode = 0x04;
inline constexpr uint8_t CmdWriteFreq = 0x05;
inline constexpr uint8_t CmdWriteMode = 0x06;
inline constexpr uint8_t CmdSelectVfo = 0x07;  // alone: VFO mode; a sub-command picks VFO A or B, main or sub
inline constexpr uint8_t CmdReadOffset = 0x0C;  // the duplex offset: 3 BCD bytes, least first, in 100 Hz
inline constexpr uint8_t CmdSetOffset = 0x0D;
inline constexpr uint8_t CmdScan = 0x0E;
inline constexpr uint8_t CmdSplit = 0x0F;      // 00 off, 01 on
inline constexpr uint8_t CmdStep = 0x10;       // the tuning step
inline constexpr uint8_t CmdAttenuator = 0x11;
inline constexpr uint8_t CmdAntenna = 0x12;
inline constexpr uint8_t CmdAnnounce = 0x13;  // the speech synthesizer
inline constexpr uint8_t CmdLevel = 0x14;
inline constexpr uint8_t CmdMeter = 0x15;
inline constexpr uint8_t CmdSwitch = 0x16;
inline constexpr uint8_t CmdRigId = 0x19;
inline constexpr uint8_t CmdExtended = 0x1A;
inline constexpr uint8_t CmdTone = 0x1B;
inline constexpr uint8_t CmdTransmit = 0x1C;
// Commands of current radios.
inline constexpr uint8_t CmdPower = 0x18;     // 00 off, 01 on; woken by a run of FE first
inline constexpr uint8_t CmdEdges = 0x1E;     // the transmit band edges
inline constexpr uint8_t CmdRit = 0x21;       // RIT and delta-TX offset and switches
inline constexpr uint8_t CmdRxFreq = 0x25;    // the selected (00) or unselected (01) receiver's frequency
inline constexpr uint8_t CmdRxMode = 0x26;    // ... its mode, data mode and filter
inline constexpr uint8_t CmdScope = 0x27;     // the spectrum scope
inline constexpr uint8_t CmdMainSub = 0x29;   // prefix: the inner command goes to main (00) or sub (01)

// Mode codes (commands 01, 04, 06 and the current radios' 26), as the
// radios' manuals and Hamlib icom_defs.h (S_LSB to S_DD) give them.
inline constexpr uint8_t ModeLsb = 0x00;
inline constexpr uint8_t ModeUsb = 0x01;
inline constexpr uint8_t ModeAm = 0x02;
inline constexpr uint8_t ModeCw = 0x03;
inline constexpr uint8_t ModeRtty = 0x04;
inline constexpr uint8_t ModeFm = 0x05;     // SSB on the R7000
inline constexpr uint8_t ModeWideFm = 0x06;
inline constexpr uint8_t ModeCwR = 0x07;
inline constexpr uint8_t ModeRttyR = 0x08;
inline constexpr uint8_t ModeSyncAm = 0x11;
inline constexpr uint8_t ModePsk = 0x12;
inline constexpr uint8_t ModePskR = 0x13;
inline constexpr uint8_t ModeDv = 0x17;     // D-STAR
inline constexpr uint8_t ModeDd = 0x22;

// Sub-commands of the switch command (CmdSwitch); the value follows, but for
// the R8500's own codes that switch by themselves (Hamlib icom_defs.h S_FUNC_*).
inline constexpr uint8_t SwitchPreamp = 0x02;     // 00 off, 01 and 02 the preamps
inline constexpr uint8_t SwitchAgcOff = 0x10;     // R8500
inline constexpr uint8_t SwitchAgcOn = 0x11;      // R8500
inline constexpr uint8_t SwitchAgc = 0x12;        // 01 fast, 02 mid, 03 slow
inline constexpr uint8_t SwitchNbOff = 0x20;      // R8500
inline constexpr uint8_t SwitchNbOn = 0x21;       // R8500
inline constexpr uint8_t SwitchNb = 0x22;
inline constexpr uint8_t SwitchApfOff = 0x30;     // R8500
inline constexpr uint8_t SwitchApfOn = 0x31;      // R8500
inline constexpr uint8_t SwitchApf = 0x32;        // the IC-705: 00 to 03
inline constexpr uint8_t SwitchNr = 0x40;
inline constexpr uint8_t SwitchAutoNotch = 0x41;
inline constexpr uint8_t SwitchTone = 0x42;       // repeater tone
inline constexpr uint8_t SwitchToneSquelch = 0x43;
inline constexpr uint8_t SwitchComp = 0x44;
inline constexpr uint8_t SwitchMonitor = 0x45;
inline constexpr uint8_t SwitchVox = 0x46;
inline constexpr uint8_t SwitchBreakIn = 0x47;    // 00 off, 01 semi, 02 full
inline constexpr uint8_t SwitchManualNotch = 0x48;
inline constexpr uint8_t SwitchRttyFilter = 0x49;
inline constexpr uint8_t SwitchDtcs = 0x4B;
inline constexpr uint8_t SwitchVsc = 0x4C;
inline constexpr uint8_t SwitchTwinPeak = 0x4F;
inline constexpr uint8_t SwitchDialLock = 0x50;
// Hamlib icom_defs.h S_FUNC_ANTRX to S_FUNC_SSBT; 5D and the ranges from
// wfview's rigs/IC-7300.rig and IC-705.rig.
inline constexpr uint8_t SwitchAntRx = 0x53;      // the receive antenna, 00 or 01
inline constexpr uint8_t SwitchDspFilter = 0x56;  // the DSP filter (wfview: 00 to 31)
inline constexpr uint8_t SwitchNotchWidth = 0x57; // the manual notch's width, 00 to 02
inline constexpr uint8_t SwitchSsbTxBw = 0x58;    // the SSB transmit bandwidth, 00 to 02
inline constexpr uint8_t SwitchToneType = 0x5D;   // the tone squelch type, 00 to 09
inline constexpr uint8_t SwitchIpPlus = 0x65;

// Sub-commands of the meter command (CmdMeter).
inline constexpr uint8_t MeterSquelch = 0x01; // squelch open or closed
inline constexpr uint8_t MeterS = 0x02;
inline constexpr uint8_t MeterPower = 0x11;   // RF power, SWR and ALC: the transmit meters
inline constexpr uint8_t MeterSwr = 0x12;
inline constexpr uint8_t MeterAlc = 0x13;
inline constexpr uint8_t MeterComp = 0x14;    // the meters of current radios: compression,
inline constexpr uint8_t MeterVd = 0x15;      // drain voltage,
inline constexpr uint8_t MeterId = 0x16;      // drain current,
inline constexpr uint8_t MeterOverflow = 0x07; // the receiver overloaded (00 no, 01 yes)

// Sub-commands of the VFO command (CmdSelectVfo).
inline constexpr uint8_t VfoA = 0x00;
inline constexpr uint8_t VfoB = 0x01;
inline constexpr uint8_t VfoEqual = 0xA0;    // A = B
inline constexpr uint8_t VfoExchange = 0xB0; // A and B exchanged

// Sub-commands of the level command (CmdLevel): Hamlib icom_defs.h S_LVL_AF
// to S_LVL_DRIVE; 15 on as the decoder names them.
inline constexpr uint8_t LevelAf = 0x01;
inline constexpr uint8_t LevelRf = 0x02;
inline constexpr uint8_t LevelSquelch = 0x03;
inline constexpr uint8_t LevelIfShift = 0x04;
inline constexpr uint8_t LevelApf = 0x05;
inline constexpr uint8_t LevelNr = 0x06;
inline constexpr uint8_t LevelPbtInside = 0x07;
inline constexpr uint8_t LevelPbtOutside = 0x08;
inline constexpr uint8_t LevelCwPitch = 0x09;
inline constexpr uint8_t LevelRfPower = 0x0A;
inline constexpr uint8_t LevelMicGain = 0x0B;
inline constexpr uint8_t LevelKeySpeed = 0x0C;
inline constexpr uint8_t LevelNotch = 0x0D;
inline constexpr uint8_t LevelComp = 0x0E;
inline constexpr uint8_t LevelBreakInDelay = 0x0F;
inline constexpr uint8_t LevelBalance = 0x10;
inline constexpr uint8_t LevelAgc = 0x11;
inline constexpr uint8_t LevelNb = 0x12;
inline constexpr uint8_t LevelDigiSel = 0x13;
inline constexpr uint8_t LevelDrive = 0x14;
inline constexpr uint8_t LevelMonitorGain = 0x15;
inline constexpr uint8_t LevelVoxGain = 0x16;
inline constexpr uint8_t LevelAntiVox = 0x17;
inline constexpr uint8_t LevelContrast = 0x18;
inline constexpr uint8_t LevelBrightness = 0x19;
inline constexpr uint8_t LevelBass = 0x1B;
inline constexpr uint8_t LevelTreble = 0x1C;

// Sub-command of the rig ID command (CmdRigId): read the ID.
inline constexpr uint8_t RigIdRead = 0x00;

// Sub-commands of the extended command (CmdExtended) on current radios.
inline constexpr uint8_t ExtMemory = 0x00;      // memory content: channel (two BCD bytes), then its record
inline constexpr uint8_t ExtBandStack = 0x01;   // band stacking register: band, register (BCD), then its record
inline constexpr uint8_t ExtFilterWidth = 0x03; // the filter's width: an index, one BCD byte
inline constexpr uint8_t ExtMenu = 0x05;     // menu item (two BCD bytes), then its value
inline constexpr uint8_t ExtDataMode = 0x06; // data mode (00 off, 01 on), then filter

// Sub-commands of the transmit command (CmdTransmit).
inline constexpr uint8_t TransmitPtt = 0x00;
inline constexpr uint8_t TransmitTuner = 0x01; // 00 off, 01 on, 02 tune
inline constexpr uint8_t TransmitFreq = 0x03;  // the transmit frequency

// Sub-commands of the RIT command (CmdRit).
inline constexpr uint8_t RitOffset = 0x00; // two BCD bytes of Hz, least significant first, then 00 + or 01 -
inline constexpr uint8_t RitOn = 0x01;
inline constexpr uint8_t DeltaTxOn = 0x02;

// Sub-commands of the scope command (CmdScope). A waveform frame: ScopeWave,
// the scope (00 main), the frame's number and the number of frames of the
// sweep (both BCD), then in the first frame the mode, two frequencies and an
// out-of-range byte, in the others the points.
inline constexpr uint8_t ScopeWave = 0x00;
inline constexpr uint8_t ScopeOn = 0x10;     // the scope itself on or off
inline constexpr uint8_t ScopeOutput = 0x11; // the sweeps sent out on CI-V, or not
// Settings of one scope: the scope's number (ScopeMain), then the value.
inline constexpr uint8_t ScopeMode = 0x14;   // 00 centre, 01 fixed, 02 scroll centre, 03 scroll fixed
inline constexpr uint8_t ScopeSpan = 0x15;   // the span each side of the centre, in Hz as a frequency
inline constexpr uint8_t ScopeEdge = 0x16;   // which set of fixed edges, 1 to 4
inline constexpr uint8_t ScopeHold = 0x17;   // 00 off, 01 on
inline constexpr uint8_t ScopeRef = 0x19;    // reference level: 0.01 dB as two BCD bytes, then 00 + or 01 -
inline constexpr uint8_t ScopeSpeed = 0x1A;  // 00 fast, 01 mid, 02 slow
// Hamlib icom_defs.h S_SCP_STX, S_SCP_CFQ, S_SCP_VBW, S_SCP_RBW; the ranges
// of wfview's rigs/IC-7300.rig and IC-705.rig.
inline constexpr uint8_t ScopeDuringTx = 0x1B; // 00 off, 01 on
inline constexpr uint8_t ScopeCentreType = 0x1C; // 00 to 02
inline constexpr uint8_t ScopeVbw = 0x1D;      // video bandwidth, 00 or 01
inline constexpr uint8_t ScopeRbw = 0x1F;      // resolution bandwidth, 00 to 02
inline constexpr uint8_t ScopeMain = 0x00;   // the main scope (01 the sub scope)

} // namespace civ
