// Connectionless packets at the client: who may move the connection on,
// the small services, the server list from a master, "pingservers" and the
// remote console's bytes.

#include <gtest/gtest.h>

#include "tests/client/client_fixture.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

using namespace clt;

namespace {

// A value-initialised address stands for this machine; the dispatch test uses it for senders
// written as "loopback".
NetAdr Loopback() { return NetAdr{}; }

// ---------------------------------------------------------------------------
// The dispatch

struct DispatchCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    // Compared with >= during the setup, which relies on the states being ordered from
    // disconnected through connecting and connected to active.
    int state;                // the client's state when the packet comes
    const char *sender;       // address text, "loopback" for this machine
    std::string packet;       // after the -1
    // Matched as a prefix, so "connect 40 " is enough for a reply that goes on with the port, the
    // challenge and the userinfo.
    std::string reply;        // connectionless text sent back, "" when none
    int state_after;
    // Looked for anywhere in the output; "" is found in every text, so such a row checks nothing
    // about printing.
    const char *printed;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DispatchCase; without it a failing case would be shown as raw bytes.
void PrintTo(const DispatchCase &c, std::ostream *os) { *os << c.name; }

class Connectionless : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(Connectionless, OnlyTheRightSenderInTheRightStateIsAnswered) {
    const DispatchCase &c = GetParam();
    StartClient();
    // The setup climbs from state to state: a connected case first goes through connecting, and an
    // active one through both.
    if (c.state >= CA_CONNECTING)
        Exec("connect 10.20.30.40");
    // The handshake is played from the server's side. Each answer is queued and then given a frame
    // to be read in, because the client takes "client_connect" only while it is connecting.
    if (c.state >= CA_CONNECTED) {
        Frame(20);
        QueueOutOfBand(ServerAdr(), "challenge 1");
        Frame(20);
        QueueOutOfBand(ServerAdr(), "client_connect");
        Frame(20);
    }
    // Set by hand: no server data is parsed here, so only the state itself is that of a client in
    // the game.
    if (c.state == CA_ACTIVE)
        cls.state = CA_ACTIVE;
    // What the setup sent and printed is thrown away after one more frame, so that the checks
    // below see only the effect of the packet under test.
    Frame(20);
    TakeOutOfBand();
    TakeOutput();
    const NetAdr from = std::string(c.sender) == "loopback" ? Loopback() : Adr(c.sender);
    QueueOutOfBand(from, c.packet);
    Frame(100);   // a frame runs whatever the state
    const auto sent = TakeOutOfBand();
    std::string reply;
    // A connecting client may send "getchallenge" on its own during the frame, which is no answer
    // to the packet and is skipped. Of several other packets the last one would be kept.
    for (const auto &p : sent)
        if (p.text != "getchallenge\n")
            reply = p.text;
    if (c.reply.empty()) {
        EXPECT_EQ(reply, "");
    } else {
        EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
    }
    EXPECT_EQ(cls.state, c.state_after);
    EXPECT_NE(TakeOutput().find(c.printed), std::string::npos);
}

const DispatchCase kDispatch[] = {
    {"ping_gets_ack", CA_DISCONNECTED, "10.1.1.1:5000", "ping", "ack", CA_DISCONNECTED, "10.1.1.1:5000: ping\n"},
    {"echo_sends_its_word_back", CA_DISCONNECTED, "10.1.1.1:5000", "echo hello", "hello", CA_DISCONNECTED, ""},
    {"print_prints_the_text", CA_DISCONNECTED, "10.1.1.1:5000", std::string("print\nServer is full.\n"), "",
     CA_DISCONNECTED, "Server is full.\n"},
    {"info_reaches_the_menu", CA_DISCONNECTED, "10.1.1.1:5000", std::string("info\n\\hostname\\box"), "",
     CA_DISCONNECTED, "\\hostname\\box\n"},
    {"unknown", CA_DISCONNECTED, "10.1.1.1:5000", "dance", "", CA_DISCONNECTED, "Unknown command.\n"},
    {"cmd_from_afar_is_refused", CA_DISCONNECTED, "10.1.1.1:5000", std::string("cmd\nset hacked 1"), "",
     CA_DISCONNECTED, "Command packet from remote host.  Ignored.\n"},
    {"challenge_answered_with_connect", CA_CONNECTING, "10.20.30.40:27910", "challenge 777",
     "connect 40 ", CA_CONNECTING, ""},
    {"challenge_from_another_host", CA_CONNECTING, "10.20.30.41:27910", "challenge 777", "", CA_CONNECTING, ""},
    {"challenge_from_another_port", CA_CONNECTING, "10.20.30.40:27911", "challenge 777", "", CA_CONNECTING, ""},
    {"challenge_while_disconnected", CA_DISCONNECTED, "10.20.30.40:27910", "challenge 777", "", CA_DISCONNECTED,
     ""},
    {"challenge_while_connected", CA_CONNECTED, "10.20.30.40:27910", "challenge 777", "", CA_CONNECTED, ""},
    {"client_connect_sets_up_the_channel", CA_CONNECTING, "10.20.30.40:27910", "client_connect", "", CA_CONNECTED,
     ""},
    {"client_connect_from_another_host", CA_CONNECTING, "10.20.30.99:27910", "client_connect", "", CA_CONNECTING,
     ""},
    {"client_connect_twice", CA_CONNECTED, "10.20.30.40:27910", "client_connect", "", CA_CONNECTED,
     "Dup connect received.  Ignored.\n"},
    {"client_connect_in_the_game", CA_ACTIVE, "10.20.30.40:27910", "client_connect", "", CA_ACTIVE,
     "Dup connect received.  Ignored.\n"},
    {"client_connect_while_disconnected", CA_DISCONNECTED, "10.20.30.40:27910", "client_connect", "",
     CA_DISCONNECTED, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Connectionless, ::testing::ValuesIn(kDispatch),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ClientConnectionless, TheConnectReplyCarriesTheChallengeExactly) {
    StartClient();
    Exec("connect 10.20.30.40");
    Frame(20);
    TakeOutOfBand();
    QueueOutOfBand(ServerAdr(), "challenge 777");
    Frame(20);
    const auto sent = TakeOutOfBand();
    ASSERT_EQ(sent.size(), 1u);
    // The whole text is compared here, where the dispatch table checks only its start: protocol
    // 40, the client's port number, the challenge unchanged, then the quoted userinfo and a
    // newline.
    EXPECT_EQ(sent[0].text, "connect 40 " + std::to_string(cls.zvport) + " 777 \"" + Cvar_Userinfo() + "\"\n");
}

TEST(ClientConnectionless, ACommandFromThisMachineRuns) {
    StartClient();
    QueueOutOfBand(Loopback(), std::string("cmd\nset fromhere 1"));
    // Two frames run before the check, which leaves room for the command to be executed in the
    // frame after the one that read the packet.
    Frame(20);
    Frame(20);
    EXPECT_STREQ(Cvar_VariableString("fromhere"), "1");
}

// ---------------------------------------------------------------------------
// The server list

Bytes Record(int a, int b, int c, int d, int port, byte sep = '\\') {
    // Seven bytes: the address, the port with its high byte first, then the separator that follows
    // the record. Port 27910 is 0x6D06 and gives 109, 6; port 2560 is 0x0A00 and gives 10, 0,
    // which puts a newline and a zero byte inside the list.
    return {static_cast<byte>(a), static_cast<byte>(b), static_cast<byte>(c), static_cast<byte>(d),
            static_cast<byte>(port >> 8), static_cast<byte>(port & 0xff), sep};
}

// The head already ends in the backslash that comes before the first record, so each record brings
// only the one after it. Without eot the list simply stops after its last record.
Bytes ServerList(std::initializer_list<Bytes> records, bool eot = true) {
    const std::string head = "getserversResponse\\";
    Bytes b(head.begin(), head.end());
    for (const Bytes &r : records)
        b.insert(b.end(), r.begin(), r.end());
    if (eot)
        b.insert(b.end(), {'E', 'O', 'T'});
    return b;
}

// Checks the text of every packet while gathering the destinations in the order they were sent, so
// callers can compare servers and order in one step.
std::vector<std::string> InfoRequests(const std::vector<OutOfBand> &sent) {
    std::vector<std::string> out;
    for (const auto &p : sent) {
        EXPECT_EQ(p.text, "info 40");
        out.push_back(NET_AdrToString(&p.to));
    }
    return out;
}

// Each test starts with the master already asked, since a list is accepted only from the master
// that was asked and only for a limited time.
class ServerListTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartClient({"+set", "cl_masterServer", "127.0.0.1"});
        Exec("pingservers");
        Frame(20);
        const auto sent = TakeOutOfBand();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its request.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, "getservers 40  ");
        // The cvar names no port; 27900 is what the client fills in for a master.
        master = Adr("127.0.0.1:27900");
        EXPECT_TRUE(NET_CompareAdr(&sent[0].to, &master));
    }
    NetAdr master{};
};

