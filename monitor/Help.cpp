// quarlo-monitor --help: every option, and what the program does.
#include "monitor/Options.h"

std::string HelpText() {
    return R"(Usage: quarlo-monitor [--port COMn | --device PATH] [--speed BAUD] [OPTION]...
       quarlo-monitor --net HOST[:PORT] --user NAME [--password-file FILE] [OPTION]...
       quarlo-monitor --list
       quarlo-monitor [--port COMn | --device PATH] --find [--lines low]
       quarlo-monitor [PORT OPTIONS] --share LINK [--time] [--capture FILE]
       quarlo-monitor --replay FILE [--realtime] [--time] [--echo] [--names FILE] [--only SPEC]... [--hide SPEC]...
       quarlo-monitor [PORT OPTIONS] --send "FE FE 58 E0 03 FD" [--wait TIME]
       quarlo-monitor [PORT OPTIONS] --to ADDR --cmd CMD [--sub SUB] [--data BYTES]... [--wait TIME]
Prints every frame on the CI-V bus as one line, as the Quarlo window shows it:
the frame's bytes in hex (from-address, to-address, command, data) padded to
40 characters, the sender's name, ">", the receiver's name, ":", the command
name, ":" and a reading of the content. It runs until Ctrl+C, SIGTERM or
SIGHUP, then prints a summary on standard error: frames, bytes, broken frames
(and frames hidden by --only and --hide).

The port:
  --port COMn        the port COMn (COM1 to COM255; also \\.\COMn), found as
                     Quarlo finds it: the device that
                     $XDG_CONFIG_HOME/quarlo/dosdevices/comN links to (default
                     ~/.config/quarlo/dosdevices/comN), else /dev/ttyS<n-1>
  --device PATH      the serial device at PATH, such as /dev/ttyUSB0, or a
                     name in /dev/serial/by-id, which stays the same when the
                     device is plugged in again; or a radio behind a serial
                     server such as ser2net: tcp:HOST:PORT (raw TCP: the
                     server's own speed and lines) or rfc2217:HOST:PORT
                     (telnet with RFC 2217: --speed and --lines are set
                     through it); HOST a name, an IPv4 address or [IPv6]. A
                     lost connection is tried again every 2 s
  --speed BAUD       the line speed: any rate the device accepts, such as 9600
                     or 115200
                     Without --port and --device the monitor opens the port
                     that Quarlo saved when it last closed, without --speed at
                     the saved speed (9600 when there is none). The port is
                     opened exclusively, as Quarlo opens it: 8 data bits, no
                     parity, one stop bit, no flow control, DTR and RTS raised.
                     A port that another program holds is refused.
                     When the port's device goes away (radio off, cable
                     pulled) the monitor says so, waits for it and goes on
                     when it is back, as the window does; --send and --to end
                     at once with status 4 instead.
  --lines low|high   keep DTR and RTS low, for a radio that transmits while
                     one of them is high, or raise them. Without it, as the
                     window last kept them (raised when it never did). The
                     system raises both while it opens the device, so a
                     pulse of a few milliseconds remains.

A radio on the network (LAN or Wi-Fi: IC-705, IC-9700, IC-7610, IC-905, or a
PC server such as wfserver), in place of the port:
  --net HOST[:PORT]  the radio at HOST (a name or an IPv4 address), its
                     control port PORT (50001 unless given), through Icom's
                     remote protocol
  --user NAME        the user name of the radio's network settings
  --password-file FILE
                     the password: the first line of FILE. Without it, from
                     the environment variable QUARLO_PASSWORD, else asked on
                     the terminal (without echo). Never on the command line,
                     which other users can read; never shown or captured.
                     What goes wrong is said in words and ends the monitor
                     (status 4): no answer from the host within 10 s, the user
                     name or password refused, the radio busy with another
                     program (on which computer). When the radio stops
                     answering (15 s without a packet) the monitor says so and
                     connects again by itself as soon as it answers.

What is shown:
  --time             begin each line with the local time at which the frame's
                     end byte arrived, HH:MM:SS.mmm
  --answer-wait TIME how long a request (a frame from a controller to a radio)
                     waits for its answer, 500ms unless told; then a line
                     "!! no answer from RADIO to COMMAND after TIME" says that
                     none came. An answer's line ends with the time it took,
                     such as (+18 ms), and an FA line with what was refused.
  --stats N          print the statistics every N seconds on standard error,
                     as well as at the end: per radio and controller and per
                     command the requests, answers, refusals, requests
                     without answer and the answer times; frames and bytes a
                     second, the line's load, broken frames, collisions,
                     unsolicited frames and bytes in no frame
  --echo             also show the frames from the controller address E0,
                     which the window hides (the echo of what a PC sends on
                     the one-wire bus)
                     Frames that do not fit the pattern FE FE to from command
                     [data] FD (to and from 00 to EF, any command but FC, at
                     most 1024 data bytes, no FE after the addresses began)
                     are not shown; they count as broken frames. A run of FE
                     before a frame, as a controller sends to wake a radio,
                     is one preamble.
  --names FILE       name the bus addresses from FILE instead of names.txt in
                     Quarlo's configuration folder ($XDG_CONFIG_HOME/quarlo,
                     default ~/.config/quarlo): one name a line, the address
                     in hex, then the name, such as "94 IC7300 shack"; lines
                     that begin with "#" are comments. These names come
                     first, then the models of the radio table.
  --only SPEC        show only the frames that match SPEC (one of several
                     --only); may be repeated
  --hide SPEC        do not show the frames that match SPEC; may be repeated
                     SPEC is a command (27), a command and its sub-command
                     (27.00) or an address, as sender or receiver (@94), in
                     hex; several may be given in one SPEC, separated by
                     blanks or commas. --only applies first, then --hide.
                     Frames from E0 are left out before any filter (unless
                     --echo). The summary counts the frames not shown as
                     hidden.

