// The connectionless protocol on the fake network: every request's reply
// byte for byte, the challenge table and where its numbers come from, the
// remote console with its password, log line and output pieces, the master
// list and the heartbeat cadence.

#include <gtest/gtest.h>

#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

// getrandom(2) as the challenge source sees it: the real call unless a test
// makes it fail or come in pieces.
namespace fakerandom {
// Counts every entry, failed ones included, so a test can tell how many attempts one challenge
// took.
int calls;
int eintr_left;        // calls that fail with EINTR first
int fail_errno;        // then every call fails with this, when nonzero
std::size_t max_chunk; // bytes per call, when nonzero
}  // namespace fakerandom

// Defined with C linkage in the test program, so the server's calls resolve here instead of to the
// C library. The order matters: pending EINTR failures are used up first, then the fixed error,
// and only then is the length cut. The real work goes through syscall(), because calling getrandom
// again would recurse.
extern "C" ssize_t getrandom(void *buf, std::size_t len, unsigned flags) {
    fakerandom::calls++;
    if (fakerandom::eintr_left > 0) {
        fakerandom::eintr_left--;
        errno = EINTR;
        return -1;
    }
    if (fakerandom::fail_errno) {
        errno = fakerandom::fail_errno;
        return -1;
    }
    // A shorter read is a legal result of getrandom, so the caller has to loop. With max_chunk 1,
    // a four-byte number takes four calls.
    if (fakerandom::max_chunk && len > fakerandom::max_chunk)
        len = fakerandom::max_chunk;
    return syscall(SYS_getrandom, buf, len, flags);
}

namespace {

using peer::IpAdr;

const NetAdr kFrom = IpAdr(10, 0, 0, 1, 27901);

// One out-of-band packet as captured by Replies(), already stripped of its four 0xff bytes.
struct Reply {
    NetAdr to;
    std::string text;   // after the -1
};

class Connless : public ::testing::Test {
protected:
    // Each test calls this first. The args act like command line words, for variables that must be
    // set before the game starts. The ASSERT leaves only this helper, not the calling test.
    void Start(const std::vector<std::string> &args = {}) {
        svh::StartServer(args);
        ASSERT_TRUE(svh::StartGame()) << svh::Output();
        // The info replies print sv.name, so a fixed name keeps the expected strings independent
        // of the map the harness starts.
        Zv_strncpyz(sv.name, "arena1", sizeof sv.name);
        // Startup text and packets are dropped here, so a test can compare the whole output and
        // packet list with what its own request caused.
        svh::TakeOutput();
        fake::SentPackets().clear();
    }

    // One out-of-band request through the packet intake.
    static void Send(const std::string &text, const NetAdr &from = kFrom) {
        std::string packet("\xff\xff\xff\xff", 4);
        packet += text;
        fake::QueuePacket(NS_SERVER, from, packet.data(), static_cast<int>(packet.size()));
        // The packet is handled before Send returns, so replies and log text can be checked right
        // after it.
        SV_ReadPackets();
    }

    // Every packet sent since the last call; each must be out-of-band on the
    // server side and fit the out-of-band limit.
    static std::vector<Reply> Replies() {
        std::vector<Reply> out;
        for (const auto &p : fake::SentPackets()) {
            EXPECT_EQ(p.sock, NS_SERVER);
            EXPECT_GE(p.data.size(), 4u);
            EXPECT_LE(p.data.size(), 4u + MAX_OOB_DATA);
            // EXPECT does not stop the function, so a short packet is skipped here. The memcmp and
            // the begin() + 4 below would otherwise run past its end.
            if (p.data.size() < 4)
                continue;
            EXPECT_EQ(std::memcmp(p.data.data(), "\xff\xff\xff\xff", 4), 0);
            out.push_back(Reply{p.adr, std::string(p.data.begin() + 4, p.data.end())});
        }
        // Emptying the list makes each call cover only the packets since the previous one. Tests
        // that send several requests depend on this, and some call Replies() just to discard
        // packets.
        fake::SentPackets().clear();
        return out;
    }

    static std::string OnlyReply(const NetAdr &to = kFrom) {
        const auto replies = Replies();
        EXPECT_EQ(replies.size(), 1u);
        // The returned text holds the count, such as "<0 replies>", so the caller's comparison
        // fails with a readable message instead of reading replies[0] from an empty list.
        if (replies.size() != 1)
            return "<" + std::to_string(replies.size()) + " replies>";
        EXPECT_TRUE(NET_CompareAdr(&replies[0].to, &to));
        return replies[0].text;
    }

    // Slots 0..count-1 in the game, with names, pings and scores.
    static void Players(int count, ClientConnState state = CLIENT_SPAWNED) {
        // Walks all slots, not just the first count, so players left by an earlier case are freed.
        // Names, pings and scores are filled in for free slots too: a test can later switch on
        // slot 2 alone and expect player2 with score 100 - 2 = 98 and ping 10 + 2 = 12.
        for (int i = 0; i < SV_MaxClients(); i++) {
            ServerClient *cl = &svs.clients[i];
            cl->state = i < count ? state : CLIENT_FREE;
            Zv_strncpyz(cl->name, Com_FormatTemp("player%i", i), sizeof cl->name);
            cl->ping = 10 + i;
            ASSERT_NE(cl->edict, nullptr);
            ASSERT_NE(cl->edict->client, nullptr);
            cl->edict->client->score = 100 - i;
        }
    }

