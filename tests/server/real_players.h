// The real server and the real game module in this process, as a dedicated
// server on maps of the OpenArena pack, with scripted clients over the
// network stand-in: each client has an address of its own, its packets go
// into the server's queue and the server's packets to it. One step of the
// clock runs the server's frame, then every client's. Tests read the
// module's entities and the engine's client slots directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/g_local.h"
#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/openarena.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"

class RealPlayers : public ::testing::Test {
protected:
    static constexpr int kStepMsec = 20;

    void TearDown() override {
        fake::net_send_hook = nullptr;
        tc_text_hook = nullptr;
    }

    // A dedicated server with the module as built and the map pack, args
    // after the harness's own.
    void StartServer(const std::vector<std::string> &args) {
        ASSERT_TRUE(std::filesystem::exists(kOpenArenaPack))
            << kOpenArenaPack << " is missing: install openarena-081-maps";
        const std::string &root = testutil::EnterTempGameDir();
        const std::filesystem::path link = std::filesystem::path(root) / "basecrv" / "pak1-maps.pk3";
        std::error_code ec;
        std::filesystem::remove(link, ec);
        std::filesystem::create_symlink(kOpenArenaPack, link);
        std::vector<std::string> all = {"+set", "fs_cdpath", CORVAN_BINARY_DIR};
        all.insert(all.end(), args.begin(), args.end());
        svh::StartServer(all, false);
        svh::InstallModule(RULEMOD_SO);
        fake::net_send_hook = [this](int sock, const NetAdr &to, const unsigned char *data, int length) {
            if (sock == NS_CLIENT) {
                if (tc_current)
                    fake::QueuePacket(NS_SERVER, AddressOf(tc_current->index), data, length);
                return;
            }
            for (std::size_t i = 0; i < inbox.size(); i++)
                if (NET_CompareAdr(&to, &adr[i]))
                    inbox[i].emplace_back(data, data + length);
        };
        TC_InitCore();
    }

    static bool Map(const std::string &name) {
        return svh::Catching([&] { svh::Exec("map " + name); });
    }

    static NetAdr AddressOf(int index) { return peer::IpAdr(127, 0, 0, 1, 28000 + index); }

    // count clients, all starting at once, or each join_gap_msec after the one before.
    void AddClients(int count, const TcScript *script, int join_gap_msec = 0) {
        clients = std::make_unique<TestClient[]>(static_cast<std::size_t>(count));
        num_clients = count;
        inbox.assign(static_cast<std::size_t>(count), {});
        adr.clear();
        joins_at.clear();
        for (int i = 0; i < count; i++) {
            TC_Init(&clients[i], i, &server_adr, script, 1000 + i);
            adr.push_back(AddressOf(i));
            joins_at.push_back(fake::msec_now + i * join_gap_msec);
        }
    }

    // One step of the clock: the server's frame, then the clients'.
    void Step() {
        svh::Frame(kStepMsec);
        const int now = fake::msec_now;
        for (int i = 0; i < num_clients; i++) {
            for (const auto &packet : inbox[i])
                TC_ReceivePacket(&clients[i], &server_adr, packet.data(), static_cast<int>(packet.size()), now);
            inbox[i].clear();
            if (now >= joins_at[i])
                TC_Frame(&clients[i], now);
        }
    }

    // Steps for msec, or until done says so; false when a drop error ended
    // a frame (the server then is down).
    bool Run(int msec, const std::function<bool()> &done = nullptr) {
        for (int t = 0; t < msec; t += kStepMsec) {
            if (!svh::Catching([&] { Step(); }))
                return false;
            if (done && done())
                return true;
        }
        return !done;
    }

    // Client i runs script from now on, its commands timed from now.
    void Script(int i, const TcScript *script) {
        clients[i].script = script;
        clients[i].next_script_command = 0;
        clients[i].begin_time = fake::msec_now;
    }

    bool AllSpawned() const {
        for (int i = 0; i < num_clients; i++)
            if (clients[i].state != TC_SPAWNED || !clients[i].frame.valid)
                return false;
        return true;
    }

    // The player of client i, in the module's own records.
    static Edict *Player(int i) { return reinterpret_cast<Edict *>(EDICT_NUM(i + 1)); }
    static GameClient *ClientOf(int i) { return reinterpret_cast<GameClient *>(Player(i)->shared.client); }

    // Every print, centre print and layout the clients got, with whose.
    struct Text {
        int client;
        char kind;
        std::string text;
    };
    static std::vector<Text> &Texts() {
        static std::vector<Text> texts;
        return texts;
    }
    static void RecordTexts() {
        Texts().clear();
        tc_text_hook = [](const TestClient *cl, char kind, const char *text) {
            Texts().push_back(Text{cl->index, kind, text});
        };
    }
    static int CountTexts(const std::string &part) {
        int n = 0;
        for (const Text &t : Texts())
            n += t.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

    NetAdr server_adr = peer::IpAdr(127, 0, 0, 1, 27910);
    std::unique_ptr<TestClient[]> clients;
    int num_clients = 0;
    std::vector<NetAdr> adr;
    std::vector<int> joins_at;
    std::vector<std::vector<std::vector<byte>>> inbox;
};