Sharing the port with another program:
  --share LINK       make a virtual serial port for another program (a
                     rig-control daemon, a logger), linked at LINK, and stand
                     between it and the radio: every byte it writes goes to
                     the port unchanged and at once, every byte from the port
                     goes to it. Each frame is shown once, marked ">>" for the
                     program's and "<<" for the bus's; on a one-wire bus the
                     echo of a program's frame is noted on its line as
                     "[echo ok]" (or "[echo changed]") instead of a line of
                     its own, and frames from E0 are shown. The port keeps
                     --speed; the program's speed setting is ignored. The
                     virtual port has no modem lines (keying by RTS or DTR
                     does not pass; CI-V keying, 1C 00, does). The program may
                     close and open LINK again; while none holds it, bytes
                     from the radio are shown and go nowhere. As on a serial
                     line, a program that writes faster than the radio's
                     line is held up (at most 4 KB wait for the radio), and
                     of the radio's bytes at most 4 KB wait for a program
                     that does not read; the rest is dropped and said once.
                     When the port goes away, the share waits for it to come
                     back. LINK is
                     never followed: a file, a folder or another link there is
                     refused; only a link to a virtual port that is gone is
                     replaced. Cannot go with --send.

Capture and replay:
  --capture FILE     also write every received byte with its arrival time to
                     FILE (replacing it), in the capture format below
                     With --share, every line marks its side (see below).
  --replay FILE      read a capture file instead of a port and show its frames;
                     FILE - reads standard input
  --realtime         with --replay: show the frames at the pace they were
                     recorded, instead of at once