    // Writes value and flags together, so the test can switch between dedicated and listen mode
    // while the variable stays marked CVAR_NOSET.
    static void SetDedicated(const char *value) { Cvar_FullSet("dedicated", value, CVAR_NOSET); }
};

// ---------------------------------------------------------------------------
// Dispatch

TEST_F(Connless, PingIsAnsweredWithExactlyAck) {
    Start();
    Send("ping");
    // Looks at the raw packet instead of using OnlyReply(), so the four header bytes are part of
    // the comparison as well.
    const auto &sent = fake::SentPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, (std::vector<unsigned char>{0xff, 0xff, 0xff, 0xff, 'a', 'c', 'k'}));
    EXPECT_TRUE(NET_CompareAdr(&sent[0].adr, &kFrom));
    EXPECT_EQ(sent[0].sock, NS_SERVER);
}

TEST_F(Connless, AckIsPrintedAndNotAnswered) {
    Start();
    Send("ack");
    EXPECT_TRUE(Replies().empty());
    EXPECT_EQ(svh::TakeOutput(), "Ping acknowledge from 10.0.0.1:27901\n");
}

TEST_F(Connless, UnknownAndMiscasedWordsAreLoggedAndNotAnswered) {
    Start();
    // The command word is case sensitive and must match as a whole: "rcon2" is not taken as
    // "rcon". Empty and blank lines count as unknown too, and the log repeats the line exactly as
    // sent.
    for (const char *line : {"PING", "Ping", "GetChallenge", "hello there", "", "rcon2 x", "  "}) {
        SCOPED_TRACE(line);
        Send(line);
        EXPECT_TRUE(Replies().empty());
        EXPECT_EQ(svh::TakeOutput(), std::string("bad connectionless packet from 10.0.0.1:27901:\n") + line + "\n");
    }
}

TEST_F(Connless, OnlyTheFirstLineCountsAndDeveloperModeShowsTheWord) {
    Start({"+set", "developer", "1"});
    // The second line holds a complete rcon request. A single "ack" and no rcon log line show that
    // it was never looked at.
    Send("ping\nrcon secret quit");
    EXPECT_EQ(OnlyReply(), "ack");
    EXPECT_EQ(svh::TakeOutput(), "Packet 10.0.0.1:27901 : ping\n");
}

// ---------------------------------------------------------------------------
// info

TEST_F(Connless, InfoLineFormatsFullAndEmptyWordsAndVersion) {
    // The line is the host name in 16 columns, the map in 8, then players and slots in 2 each:
    // "noname" gets ten spaces in front, and 3 of 8 becomes " 3/ 8". A full or empty server stays
    // silent unless the request carries the word "full" or "empty", in either order. The version
    // is checked before that, so "info 39" is answered even at 8 of 8.
    struct Case {
        int players;
        const char *request;
        const char *reply;   // null: no reply
    };
    // The version must read as the integer 40. "4e1" would equal 40 as a floating point number,
    // and the twenty-digit value overflows an int; both must count as a wrong version, as must a
    // missing number.
    const Case cases[] = {
        {3, "info 40", "info\n          noname   arena1  3/ 8\n"},
        {3, "info 40 full empty", "info\n          noname   arena1  3/ 8\n"},
        {3, "info 39", "info\nnoname: wrong version\n"},
        {3, "info", "info\nnoname: wrong version\n"},
        {3, "info forty", "info\nnoname: wrong version\n"},
        {3, "info 4e1", "info\nnoname: wrong version\n"},
        {3, "info 99999999999999999999", "info\nnoname: wrong version\n"},
        {8, "info 40", nullptr},
        {8, "info 40 empty", nullptr},
        {8, "info 40 full", "info\n          noname   arena1  8/ 8\n"},
        {8, "info 40 empty full", "info\n          noname   arena1  8/ 8\n"},
        {8, "info 39", "info\nnoname: wrong version\n"},
        {0, "info 40", nullptr},
        {0, "info 40 full", nullptr},
        {0, "info 40 empty", "info\n          noname   arena1  0/ 8\n"},
        {0, "info 40 full empty", "info\n          noname   arena1  0/ 8\n"},
    };
    Start();
    // The table has the slot count built in: 8 players mean full, and every line ends in "/ 8".
    ASSERT_EQ(SV_MaxClients(), 8);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.request) + " with " + std::to_string(c.players));
        Players(c.players);
        Send(c.request);
        const auto replies = Replies();
        if (!c.reply) {
            EXPECT_TRUE(replies.empty());
            continue;
        }
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].text, c.reply);
    }
}

// Two of the three occupied slots count. A zombie is a client already on its way out, so it must
// not make the server look busier.
TEST_F(Connless, InfoCountsConnectedAndSpawnedButNotZombies) {
    Start();
    Players(0);
    svs.clients[0].state = CLIENT_CONNECTED;
    svs.clients[3].state = CLIENT_SPAWNED;
    svs.clients[5].state = CLIENT_ZOMBIE;
    Send("info 40");
    EXPECT_EQ(OnlyReply(), "info\n          noname   arena1  2/ 8\n");
}

