// The operator's address filter on the recording engine stand-in: which
// addresses a table of filters refuses under either sense of "filterban",
// the texts of adding, removing and a full table, and "writeip" into a
// temporary folder; the connect path refuses with "Banned.".

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/rulemod_fixture.h"

namespace {

// Filters are added through the server command, as an operator would do it, and then checked
// through G_FilterPacket, the table itself or the printed text.
class IpFilterTest : public Rulemod {
protected:
    void SetUp() override {
        Rulemod::SetUp();
        G_ResetIpFilters();
        Start({{"deathmatch", "1"}});
        // Drops what the start of the level printed, so the first Out returns the text of the
        // test's own commands.
        Engine().printed.clear();
    }
    void TearDown() override {
        // The filter table is global, so filters left here would still be there for a later test.
        G_ResetIpFilters();
        Rulemod::TearDown();
    }

    // "sv <words...>" as the engine hands it to the module.
    void Sv(const std::vector<std::string> &words) {
        // Replaces the words of the command before, so a shorter command can't pick up leftovers
        // from a longer one.
        Engine().argv = {"sv"};
        Engine().argv.insert(Engine().argv.end(), words.begin(), words.end());
        ge->ServerCommand();
    }

    // Hands over the text and clears it, so two calls in a row don't see the same output. Called
    // without using the result, it discards what came before.
    std::string Out() {
        std::string text = Engine().printed;
        Engine().printed.clear();
        return text;
    }
};

TEST_F(IpFilterTest, FiltersRefuseByTheirSenseAndIgnoreThePort) {
    struct Case {
        std::vector<const char *> filters;
        // With "1" an address that matches a filter is refused, with "0" one that matches none.
        const char *filterban;
        const char *address;
        bool refused;
    };
    const Case cases[] = {
        {{"192.168.0.0"}, "1", "192.168.1.7:27910", true},
        {{"192.168.0.0"}, "1", "192.168.255.1", true},
        {{"192.168.0.0"}, "1", "10.0.0.1:27910", false},
        {{"192.168.0.0"}, "0", "192.168.1.7:27910", false},
        {{"192.168.0.0"}, "0", "10.0.0.1", true},
        {{}, "1", "10.0.0.1", false},
        {{}, "0", "10.0.0.1", true},
        {{"192.0.2.5"}, "1", "192.0.2.5", true},
        {{"192.0.2.5"}, "1", "192.0.2.6", false},
        {{"10.0.0.0", "192.0.2.5"}, "1", "192.0.2.5:1", true},
        // What is no address is refused whatever the filters say.
        {{}, "1", "", true},
        {{}, "1", "loopback", true},
        {{}, "1", "1.2.3", true},
        {{}, "1", "1.2.3.4:", true},
        {{}, "1", "256.1.1.1", true},
        {{}, "1", "1.2.3.4:99999x", true},
        {{}, "0", "abc", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        G_ResetIpFilters();
        fgi::SetCvar("filterban", c.filterban);
        for (const char *f : c.filters)
            Sv({"addip", f});
        EXPECT_EQ(G_FilterPacket(c.address) != 0, c.refused);
    }
    // No address at all counts as refused, like the malformed ones.
    EXPECT_NE(G_FilterPacket(nullptr), 0);
}

TEST_F(IpFilterTest, AddRemoveListAndTheirTexts) {
    Sv({"addip"});
    EXPECT_EQ(Out(), "Usage:  addip <ip-mask>\n");
    Sv({"removeip"});
    EXPECT_EQ(Out(), "Usage:  sv removeip <ip-mask>\n");

    Sv({"addip", "192.0.2.5"});
    EXPECT_EQ(num_ip_filters, 1);
    Sv({"listip"});
    // Octets are padded to three characters.
    EXPECT_EQ(Out(), "Filter list:\n192.  0.  2.  5\n");
    Sv({"removeip", "192.0.2.5"});
    EXPECT_EQ(Out(), "Removed.\n");
    EXPECT_EQ(num_ip_filters, 0);
    Sv({"removeip", "192.0.2.5"});
    EXPECT_EQ(Out(), "Didn't find 192.0.2.5.\n");

    // A bad filter leaves its slot free, and the next filter takes it.
    Sv({"addip", "x.1.2.3"});
    EXPECT_EQ(Out(), "Bad filter address: x.1.2.3\n");
    EXPECT_EQ(num_ip_filters, 1);
    // The slot is counted but marked free, so the count of 1 doesn't mean there is a filter in
    // force.
    EXPECT_EQ(ip_filters[0].compare, IP_FILTER_FREE);
    Sv({"addip", "10.1.0.0"});
    EXPECT_EQ(num_ip_filters, 1);
    // The first octet is the lowest byte: 10 gives 0x0A and 1 gives 0x0100, together 0x010A. The
    // two zero octets leave their mask bytes at 0, so they aren't compared.
    EXPECT_EQ(ip_filters[0].mask, 0x0000FFFFu);
    EXPECT_EQ(ip_filters[0].compare, 0x0000010Au);

    // A digit run too long for the parse buffer is a bad address, not a cut one.
    Sv({"addip", std::string(200, '1')});
    // Searching backwards from position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(Out().rfind("Bad filter address: 111", 0), 0u);
    EXPECT_EQ(ip_filters[1].compare, IP_FILTER_FREE);
    IpFilter f{};
    // Zeros keep the octet's value valid however long the run is, so length alone decides: 127
    // digits are accepted and 128 are not.
    EXPECT_EQ(G_ParseIpFilter(std::string(127, '0').c_str(), &f), 1);
    EXPECT_EQ(G_ParseIpFilter(std::string(128, '0').c_str(), &f), 0);
    Out();

    Sv({"test"});
    EXPECT_EQ(Out(), "Svcmd_Test_f()\n");
    // Command names match in either case.
    Sv({"ADDIP", "172.16.0.0"});
    EXPECT_TRUE(G_FilterPacket("172.16.9.9"));
    Sv({"bogus"});
    EXPECT_EQ(Out(), "Unknown server command \"bogus\"\n");
}

TEST_F(IpFilterTest, TheThousandAndTwentyFifthFilterIsRefused) {
    for (int i = 0; i < MAX_IP_FILTERS; i++)
        Sv({"addip", "10." + std::to_string(i / 256 + 1) + "." + std::to_string(i % 256) + ".1"});
    EXPECT_EQ(num_ip_filters, MAX_IP_FILTERS);
    Out();
    Sv({"addip", "192.0.2.1"});
    EXPECT_EQ(Out(), "IP filter list is full\n");
    // The refused filter must have no effect, besides the message.
    EXPECT_FALSE(G_FilterPacket("192.0.2.1"));
    // This is the filter made for i = 0; removing it frees the one slot the next command needs.
    Sv({"removeip", "10.1.0.1"});
    Sv({"addip", "192.0.2.1"});
    EXPECT_TRUE(G_FilterPacket("192.0.2.1"));
}

TEST_F(IpFilterTest, WriteIpRestoresTheFiltersWhenExecuted) {
    char dir[] = "/tmp/zvipXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/listip.cfg";
    Sv({"addip", "192.168.0.0"});
    Sv({"addip", "bad"});   // a free slot in the table
    Sv({"addip", "10.0.0.7"});
    Out();
    // The first pass writes to the folder in fs_game, the second leaves that empty and falls back
    // to fs_basedir. Both lead to the same file.
    for (const char *game_cvar : {"game", "base"}) {
        SCOPED_TRACE(game_cvar);
        // Otherwise the file of the first pass could satisfy the check in the second.
        std::remove(file.c_str());
        if (game_cvar[0] == 'g') {
            fgi::SetCvar("fs_game", dir);
        } else {
            fgi::SetCvar("fs_game", "");
            fgi::SetCvar("fs_basedir", dir);
        }
        Sv({"writeip"});
        EXPECT_EQ(Out(), "Writing " + file + ".\n");
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // The free slot between the two filters leaves no line in the file.
        EXPECT_EQ(text.str(), "set filterban 1\nsv addip 192.168.0.0\nsv addip 10.0.0.7\n");
    }
    std::remove(file.c_str());

    // An unwritable folder only prints.
    fgi::SetCvar("fs_game", "/nonexistent/folder");
    Sv({"writeip"});
    EXPECT_NE(Out().find("Couldn't open /nonexistent/folder/listip.cfg\n"), std::string::npos);
    rmdir(dir);
}

TEST_F(IpFilterTest, ABannedAddressCannotConnect) {
    Spawn("{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_deathmatch\"\n}\n");
    Sv({"addip", "198.51.100.0"});
    // A writable array, because the refusal is put into the same userinfo under rejmsg. The
    // address differs from the filter in its last octet, which is zero there and so matches.
    char userinfo[MAX_INFO_STRING] = "\\name\\x\\ip\\198.51.100.20:27901";
    EXPECT_EQ(ge->ClientConnect(&Ent(1)->shared, userinfo), 0);
    EXPECT_STREQ(Info_ValueForKey(userinfo, "rejmsg"), "Banned.");
    char other[MAX_INFO_STRING] = "\\name\\y\\ip\\203.0.113.9:27901";
    // An address outside the filter gets in, so the refusal above came from the filter.
    EXPECT_EQ(ge->ClientConnect(&Ent(2)->shared, other), 1);
}

}  // namespace