TEST_F(ServerListTest, EveryListedServerIsAskedForItsInfoOnce) {
    // Bytes 0 and 10 inside addresses and ports no longer end the list.
    QueueOutOfBand(master, ServerList({Record(127, 0, 0, 2, 27910), Record(127, 0, 0, 10, 27904),
                                       Record(127, 0, 0, 3, 2560)}));
    Frame(20);
    EXPECT_EQ(InfoRequests(TakeOutOfBand()),
              (std::vector<std::string>{"127.0.0.2:27910", "127.0.0.10:27904", "127.0.0.3:2560"}));
}

TEST_F(ServerListTest, APortOf0Or65535OrAnotherSeparatorEndsTheList) {
    struct Case {
        Bytes list;
        std::vector<std::string> asked;
    };
    // The separator is read after its record, so with '/' the first server is still asked and only
    // the rest is lost. A port of 65535 in the first record leaves nobody to ask.
    const Case cases[] = {
        {ServerList({Record(127, 0, 0, 2, 27910), Record(127, 0, 0, 3, 0), Record(127, 0, 0, 4, 27910)}),
         {"127.0.0.2:27910"}},
        {ServerList({Record(127, 0, 0, 2, 65535), Record(127, 0, 0, 4, 27910)}), {}},
        {ServerList({Record(127, 0, 0, 2, 27910, '/'), Record(127, 0, 0, 4, 27910)}), {"127.0.0.2:27910"}},
        // A record cut short is no record.
        {ServerList({Record(127, 0, 0, 2, 27910), Bytes{127, 0, 0}}, false), {"127.0.0.2:27910"}},
    };
    for (const Case &c : cases) {
        QueueOutOfBand(master, c.list);
        Frame(20);
        EXPECT_EQ(InfoRequests(TakeOutOfBand()), c.asked);
    }
}