// The 16 columns are only a minimum, so an 80-character name pushes map and counts to the right.
// The cut at 63 then leaves nothing but the name, and the closing newline is lost too. The limit
// covers the text after "info\n", in the normal and the wrong version reply alike.
TEST_F(Connless, InfoLinesAreCutToSixtyThreeCharacters) {
    Start();
    // Two players make the server neither empty nor full, so a plain "info 40" is answered.
    Players(2);
    const std::string longname(80, 'h');
    Cvar_Set("sv_hostname", longname.c_str());
    Send("info 40");
    EXPECT_EQ(OnlyReply(), "info\n" + longname.substr(0, 63));
    Send("info 1");
    EXPECT_EQ(OnlyReply(), "info\n" + longname.substr(0, 63));
}

TEST_F(Connless, InfoIsSilentOnASinglePlayerServer) {
    Start();
    Cvar_FullSet("sv_maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH);
    Players(0);
    // Plain "info 40" would be silent here anyway, as the server is empty. The other two requests
    // would get an answer on a server with more slots, so they are the ones that prove the rule.
    for (const char *request : {"info 40", "info 40 empty", "info 39"}) {
        Send(request);
        EXPECT_TRUE(Replies().empty()) << request;
    }
}

// ---------------------------------------------------------------------------
// getinfo

TEST_F(Connless, GetinfoAnswersOnlyPublicDedicatedServers) {
    struct Case {
        const char *dedicated;
        const char *pub;
        bool answers;
    };
    Start();
    // Both variables must be on; either one alone keeps the server silent.
    for (const Case c : {Case{"1", "1", true}, Case{"1", "0", false}, Case{"0", "1", false}, Case{"0", "0", false}}) {
        SCOPED_TRACE(std::string("dedicated ") + c.dedicated + " sv_public " + c.pub);
        SetDedicated(c.dedicated);
        Cvar_Set("sv_public", c.pub);
        Send("getinfo 77");
        EXPECT_EQ(Replies().size(), c.answers ? 1u : 0u);
    }
}

TEST_F(Connless, GetinfoRepliesWithServerInfoPlayersAndTheChallengeAsSent) {
    Start({"+set", "sv_public", "1"});
    Players(0);
    svs.clients[0].state = CLIENT_SPAWNED;
    svs.clients[2].state = CLIENT_CONNECTED;
    svs.clients[4].state = CLIENT_ZOMBIE;
    // Taken before the request and compared as a whole, so the reply must carry the server info
    // unchanged.
    const std::string info = Cvar_Serverinfo();
    ASSERT_NE(info.find("\\sv_hostname\\noname"), std::string::npos);

    // Player lines are score, ping and quoted name in slot order. The zombie in slot 4 is neither
    // counted nor listed.
    Send("getinfo 12345");
    EXPECT_EQ(OnlyReply(), "infoResponse\n" + info + "\\clients\\2\n" + "100 10 \"player0\"\n" +
                               "98 12 \"player2\"\n" + "\\challenge\\12345");
    // Without an argument the challenge key is still sent, with an empty value, so the reply keeps
    // the same shape.
    Send("getinfo");
    EXPECT_EQ(OnlyReply(), "infoResponse\n" + info + "\\clients\\2\n" + "100 10 \"player0\"\n" +
                               "98 12 \"player2\"\n" + "\\challenge\\");
}

// A large server info, many players with long names and a long echo still
// make one datagram, ending with the whole player lines that fit and the tail.
TEST_F(Connless, GetinfoFitsOneDatagramAndKeepsItsTail) {
    Start({"+set", "sv_public", "1", "+set", "sv_maxclients", "32"});
    ASSERT_EQ(SV_MaxClients(), 32);
    // Each pair adds 50 characters: a backslash, the 8-character key, another backslash and 40
    // times v. The limit on i ends the loop if the info string stops growing before it reaches
    // 400.
    for (int i = 0; std::strlen(Cvar_Serverinfo()) < 400 && i < 40; i++)
        Cvar_Get(Com_FormatTemp("padkey%02i", i), std::string(40, 'v').c_str(), CVAR_SERVERINFO);
    const std::string info = Cvar_Serverinfo();
    ASSERT_GE(info.size(), 400u);
    Players(32);
    for (int i = 0; i < 32; i++)
        Zv_strncpyz(svs.clients[i].name, (std::string(29, 'n') + std::to_string(i % 10)).c_str(),
                    sizeof svs.clients[i].name);

    // Two echoes pass whole, the second at exactly the 127-character limit. The 600-character one
    // is cut to 127 rather than refused.
    for (const std::string &echo : {std::string("42"), std::string(127, 'e'), std::string(600, 'e')}) {
        SCOPED_TRACE(echo.size());
        Send("getinfo " + echo);
        const std::string reply = OnlyReply();
        EXPECT_LE(reply.size(), static_cast<std::size_t>(MAX_OOB_DATA));
        const std::string sent_echo = echo.substr(0, 127);
        const std::string tail = "\\challenge\\" + sent_echo;
        ASSERT_GE(reply.size(), tail.size());
        EXPECT_EQ(reply.substr(reply.size() - tail.size()), tail);

        // The count stays 32 even though fewer lines follow: it gives the players on the server,
        // not the lines listed.
        const std::string head = "infoResponse\n" + info + "\\clients\\32\n";
        ASSERT_EQ(reply.compare(0, head.size(), head), 0);
        // Whole lines only, in slot order, as many as fit.
        const std::string list = reply.substr(head.size(), reply.size() - head.size() - tail.size());
        std::string expect;
        int lines = 0;
        for (int i = 0; i < 32; i++) {
            const std::string line = Com_FormatTemp("%i %i \"%s\"\n", 100 - i, 10 + i, svs.clients[i].name);
            // Room for the tail is reserved before a line is accepted, and the list ends at the
            // first line that does not fit, without trying later ones.
            if (head.size() + expect.size() + line.size() + tail.size() > static_cast<std::size_t>(MAX_OOB_DATA))
                break;
            expect += line;
            lines++;
        }
        EXPECT_EQ(list, expect);
        // Both bounds are needed: with no lines or with all 32, the test would pass without ever
        // having cut the list between two players.
        EXPECT_GT(lines, 0);
        EXPECT_LT(lines, 32);
    }
}

// ---------------------------------------------------------------------------
// getchallenge

int ChallengeOf(const std::string &reply) {
    // Checks the reply's form as well as reading it, so some tests call it and ignore the result.
    // The number must be plain decimal digits with nothing after them, in 1 to 0x7fffffff.
    EXPECT_EQ(reply.rfind("challenge ", 0), 0u) << reply;
    const std::string number = reply.substr(std::strlen("challenge "));
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << reply;
    // Parsed as 64 bits, so a number just above the int range fails the bound below instead of
    // wrapping into a valid one.
    const long long v = std::atoll(number.c_str());
    EXPECT_GE(v, 1);
    EXPECT_LE(v, 0x7fffffff);
    return static_cast<int>(v);
}

int UsedRecords() {
    int n = 0;
    // Zero marks a record that was never used, which works because challenges start at 1.
    for (const Challenge &c : svs.challenges)
        n += c.challenge != 0;
    return n;
}

TEST_F(Connless, ChallengeIsKeptPerHostWhateverThePort) {
    Start();
    Send("getchallenge", IpAdr(10, 0, 0, 1, 1000));
    const int first = ChallengeOf(OnlyReply(IpAdr(10, 0, 0, 1, 1000)));
    // Same address but another port must give the same number: the record belongs to the host,
    // while the reply still goes to the port that asked.
    Send("getchallenge", IpAdr(10, 0, 0, 1, 2000));
    EXPECT_EQ(ChallengeOf(OnlyReply(IpAdr(10, 0, 0, 1, 2000))), first);
    Send("getchallenge", IpAdr(10, 0, 0, 2, 1000));
    const int other = ChallengeOf(OnlyReply(IpAdr(10, 0, 0, 2, 1000)));
    EXPECT_NE(other, first);
    EXPECT_EQ(UsedRecords(), 2);
    // Free records are taken from the front of the table, in the order the hosts first ask.
    EXPECT_EQ(svs.challenges[0].challenge, first);
    EXPECT_EQ(svs.challenges[1].challenge, other);
}

// The oldest record is reused after 1024 other hosts, also when the clock
// stamps wrap from INT_MAX to INT_MIN in the middle of the run.
TEST_F(Connless, OldestRecordIsReusedAcrossAClockWrap) {
    Start();
    // With the second base the stamp is INT_MAX at n = 300 and INT_MIN at n = 301. A plain
    // "smallest stamp" search would then give up host 301's record instead of host 0's. The sums
    // are done in unsigned, since overflowing an int is undefined.
    for (const unsigned base : {1000u, static_cast<unsigned>(INT_MAX) - 300u}) {
        SCOPED_TRACE(base);
        // The second round needs an empty table again, so that host n lands in record n.
        std::memset(svs.challenges, 0, sizeof svs.challenges);
        // Each n gives a different address, not just a different port, because records are kept
        // per host. For example, host(1024) is 10.1.4.0.
        auto host = [](int n) { return IpAdr(10, 1 + n / 65536, (n / 256) % 256, n % 256, 5000); };
        fake::msec_now = static_cast<int>(base);
        Send("getchallenge", host(0));
        const int first = ChallengeOf(OnlyReply(host(0)));
        for (int n = 1; n < MAX_CHALLENGES; n++) {
            fake::msec_now = static_cast<int>(base + static_cast<unsigned>(n));
            Send("getchallenge", host(n));
        }
        // Host 0's reply was already taken, so 1023 numbers are left. Random draws may repeat now
        // and then, hence the bound of 1000 instead of an exact count.
        std::set<int> values;
        for (const Reply &r : Replies())
            values.insert(ChallengeOf(r.text));
        EXPECT_GT(values.size(), 1000u);
        EXPECT_EQ(UsedRecords(), MAX_CHALLENGES);

        // Host 0 still has its number; then one more host takes its record.
        Send("getchallenge", host(0));
        EXPECT_EQ(ChallengeOf(OnlyReply(host(0))), first);
        fake::msec_now = static_cast<int>(base + 2000u);
        Send("getchallenge", host(MAX_CHALLENGES));
        ChallengeOf(OnlyReply(host(MAX_CHALLENGES)));
        const NetAdr newest = host(MAX_CHALLENGES);
        // Exactly one record changes hands per new host. After this, record 1 is the oldest, and
        // record 2 must still belong to host 2 at the end.
        EXPECT_TRUE(NET_CompareAdr(&svs.challenges[0].adr, &newest));
        // Host 0 is new again and takes the next oldest (host 1's).
        Send("getchallenge", host(0));
        ChallengeOf(OnlyReply(host(0)));
        const NetAdr zero = host(0);
        EXPECT_TRUE(NET_CompareAdr(&svs.challenges[1].adr, &zero));
        const NetAdr second = host(2);
        EXPECT_TRUE(NET_CompareAdr(&svs.challenges[2].adr, &second));
    }
}

// Seeding the C library generator does not make challenges repeat.
TEST_F(Connless, ChallengesDoNotComeFromTheLibraryGenerator) {
    Start();
    // With the same seed, rand() gives the same sequence both times. Two equal runs of four would
    // mean the numbers come from it.
    std::vector<int> runs[2];
    for (auto &run : runs) {
        std::srand(1);
        for (int i = 0; i < 4; i++)
            run.push_back(SV_NewChallenge());
    }
    EXPECT_NE(runs[0], runs[1]);
}

TEST_F(Connless, ChallengeSourcesFallBackInOrder) {
    Start();
    testutil::TempDir dir;
    const std::string device = dir.File("random");
    // The last byte has its top bit set, so the value exceeds the int range and must be handled as
    // unsigned.
    testutil::WriteFile(device, std::string("\x01\x02\x03\x84", 4));
    const std::string shortdevice = dir.File("short");
    // Two bytes cannot fill a four-byte number, so this device has to be passed over, not used in
    // part.
    testutil::WriteFile(shortdevice, std::string("\x01\x02", 2));

    struct Case {
        const char *name;
        int eintr;
        int fail_errno;
        std::size_t chunk;
        std::string device;
        int calls;       // getrandom calls for one challenge
        int expect;      // 0: any value in range
    };
    // The call counts follow from the fake: three EINTR failures plus one success make 4, and one
    // byte at a time also makes 4. Any other error ends the attempts after a single call. For the
    // device, 0x84030201 less 0x7fffffff is 0x04030202, plus 1 gives 0x04030203; the modulo and
    // the added 1 keep any input within 1 to 0x7fffffff.
    const Case cases[] = {
        {"system source", 0, 0, 0, "/nonexistent", 1, 0},
        {"retried after signals", 3, 0, 0, "/nonexistent", 4, 0},
        {"read in pieces", 0, 0, 1, "/nonexistent", 4, 0},
        // 0x84030201 % 0x7fffffff + 1
        {"device when the call is missing", 0, ENOSYS, 0, device, 1, static_cast<int>(0x84030201u % 0x7fffffffu + 1u)},
        {"clock and address when the device is short", 0, ENOSYS, 0, shortdevice, 1, 0},
        {"clock and address when nothing else is there", 0, EPERM, 0, "/nonexistent", 1, 0},
    };
    const char *saved = sv_random_device;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the pointer is stored, so the string in cases must stay alive while it is in use.
        // The old value is put back before the array goes away.
        sv_random_device = c.device.c_str();
        std::set<int> seen;
        for (int i = 0; i < 3; i++) {
            // Set again before every draw, because eintr_left counts down and calls counts up
            // while a challenge is made.
            fakerandom::calls = 0;
            fakerandom::eintr_left = c.eintr;
            fakerandom::fail_errno = c.fail_errno;
            fakerandom::max_chunk = c.chunk;
            const int v = SV_NewChallenge();
            EXPECT_EQ(fakerandom::calls, c.calls);
            EXPECT_GE(v, 1);
            if (c.expect) {
                EXPECT_EQ(v, c.expect);
            }
            seen.insert(v);
        }
        // Without a fixed device every draw differs.
        if (!c.expect) {
            EXPECT_EQ(seen.size(), 3u);
        }
    }
    // These are globals shared by all tests in the program. A leftover error would change where
    // later tests get their challenges from.
    fakerandom::eintr_left = fakerandom::fail_errno = 0;
    fakerandom::max_chunk = 0;
    sv_random_device = saved;
}

