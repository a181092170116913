// A client and a server of the network protocol joined by a simulated
// network on a fake clock: datagrams take a millisecond, and a given share
// of them is lost, repeated or held back behind later ones.
#pragma once

#include "net/IcomClient.h"
#include "net/IcomServer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace nettest {

using namespace net;

inline constexpr uint32_t ServerAddress = 0x0a000001;  // 10.0.0.1
inline constexpr uint32_t ClientAddress = 0x0a000002;
inline constexpr TTime Latency = std::chrono::milliseconds(1);
inline constexpr TTime HeldBack = std::chrono::milliseconds(7);

inline TGuid GuidOf(uint8_t Address) {
    TGuid G{};
    G[0] = 0x51;
    G[15] = Address;
    return G;
}

inline TServerSettings ServerSettings() {
    TServerSettings S;
    S.Address = ServerAddress;
    S.User = "op";
    S.Password = "secret";
    S.Radios.push_back({"IC-705", 0xa4, 115200, GuidOf(0xa4)});
    S.Seed = 7;
    return S;
}

inline TClientSettings ClientSettings(uint16_t FirstPort = 40001, std::string Name = "shack-pc") {
    TClientSettings S;
    S.Radio = {ServerAddress, DefaultControlPort};
    S.LocalAddress = ClientAddress;
    S.LocalControlPort = FirstPort;
    S.LocalCivPort = uint16_t(FirstPort + 1);
    S.LocalAudioPort = uint16_t(FirstPort + 2);
    S.User = "op";
    S.Password = "secret";
    S.ClientName = std::move(Name);
    S.Seed = FirstPort;
    return S;
}

// One server, any number of clients (by their first local port).
class TFakeNetwork {
public:
    explicit TFakeNetwork(TServerSettings Settings = ServerSettings(), uint32_t Seed = 1)
        : FServerSettings(Settings), Server(std::move(Settings)), FRandom(Seed) {}

    TIcomClient& AddClient(TClientSettings Settings) {
        const uint16_t Port = Settings.LocalControlPort;
        // A client on the ports of one before it takes its place, as a program started again.
        auto [It, _] = FClients.insert_or_assign(Port, TPeer{Settings, std::make_unique<TIcomClient>(Settings)});
        It->second.Client->Start(Now);
        Collect();
        return *It->second.Client;
    }

    // The share of datagrams, each way, that are lost, repeated or held back
    // (a third each).
    void SetTrouble(double Share) { FTrouble = Share; }
    // A server that hears and says nothing.
    bool ServerMute = false;
    // Clients (by first port) whose datagrams go nowhere.
    std::set<uint16_t> MutedClients;

    // Runs until the clock reaches Until, or Stop says so.
    // A side that keeps asking to be woken at a time gone by, without
    // doing anything, would spin: that fails the test instead of hanging it.
    template <class TStop>
    bool RunUntil(TTime Until, TStop Stop) {
        int Stuck = 0;
        while (Now < Until) {
            if (Stop()) return true;
            TTime Next = std::min(Until, Server.NextWake());
            for (auto& [Port, Peer] : FClients) Next = std::min(Next, Peer.Client->NextWake());
            if (!FInFlight.empty()) Next = std::min(Next, FInFlight.begin()->first);
            if (Next <= Now && ++Stuck > 100000) {
                ADD_FAILURE() << "a session wants to be woken again and again at the same time";
                return false;
            }
            if (Next > Now) Stuck = 0;
            Now = std::max(Now, Next);
            while (!FInFlight.empty() && FInFlight.begin()->first <= Now) {
                TInFlight D = std::move(FInFlight.begin()->second);
                FInFlight.erase(FInFlight.begin());
                Deliver(D);
            }
            if (Server.NextWake() <= Now) Server.Tick(Now);
            for (auto& [Port, Peer] : FClients)
                if (Peer.Client->NextWake() <= Now) Peer.Client->Tick(Now);
            Collect();
        }
        return Stop();
    }
    void Run(TTime For) {
        RunUntil(Now + For, [] { return false; });
    }

    // A datagram from anywhere to the server or to a client (by port).
    void Inject(TStreamKind On, const TEndpoint& From, const TEndpoint& To, TBytes Bytes) {
        FInFlight.emplace(Now + Latency, TInFlight{On, From, To, std::move(Bytes)});
    }

    // Picks up what every side has to send.
    void Collect() {
        for (TOutgoing& O : Server.TakeOutgoing()) {
            if (ServerMute) continue;
            Launch({O.Stream, ServerEndpoint(O.Stream), O.To, std::move(O.Bytes)});
        }
        for (auto& [Port, Peer] : FClients)
            for (TOutgoing& O : Peer.Client->TakeOutgoing())
                if (!MutedClients.contains(Port))
                    Launch({O.Stream, ClientEndpoint(Peer.Settings, O.Stream), O.To, std::move(O.Bytes)});
    }

    TEndpoint ServerEndpoint(TStreamKind On) const {
        return {ServerAddress, On == TStreamKind::Control ? FServerSettings.ControlPort
                               : On == TStreamKind::Civ   ? FServerSettings.CivPort
                                                          : FServerSettings.AudioPort};
    }
    static TEndpoint ClientEndpoint(const TClientSettings& S, TStreamKind On) {
        return {S.LocalAddress, On == TStreamKind::Control ? S.LocalControlPort
                                : On == TStreamKind::Civ   ? S.LocalCivPort
                                                           : S.LocalAudioPort};
    }

    TTime Now{std::chrono::seconds(1000)};
    TServerSettings FServerSettings;
    TIcomServer Server;
    uint64_t Delivered = 0;

private:
    struct TInFlight {
        TStreamKind On;
        TEndpoint From, To;
        TBytes Bytes;
    };
    struct TPeer {
        TClientSettings Settings;
        std::unique_ptr<TIcomClient> Client;
    };

    void Launch(TInFlight D) {
        TTime At = Now + Latency;
        if (FTrouble > 0 && std::uniform_real_distribution<>(0, 1)(FRandom) < FTrouble) {
            switch (std::uniform_int_distribution<>(0, 2)(FRandom)) {
            case 0: return;  // lost
            case 1: FInFlight.emplace(At + Latency, D); break;  // repeated
            default: At += HeldBack; break;  // behind later ones
            }
        }
        FInFlight.emplace(At, std::move(D));
    }

    void Deliver(const TInFlight& D) {
        ++Delivered;
        if (D.To.Address == ServerAddress) {
            if (ServerMute) return;
            for (TStreamKind On : {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio})
                if (ServerEndpoint(On) == D.To) Server.Receive(On, D.From, D.Bytes, Now);
            return;
        }
        for (auto& [Port, Peer] : FClients)
            for (TStreamKind On : {TStreamKind::Control, TStreamKind::Civ, TStreamKind::Audio})
                if (ClientEndpoint(Peer.Settings, On) == D.To) Peer.Client->Receive(On, D.From, D.Bytes, Now);
    }

    std::mt19937 FRandom;
    double FTrouble = 0;
    std::multimap<TTime, TInFlight> FInFlight;
    std::map<uint16_t, TPeer> FClients;
};

}  // namespace nettest
