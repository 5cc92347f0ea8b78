// The client on the test stand-ins: the engine started as a client in a
// temporary game folder, a fake clock, packets recorded and queued by the
// fake network. Helpers play the server's side: connectionless replies,
// server messages straight into the parser or through a server channel,
// and decoding what the client sent.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/client.h"
#include "tests/support/fakes.h"
#include "zvcommon/common.h"

namespace clt {

using Bytes = std::vector<byte>;

// Engine start-up with "dedicated" 0 (and args after it); the records of
// the stand-ins are cleared afterwards.
void StartClient(const std::vector<std::string> &args = {});

using fake::Catching;
using fake::Frame;
using fake::Frames;
using fake::TakeOutput;
// Console text run at once; an error it raises ends only the text.
void Exec(const std::string &text);

// The server the tests connect to: 10.20.30.40:27910.
NetAdr ServerAdr();
NetAdr Adr(const char *text);

// A connectionless packet from `from`, read at the client's next frame.
void QueueOutOfBand(const NetAdr &from, const std::string &text);
void QueueOutOfBand(const NetAdr &from, const Bytes &bytes);

struct OutOfBand {
    NetAdr to;
    std::string text;   // without the leading int32 -1
};
// Connectionless packets the client sent since the last call.
std::vector<OutOfBand> TakeOutOfBand();

// The client's sequenced packets since the last call, decoded: the
// payload behind the channel header.
struct Sequenced {
    int sequence;
    bool reliable;
    int zvport;
    Bytes payload;
};
std::vector<Sequenced> TakeSequenced();
// The client messages of a payload as text: "cmd:<string>",
// "userinfo:<string>", "move:<delta base>", "nop"; "bad" stops it.
std::vector<std::string> ClientOps(const Bytes &payload);
// ClientOps of every sequenced packet since the last call, in order.
std::vector<std::string> TakeClientOps();

// Through the challenge exchange to CA_CONNECTED with ServerAdr; the
// records are cleared afterwards.
void Connect(const char *server = "10.20.30.40");

// A server message parsed at once, as CL_ReadPackets would after the
// channel. False when it raised a drop or disconnect error.
bool Parse(const Bytes &message);

// Server message writers.
Bytes ServerData(int spawncount, const char *gamedir, int playernum, const char *level, int protocol = 40);
Bytes ServerCommand(const std::string &text);   // svc_servercmd
Bytes StringCommand(const std::string &text);   // svc_stringcmd
Bytes Cat(std::initializer_list<Bytes> parts);

// A complete frame (delta -1 when from is null) with the player state and
// the entities coded against from's, or against the baselines.
struct FramePlan {
    int serverframe;
    int deltaframe;
    PlayerState ps;
    std::vector<EntityState> entities;        // ascending numbers
};
Bytes FrameMessage(const FramePlan &plan, const FramePlan *from);

}  // namespace clt