// ---------------------------------------------------------------------------
// rcon

TEST_F(Connless, RconPasswordMustMatchExactly) {
    struct Case {
        const char *password;
        const char *guess;
        bool valid;
    };
    // An empty rcon_password matches nothing, not even an empty guess, so remote commands stay off
    // until a password is set. Quotes around the guess are removed by the tokenizer, which is why
    // "\"secret\"" is valid. The long pair differs only in its last letter, so a comparison of
    // just the beginning would be caught.
    const Case cases[] = {
        // The guess as it stands on the request line; "" is the empty word.
        {"secret", "secret", true},   {"secret", "secre", false},  {"secret", "secret1", false},
        {"secret", "Secret", false},  {"secret", "\"\"", false},   {"secret", "\"secret\"", true},
        {"", "\"\"", false},          {"", "anything", false},     {"a", "a", true},
        {"a", "b", false},            {"long-password-here", "long-password-herf", false},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.password) + " / " + c.guess);
        Cvar_Set("rcon_password", c.password);
        // Drops anything printed while setting the variable, so the log below holds only the
        // request's own line.
        svh::TakeOutput();
        Send(std::string("rcon ") + c.guess + " echo done");
        const std::string log = svh::TakeOutput();
        if (c.valid) {
            EXPECT_EQ(OnlyReply(), "print\ndone \n");   // echo ends every word with a space
            // The command is logged for good and bad attempts alike, but the password typed never
            // is. The command's own output does not show up here either.
            EXPECT_EQ(log, "Rcon from 10.0.0.1:27901:\necho done \n");
        } else {
            EXPECT_EQ(OnlyReply(), "print\nBad rcon_password.\n");
            EXPECT_EQ(log, "Bad rcon from 10.0.0.1:27901:\necho done \n");
        }
    }
}

