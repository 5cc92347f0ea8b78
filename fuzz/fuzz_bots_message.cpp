// The scripted test client's server-message parser over arbitrary bytes,
// as its channel hands them over: whatever arrives, the entity table holds
// exactly the last complete frame's entities, each frame's entities are in
// ascending order, the frame a move acknowledges is one the client holds whole,
// a message counts bad at most once, and every text stays in its field.
//
// Input: messages, each a two-byte length and its bytes.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_client.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"

namespace {

constexpr int kMaxMessages = 16;

TestClient *Fuzz_Client() {
    static TestClient *cl = new TestClient();
    return cl;
}

void Fuzz_CheckFrame(const TestClient *cl, const TcFrame *f) {
    FUZZ_CHECK(f->num_entities >= 0 && f->num_entities < MAX_EDICTS);
    FUZZ_CHECK(f->areabytes >= 0 && f->areabytes <= TC_MAX_AREABYTES);
    int last = 0;
    for (int k = 0; k < f->num_entities; k++) {
        const EntityState *s = &cl->parse_entities[(f->first_entity + k) & TC_PARSE_MASK];
        FUZZ_CHECK(s->number > last && s->number < MAX_EDICTS);
        last = s->number;
    }
}

void Fuzz_CheckClient(const TestClient *cl) {
    int in_view = 0;
    for (int n = 0; n < MAX_EDICTS; n++) {
        FUZZ_CHECK(cl->in_view[n] <= 1);
        if (cl->in_view[n]) {
            in_view++;
            FUZZ_CHECK(cl->entities[n].number == n);
        }
    }
    FUZZ_CHECK(in_view == cl->num_entities);
    const int base = TC_DeltaBase(cl);
    if (base != -1) {
        FUZZ_CHECK(base == cl->acknowledged);
        const TcFrame *f = &cl->frames[base & UPDATE_MASK];
        FUZZ_CHECK(f->valid && f->serverframe == base);
        Fuzz_CheckFrame(cl, f);
    }
    for (const auto &cs : cl->configstrings)
        FUZZ_CHECK(std::memchr(cs, 0, sizeof cs) != nullptr);
    FUZZ_CHECK(std::memchr(cl->gamedir, 0, sizeof cl->gamedir) != nullptr);
    FUZZ_CHECK(std::memchr(cl->levelname, 0, sizeof cl->levelname) != nullptr);
    FUZZ_CHECK(std::memchr(cl->last_error, 0, sizeof cl->last_error) != nullptr);
    FUZZ_CHECK(std::memchr(cl->last_print, 0, sizeof cl->last_print) != nullptr);
    FUZZ_CHECK(cl->netchan.message.cursize <= cl->netchan.message.maxsize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    FuzzReader r = Fuzz_Reader(data, size);
    TestClient *cl = Fuzz_Client();
    NetAdr server{};
    server.kind = ADR_IP;
    server.ip[0] = 127;
    server.ip[3] = 1;
    server.port = 0x6d6d;
    TC_Init(cl, 0, &server, TC_FindScript("idle"), 0x1234);
    // Connected, as a client is whose channel hands it server messages.
    Netchan_Setup(NS_CLIENT, &cl->netchan, server, cl->zvport);
    cl->state = TC_CONNECTED;

    int now = 1000;
    for (int n = 0; n < kMaxMessages && Fuzz_Left(&r) > 0; n++) {
        std::size_t length;
        const std::uint8_t *bytes = Fuzz_Take(&r, Fuzz_U16(&r) % (MAX_MSGLEN + 1), &length);
        std::vector<byte> copy(bytes, bytes + length);
        SizeBuf msg;
        SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
        msg.cursize = static_cast<int>(copy.size());

        const long long bad_before = cl->count.bad;
        const bool ok = TC_ParseServerMessage(cl, &msg, now);
        FUZZ_CHECK(cl->count.bad - bad_before <= 1);
        if (!ok)
            FUZZ_CHECK(cl->count.bad == bad_before + 1 && cl->last_error[0]);
        Fuzz_CheckClient(cl);
        if (cl->state != TC_CONNECTED && cl->state != TC_SPAWNED)
            break;
        now += 100;
    }
    Fuzz_ClearRecords();
    return 0;
}
