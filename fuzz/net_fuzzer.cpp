// Arbitrary datagrams through the network protocol's packet reader, and
// into both sides of a session that is open: the radio's server and the
// client. Checks what must hold for every input: nothing is read outside a
// datagram, everything either side sends is a whole packet of its stream,
// and the server keeps no more clients than it may.
//
// Input: the whole input is first read as one datagram of each stream; then
// as a list of datagrams, each [stream][to whom][length, 2 bytes][bytes].
#include "net/IcomClient.h"
#include "net/IcomServer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace net;

void Require(bool Condition) {
    if (!Condition) __builtin_trap();
}

constexpr uint32_t ServerAddress = 0x7f000001, ClientAddress = 0x7f000002;
constexpr TStreamKind Streams[] = {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio};

void CheckParsed(const TPacket& P, TByteView Datagram) {
    if (P.Kind == TKind::CivData) {
        TByteView Bytes = std::get<TCivData>(P.Body).Bytes;
        Require(Bytes.data() >= Datagram.data() && Bytes.data() + Bytes.size() <= Datagram.data() + Datagram.size());
        Require(!Bytes.empty());
    }
    if (P.Kind == TKind::Retransmit) Require(!std::get<TRetransmit>(P.Body).Ranges.empty());
}

uint16_t PortOf(TStreamKind S, uint16_t First) { return uint16_t(First + (S == TStreamKind::Civ) + 2 * (S == TStreamKind::Audio)); }

struct TPair {
    TIcomServer Server{[] {
        TServerSettings S;
        S.Address = ServerAddress;
        S.User = "op";
        S.Password = "pw";
        S.Radios.push_back({"IC-705", 0xa4, 115200, TGuid{1}});
        return S;
    }()};
    TIcomClient Client{[] {
        TClientSettings S;
        S.Radio = {ServerAddress, DefaultControlPort};
        S.LocalAddress = ClientAddress;
        S.LocalControlPort = 40001;
        S.LocalCivPort = 40002;
        S.LocalAudioPort = 40003;
        S.User = "op";
        S.Password = "pw";
        S.ClientName = "fuzz";
        return S;
    }()};
    TTime Now{std::chrono::seconds(1)};

    TEndpoint ServerEnd(TStreamKind S) const { return {ServerAddress, PortOf(S, DefaultControlPort)}; }
    TEndpoint ClientEnd(TStreamKind S) const { return {ClientAddress, PortOf(S, 40001)}; }

    // Passes what both sides sent to the other, checking every datagram.
    void Exchange() {
        for (int Round = 0; Round < 8; ++Round) {
            auto FromServer = Server.TakeOutgoing();
            auto FromClient = Client.TakeOutgoing();
            if (FromServer.empty() && FromClient.empty()) return;
            for (const TOutgoing& O : FromServer) {
                Require(O.Bytes.size() <= MaxDatagram);
                Require(ParsePacket(O.Stream, O.Bytes).Kind != TKind::Invalid);
                Client.Receive(O.Stream, ServerEnd(O.Stream), O.Bytes, Now);
            }
            for (const TOutgoing& O : FromClient) {
                Require(O.Bytes.size() <= MaxDatagram);
                Require(ParsePacket(O.Stream, O.Bytes).Kind != TKind::Invalid);
                Server.Receive(O.Stream, ClientEnd(O.Stream), O.Bytes, Now);
            }
        }
    }
    void Advance(TTime By) {
        Now += By;
        Server.Tick(Now);
        Client.Tick(Now);
        Exchange();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const TByteView Whole(Data, Size);
    for (TStreamKind S : Streams) CheckParsed(ParsePacket(S, Whole), Whole);

    TPair Pair;
    Pair.Client.Start(Pair.Now);
    for (int i = 0; i < 20 && Pair.Client.State() != TClientState::Open; ++i) Pair.Advance(std::chrono::milliseconds(50));
    Require(Pair.Client.State() == TClientState::Open);

    size_t At = 0;
    while (At + 4 <= Size) {
        const TStreamKind S = Streams[Data[At] % 3];
        const bool ToServer = Data[At + 1] & 1;
        const size_t N = std::min<size_t>(Data[At + 2] | Data[At + 3] << 8, Size - At - 4);
        const TByteView Datagram(Data + At + 4, N);
        At += 4 + N;
        if (ToServer)
            Pair.Server.Receive(S, Pair.ClientEnd(S), Datagram, Pair.Now);
        else
            Pair.Client.Receive(S, Pair.ServerEnd(S), Datagram, Pair.Now);
        Pair.Exchange();
        Pair.Advance(std::chrono::milliseconds(Data[At - 4 + 1] >> 1));
        (void)Pair.Client.TakeCiv();
        (void)Pair.Server.TakeCiv(0);
        Require(Pair.Server.Clients() <= TIcomServer::MaxClients);
    }
    return 0;
}