TEST_F(Connless, RconWithoutArgumentsIsRefused) {
    Start({"+set", "rcon_password", "secret"});
    Send("rcon");
    EXPECT_EQ(OnlyReply(), "print\nBad rcon_password.\n");
    // A correct password with no command is accepted. The operator still gets a packet, with
    // nothing after "print\n".
    Send("rcon secret");
    EXPECT_EQ(OnlyReply(), "print\n");   // nothing ran, nothing printed
}

// Read by Spew_f, since a console command handler takes no parameters. Set it before sending the
// command.
int spew_lines;
void Spew_f() {
    for (int i = 0; i < spew_lines; i++)
        Com_Printf("line %04i %s\n", i, std::string(40, 'x').c_str());
}

TEST_F(Connless, RconOutputComesInPiecesThatEachFitOneDatagram) {
    Start({"+set", "rcon_password", "secret"});
    Cmd_AddCommand("spew", Spew_f);
    std::string expect;
    // Each line is 51 bytes, so 200 lines give 10200, far more than one datagram holds.
    spew_lines = 200;
    for (int i = 0; i < spew_lines; i++)
        expect += Com_FormatTemp("line %04i %s\n", i, std::string(40, 'x').c_str());

    Send("rcon secret spew");
    const auto replies = Replies();
    // Six bytes of every packet go to "print\n", which leaves MAX_OOB_DATA - 6 for text. This is
    // the smallest number of packets that can carry it all.
    ASSERT_GE(replies.size(), expect.size() / (MAX_OOB_DATA - 6) + 1);
    std::string joined;
    for (const Reply &r : replies) {
        EXPECT_TRUE(NET_CompareAdr(&r.to, &kFrom));
        ASSERT_EQ(r.text.rfind("print\n", 0), 0u);
        EXPECT_LE(r.text.size(), static_cast<std::size_t>(MAX_OOB_DATA));
        joined += r.text.substr(6);
    }
    // Joined without the prefixes, the pieces must give the text exactly: nothing lost, repeated
    // or added where one piece ends and the next begins.
    EXPECT_EQ(joined, expect);
    // Output reached the operator, not the server console.
    EXPECT_EQ(svh::TakeOutput(), "Rcon from 10.0.0.1:27901:\nspew \n");
}