TEST_F(ServerListTest, OnlyTheMasterAskedAndOnlySoonAfter) {
    // One sender has the wrong host and the other the wrong port; both parts of the address must
    // match the master's.
    QueueOutOfBand(Adr("127.0.0.9:27900"), ServerList({Record(127, 0, 0, 2, 27910)}));
    QueueOutOfBand(Adr("127.0.0.1:27901"), ServerList({Record(127, 0, 0, 2, 27910)}));
    Frame(20);
    EXPECT_TRUE(TakeOutOfBand().empty());
    // With the time limit passed, the list from the right master is ignored too.
    Frames(20, CL_MASTER_REPLY_MSEC + 100);
    QueueOutOfBand(master, ServerList({Record(127, 0, 0, 2, 27910)}));
    Frame(20);
    EXPECT_TRUE(TakeOutOfBand().empty());
}

TEST(ClientPingServers, LocalBroadcastsOverIpxUnlessItIsOff) {
    StartClient();
    for (const char *noipx : {"0", "1"}) {
        Cvar_ForceSet("noipx", noipx);
        // The packets are taken without running a frame, so the command has to send them itself.
        // "local" selects the broadcast and is left out of the request, while the other words are
        // passed on.
        Exec("pingservers local full ctf");
        const auto sent = TakeOutOfBand();
        if (std::string(noipx) == "1") {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].text, "info 40 full ctf");
        EXPECT_EQ(sent[0].to.kind, ADR_IPX_BROADCAST);
    }
}