Sending one frame (a CI-V ping):
  --send "BYTES"     send one frame, given as hex bytes separated by blanks or
                     commas, "FE FE to from command [data] FD", at most 1024
                     data bytes
  --to ADDR          or compose the frame from fields as the window does: the
                     to-address (text after a comma is ignored, so "58, IC706"
                     works)
  --from ADDR        the from-address (default E0)
  --cmd CMD          the command
  --sub SUB          a sub-command
  --data BYTES       data bytes, separated by blanks or commas; may be repeated
  --mem              append the window's 20-byte memory-content block
                     (145.225 MHz, "Test1234")
                     Fields are hex numbers, read as the window reads them:
                     the low 8 bits count, so 1FF sends FF.
  --wait TIME        how long to show what comes back, then end: such as
                     500ms, 2s or 1.5s; a bare number counts milliseconds
                     (default 500ms)
                     The exit status tells whether the addressed device
                     answered (an answer comes from the to-address, or from
                     any device for a frame to 00, and goes to the
                     from-address) while the request waited for it
                     (--answer-wait).

  --list             list the serial devices, one a line: the path to give
                     to --device, the radio or adapter, the device it leads
                     to; then exit
  --find             find the radios on the port: at each speed from 115200
                     down to 1200 baud ask who is there (rig ID, 19 00, to
                     all), and where anything arrived ask each address of the
                     radio table in turn. Prints each radio that answers, one
                     a line: its address, its name and the speed; then what
                     was seen (echo, transceive) on standard error. Takes at
                     most 30 seconds; Ctrl+C ends it with what was found.
  --help             show this help and exit

Output:
  Lines go to standard output; a pipe or a file gets each line as soon as its
  frame has arrived. Messages and the summary go to standard error, one line
  each; bytes of a file that a terminal would act on are shown as \x1b. A number is shown with the thousands and decimal separators of the
  locale (LC_NUMERIC, LC_ALL, LANG), as in the window.

Capture format:
  A text file. Lines that begin with "#" are comments; blank lines are
  ignored. Every other line holds a time, in seconds since 1970-01-01 00:00
  UTC with six decimals, then bytes, each as two hex digits, separated by
  blanks: each frame on a line of its own with the time its end byte
  arrived, the bytes between frames with the time they arrived:
      # quarlo-monitor capture of COM2 at 9600 baud
      1765966530.123456 FE FE 00 58 00 00 50 07 14 00 FD
  The bytes of all lines, in order, are the received byte stream, broken
  frames and noise included. With --share, a mark after the time tells the
  side of the line's bytes, ">>" the program's, "<<" the bus's:
      1765966530.123456 >> FE FE 58 E0 03 FD
  The last line, "# ended at 1765966540.000000", says until when the bus was
  listened to: a replay lets waiting requests wait until then, as they did.
  Where a capture stops without its end line (cut short, or bytes after
  it), the requests still waiting are said unanswered. Times that go back
  (captures pieced together) are said once; an answer before its request
  counts 0 ms.
  The file is written as the frames end, so it is whole up to the last frame
  received even when the program is stopped or the port goes away.
  A replay refuses a line longer than 64 KB and a time past the end of the
  clock (in 2262). A FIFO or a pipe works for both --capture (a FIFO must
  have a reader) and --replay.

Exit status:
  0  ended by Ctrl+C, SIGTERM or SIGHUP, or at the end of a replay; with
     --send or --to: the addressed device answered; with --find: a radio
     answered
  1  with --send or --to: the addressed device answered FA (not good)
  2  with --send or --to: no answer within the wait; with --find: no radio
     answered
  3  a bad command line, or no port given and none saved
  4  the port cannot be opened (missing, busy, refused speed) or went away
     during --send or --to (otherwise it is waited for), or the network
     radio cannot be reached (no answer, refused, busy), or a file cannot be
     read or written (--names FILE included), or a replayed line is not in
     the capture format, or the link of --share cannot be made, or standard
     output cannot be written (a full disk, a reader that has gone, as after
     | head)

Examples:
  quarlo-monitor --port COM2 --speed 19200 --time
  quarlo-monitor --device /dev/ttyUSB0 --speed 115200 --capture bus.txt
  quarlo-monitor --replay bus.txt --realtime --time
  quarlo-monitor --port COM2 --speed 19200 --share ~/civ-share --time
  quarlo-monitor --port COM2 --to 58 --cmd 03 --wait 300ms && echo there
  quarlo-monitor --net 192.168.1.20 --user op --password-file ~/.ic705-password
)";
}