TEST_F(Connless, RconLogHidesANewPassword) {
    struct Case {
        const char *command;
        const char *logged;
    };
    // The value is hidden for each of the set commands and for the bare variable name. The name is
    // matched without regard to case, but logged as typed.
    const Case cases[] = {
        {"set rcon_password hunter2", "set rcon_password ********"},
        {"seta rcon_password hunter2", "seta rcon_password ********"},
        {"sets rcon_password hunter2", "sets rcon_password ********"},
        {"setu rcon_password hunter2", "setu rcon_password ********"},
        {"rcon_password hunter2", "rcon_password ********"},
        {"set RCON_Password hunter2", "set RCON_Password ********"},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        // The command under test changes the password to hunter2, so every round has to put
        // "secret" back first.
        Cvar_Set("rcon_password", "secret");
        svh::TakeOutput();
        Send(std::string("rcon secret ") + c.command);
        const std::string log = svh::TakeOutput();
        EXPECT_EQ(log, std::string("Rcon from 10.0.0.1:27901:\n") + c.logged + "\n");
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
        // Only the log is masked; the command itself still ran with the real value.
        EXPECT_STREQ(rcon_password->string, "hunter2");
        // Discards the reply to the good attempt, so that OnlyReply() below sees just the refusal.
        Replies();
        // A bad attempt at the same is hidden as well.
        Send(std::string("rcon wrong ") + c.command);
        EXPECT_EQ(svh::TakeOutput().find("hunter2"), std::string::npos);
        EXPECT_EQ(OnlyReply(), "print\nBad rcon_password.\n");
    }
    // Asking for the value shows nothing to hide in the log.
    Send("rcon hunter2 rcon_password");
    EXPECT_EQ(svh::TakeOutput(), "Rcon from 10.0.0.1:27901:\nrcon_password \n");
}

TEST_F(Connless, RconCommandsBeyondTheTextLimitAreRefusedNotCut) {
    Start({"+set", "rcon_password", "secret"});
    // "echo " + word + " " holds exactly 1023 characters at the limit.
    const std::string fits(1023 - 6, 'w');
    Send("rcon secret echo " + fits);
    EXPECT_EQ(OnlyReply(), "print\n" + fits + " \n");

    Send("rcon secret echo " + fits + "w");
    EXPECT_EQ(OnlyReply(), "print\nRcon command too long: not run.\n");
    // Words the tokenizer itself would cut (quoted) or empty (plain).
    for (const std::string &value : {std::string(1100, 'v'), "\"" + std::string(1100, 'v') + "\"",
                                      std::string(MAX_TOKEN_CHARS, 'v')}) {
        Send("rcon secret set longvar " + value);
        EXPECT_EQ(OnlyReply(), "print\nRcon command too long: not run.\n") << value.size();
        // The message alone would not prove that nothing ran: a shortened command would have
        // created the variable with a cut value.
        EXPECT_EQ(Cvar_FindVar("longvar"), nullptr);
    }

    // More words than the tokenizer keeps would run cut as well.
    std::string many = "rcon secret set manyvar";
    // Together with the four words already there, this passes the tokenizer's word limit while
    // each single word stays short.
    for (int i = 0; i < MAX_STRING_TOKENS; i++)
        many += " w";
    Send(many);
    EXPECT_EQ(OnlyReply(), "print\nRcon command too long: not run.\n");
    EXPECT_EQ(Cvar_FindVar("manyvar"), nullptr);
}