TEST(ClientPingServers, BadMasterAddressSendsNothing) {
    StartClient({"+set", "cl_masterServer", "not an address"});
    Exec("pingservers");
    EXPECT_TRUE(TakeOutOfBand().empty());
    EXPECT_NE(TakeOutput().find("Bad address: not an address\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Remote console

TEST(ClientRcon, TheRequestBytesGoToTheAddressOrTheServer) {
    // The address has no port, and the request is expected at 27910.
    StartClient({"+set", "rcon_password", "pw", "+set", "rcon_address", "10.0.0.5"});
    Exec("rcon status");
    auto sent = fake::SentPackets();
    ASSERT_EQ(sent.size(), 1u);
    // The raw packet is compared: four 0xff bytes, a space after every argument including the
    // last, and a terminating zero that is sent as well.
    const std::string expected = std::string("\xff\xff\xff\xff" "rcon pw status ") + '\0';
    EXPECT_EQ(std::string(sent[0].data.begin(), sent[0].data.end()), expected);
    const NetAdr to = Adr("10.0.0.5:27910");
    EXPECT_TRUE(NET_CompareAdr(&sent[0].adr, &to));

    // Connected, it goes to the server whatever rcon_address says.
    Connect();
    // Connecting sends packets of its own, which must be gone before the count of one below can
    // mean the rcon request.
    fake::SentPackets().clear();
    Exec("rcon kick \"some one\"");
    sent = fake::SentPackets();
    ASSERT_EQ(sent.size(), 1u);
    // The first four bytes are the header. The quotes do not survive: the arguments are joined
    // again with spaces, so "some one" arrives as two words.
    EXPECT_EQ(std::string(sent[0].data.begin() + 4, sent[0].data.end()), std::string("rcon pw kick some one ") + '\0');
    const NetAdr server = ServerAdr();
    EXPECT_TRUE(NET_CompareAdr(&sent[0].adr, &server));
}

TEST(ClientRcon, NothingGoesOutWithoutAPasswordAnAddressOrRoom) {
    struct Case {
        const char *password;
        const char *address;
        std::string line;
        const char *printed;
    };
    // Each row passes the checks that stopped the rows before it: first no password, then no
    // address, then an address that cannot be resolved, and last a command too long for the
    // packet.
    const Case cases[] = {
        {"", "", "rcon status", "You must set 'rcon_password' before\nissuing an rcon command.\n"},
        {"pw", "", "rcon status",
         "You must either be connected,\nor set the 'rcon_address' cvar\nto issue rcon commands\n"},
        {"pw", "nowhere", "rcon status", "Bad rcon_address"},
        {"pw", "10.0.0.5", "rcon say " + std::string(1100, 'x'), "rcon: command too long, not sent\n"},
    };
    // The client stays unconnected throughout; with a server to send to, rcon_address would not
    // matter.
    StartClient();
    for (const Case &c : cases) {
        // Cut to 20 characters so that a failure in the last case does not print its 1100 x's.
        SCOPED_TRACE(c.line.substr(0, 20));
        Cvar_Set("rcon_password", c.password);
        Cvar_Set("rcon_address", c.address);
        fake::SentPackets().clear();
        Exec(c.line);
        EXPECT_TRUE(fake::SentPackets().empty());
        EXPECT_NE(TakeOutput().find(c.printed), std::string::npos);
    }
}

}  // namespace