// ---------------------------------------------------------------------------
// Redirect flush

TEST_F(Connless, FlushSendsPacketsOrClientPrintsByKind) {
    Start();
    // RD_PACKET output goes to net_from, the sender of the packet being handled. No packet is read
    // here, so it is set by hand.
    net_from = kFrom;
    char text[] = "say \"hi\"\n";
    SV_FlushRedirect(RD_PACKET, text);
    EXPECT_EQ(OnlyReply(), "print\nsay \"hi\"\n");

    ServerClient *cl = &svs.clients[0];
    // Gives the client a working message buffer; RD_CLIENT output is queued there and not sent as
    // a packet.
    Netchan_Setup(NS_SERVER, &cl->netchan, kFrom, 1);
    cl->state = CLIENT_CONNECTED;
    // RD_CLIENT output goes to whichever client sv_client points at.
    sv_client = cl;
    SV_FlushRedirect(RD_CLIENT, text);
    std::string want(1, static_cast<char>(svc_servercmd));
    // The text travels inside a quoted argument, so its own double quotes become single ones;
    // otherwise the string would end at "say ". The closing zero byte is part of the message and
    // is added separately, as a literal's own terminator would not be copied.
    want += std::string("pr 2 \"say 'hi'\n\"") + '\0';
    EXPECT_EQ(std::string(reinterpret_cast<char *>(cl->netchan.message.data), cl->netchan.message.cursize), want);

    SZ_Clear(&cl->netchan.message);
    // Kinds other than the two known ones must send nothing at all, neither a packet nor a client
    // message.
    SV_FlushRedirect(0, text);
    SV_FlushRedirect(3, text);
    // A fake client has nobody at the other end, so nothing may pile up in its buffer.
    cl->edict->svflags |= SVF_FAKECLIENT;
    SV_FlushRedirect(RD_CLIENT, text);
    EXPECT_EQ(cl->netchan.message.cursize, 0);
    EXPECT_TRUE(Replies().empty());
    cl->edict->svflags &= ~SVF_FAKECLIENT;
    sv_client = nullptr;
    // With no current client the call has to return quietly. There is no expectation to check:
    // getting past it is the test.
    SV_FlushRedirect(RD_CLIENT, text);
}

// ---------------------------------------------------------------------------
// Masters and heartbeats

TEST_F(Connless, SetmasterStoresGoodAddressesInOrder) {
    struct Case {
        std::string args;
        std::vector<std::string> masters;   // slots 1.. as printed
        int bad;
    };
    // An address without a port gets 27900. A bad address uses no slot, so the next good one moves
    // up. Of nine addresses the first seven are kept, in slots 1 to 7. The empty list comes last,
    // to show that the command clears what the earlier cases stored.
    const Case cases[] = {
        {"nohost 10.1.1.1 10.2.2.2:27000", {"10.1.1.1:27900", "10.2.2.2:27000"}, 1},
        {"1.1.1.1 1.1.1.2 1.1.1.3 1.1.1.4 1.1.1.5 1.1.1.6 1.1.1.7 1.1.1.8 1.1.1.9",
         {"1.1.1.1:27900", "1.1.1.2:27900", "1.1.1.3:27900", "1.1.1.4:27900", "1.1.1.5:27900", "1.1.1.6:27900",
          "1.1.1.7:27900"},
         0},
        {"x 1.2.3.4:5 y", {"1.2.3.4:5"}, 2},
        {"", {}, 0},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // Both values are moved away from what the command sets, so the checks at the end show
        // that this run changed them.
        Cvar_Set("sv_public", "0");
        svs.last_heartbeat = 0;
        svh::TakeOutput();
        svh::Exec("setmaster " + c.args);
        const std::string out = svh::TakeOutput();
        // Slot 0 is never filled by the command; port 0 marks a slot as unused.
        EXPECT_EQ(master_adr[0].port, 0);
        for (int slot = 1; slot < MAX_MASTERS; slot++) {
            const std::size_t i = static_cast<std::size_t>(slot - 1);
            if (i < c.masters.size()) {
                EXPECT_EQ(NET_AdrToString(&master_adr[slot]), c.masters[i]) << slot;
                EXPECT_NE(out.find("Master server at " + c.masters[i] + "\n"), std::string::npos);
            } else {
                EXPECT_EQ(master_adr[slot].port, 0) << slot;
            }
        }
        int bad = 0;
        for (std::size_t at = out.find("Bad address: "); at != std::string::npos; at = out.find("Bad address: ", at + 1))
            bad++;
        EXPECT_EQ(bad, c.bad);
        if (c.bad) {
            // In the cases that contain bad addresses, the first word is one of them.
            EXPECT_NE(out.find("Bad address: " + c.args.substr(0, c.args.find(' ')) + "\n"), std::string::npos);
        }
        // Giving masters also makes the server public and puts the last heartbeat far in the past,
        // so one falls due at once. This holds even for an empty list.
        EXPECT_STREQ(sv_public->string, "1");
        EXPECT_EQ(svs.last_heartbeat, -9999999);
    }
}

TEST_F(Connless, SetmasterOnAListenServerChangesNothing) {
    Start();
    // Run while still dedicated, to leave a known address that the refused command must not touch.
    svh::Exec("setmaster 10.1.1.1");
    SetDedicated("0");
    Cvar_Set("sv_public", "0");
    svs.last_heartbeat = 5;
    svh::TakeOutput();
    svh::Exec("setmaster 10.9.9.9");
    EXPECT_EQ(svh::TakeOutput(), "Only dedicated servers use masters.\n");
    EXPECT_EQ(NET_AdrToString(&master_adr[1]), std::string("10.1.1.1:27900"));
    EXPECT_STREQ(sv_public->string, "0");
    EXPECT_EQ(svs.last_heartbeat, 5);
}

// Starts a public server with two masters, in slots 1 and 3. The gap at slot 2 shows that unused
// slots are skipped rather than ending the list. Tests here move time with svh::Frame and
// svh::Frames and count the results with Beats().
class Heartbeat : public Connless {
protected:
    void SetUp() override {
        Start({"+set", "sv_public", "1"});
        master_adr[1] = IpAdr(10, 5, 5, 5, 27900);
        master_adr[3] = IpAdr(10, 5, 5, 6, 27950);
    }
    // Heartbeats sent since the last call (checked byte for byte).
    static int Beats() {
        int n = 0;
        for (const Reply &r : Replies()) {
            EXPECT_EQ(r.text, "heartbeat Corvan\n");
            n++;
        }
        // Each heartbeat goes to both masters, so two packets make one beat. An odd number would
        // mean that one of them was missed.
        EXPECT_EQ(n % 2, 0);
        return n / 2;
    }
};

TEST_F(Heartbeat, FirstAfterTwoHundredSecondsThenEveryFiveMinutes) {
    // Brings the clock to exactly 200000, where nothing is due yet; the single millisecond that
    // follows tips it over.
    svh::Frames(100, 200000);
    EXPECT_EQ(svs.realtime, 200000);
    EXPECT_EQ(Beats(), 0);
    svh::TakeOutput();
    svh::Frame(1);
    EXPECT_EQ(svs.realtime, 200001);
    EXPECT_EQ(Beats(), 1);
    EXPECT_NE(svh::TakeOutput().find("Sending heartbeat to 10.5.5.5:27900\nSending heartbeat to 10.5.5.6:27950\n"),
              std::string::npos);

    // The first beat went out at 200001. After 299900 more it is 499901, still 100 short of the
    // 300000 interval; the next frame reaches 500001 and sends.
    svh::Frames(100, 299900);
    EXPECT_EQ(svs.realtime, 499901);
    EXPECT_EQ(Beats(), 0);
    svh::Frame(100);
    EXPECT_EQ(Beats(), 1);
}

TEST_F(Heartbeat, CommandForcesOneOnTheNextFrame) {
    svh::Frames(100, 1000);
    EXPECT_EQ(Beats(), 0);
    svh::TakeOutput();
    svh::Exec("heartbeat");
    // The command itself sends and prints nothing. It only makes a heartbeat due, and the next
    // frame sends it once.
    EXPECT_EQ(Beats(), 0);
    EXPECT_EQ(svh::TakeOutput(), "");
    svh::Frame(100);
    EXPECT_EQ(Beats(), 1);
    svh::Frames(100, 1000);
    EXPECT_EQ(Beats(), 0);
}

TEST_F(Heartbeat, AMapStartRestartsTheFullInterval) {
    svh::Frames(100, 1000);
    // A last heartbeat in the future would otherwise hold back the next one by the extra 50
    // seconds as well.
    svs.last_heartbeat = svs.realtime + 50000;   // the time base went back
    // The next frame notices the future stamp and restarts the interval at its own time. With
    // realtime 1000, that is 1100, so the beat is due at 301100: not after the 300000 here, which
    // end at 301000, but within the 200 that follow.
    const std::int64_t from = svs.realtime + 100;
    svh::Frames(100, 300000);
    EXPECT_EQ(Beats(), 0);
    svh::Frames(100, 200);
    EXPECT_EQ(Beats(), 1);
    EXPECT_GE(svs.last_heartbeat, from + 300000);
}

TEST_F(Heartbeat, NoneUnlessDedicatedAndPublic) {
    struct Case {
        const char *dedicated;
        const char *pub;
    };
    for (const Case c : {Case{"1", "0"}, Case{"0", "1"}, Case{"0", "0"}}) {
        SCOPED_TRACE(std::string("dedicated ") + c.dedicated + " sv_public " + c.pub);
        SetDedicated(c.dedicated);
        Cvar_Set("sv_public", c.pub);
        // Makes a heartbeat due, so the silence over the next frames comes from the two variables
        // and not from the interval.
        svh::Exec("heartbeat");
        svh::Frames(100, 1000);
        EXPECT_EQ(Beats(), 0);
        // Called directly as well, which shows that the function itself makes the check and not
        // just the frame that calls it.
        SV_SendHeartbeat();
        EXPECT_EQ(Beats(), 0);
    }
    SetDedicated("1");
    Cvar_Set("sv_public", "1");
    // With both variables on, the same call sends, so the zeros above were not caused by a missing
    // master address.
    SV_SendHeartbeat();
    EXPECT_EQ(Beats(), 1);
}

}  // namespace
