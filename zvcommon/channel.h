// Sequenced network channel and out-of-band packets.
#pragma once

#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

constexpr int MAX_MSGLEN = 2000;           // payload of one packet before compression
constexpr int MAX_PACKETLEN = 1400;        // one datagram
constexpr int MAX_COMPRESSED_LEN = 1387;   // a compressed payload
// A payload the channel always sends: raw when compression gains nothing,
// within the compressed cap when it does.
constexpr int NETCHAN_SURE_PAYLOAD = MAX_COMPRESSED_LEN + 1;
constexpr int NETCHAN_HEADER_SERVER = 9;   // header of a packet from the server
constexpr int NETCHAN_HEADER_CLIENT = 11;  // from a client: the zvport short as well
// Data of an out-of-band packet: the datagram (the long -1 and this) stays
// below the receive buffer, since a datagram that fills it counts as oversize.
constexpr int MAX_OOB_DATA = MAX_PACKETLEN - 4 - 1;
// Storage of the shared receive buffers: a raw datagram, and a decoded packet
// (the longest header followed by the largest payload).
constexpr int NET_MESSAGE_SIZE = MAX_PACKETLEN;
constexpr int NET_RECV_SIZE = NETCHAN_HEADER_CLIENT + MAX_MSGLEN;
// How far ahead of the last accepted packet a live peer's sequence can be:
// an engine sends at most one packet a frame and runs no frame shorter than
// a millisecond, so a gap grows by at most that while nothing gets through.
// The rate allowed is twice that, so a peer that lost packets always catches
// up again; the slack covers bursts and a receiver that read late.
constexpr int NETCHAN_AHEAD_SLACK = 128;
constexpr int NETCHAN_AHEAD_PER_MSEC = 2;

struct NetChan {
    int fatal_error;        // Netchan_Transmit found message overflowed
    int sock;               // NS_CLIENT or NS_SERVER
    int dropped;            // packets lost before the last accepted one
    int last_received;      // sys_current_time of the last accepted packet
    int last_sent;          // sys_current_time of the last packet sent
    NetAdr remote_address;
    int zvport;             // tells apart clients behind one address
    int incoming_sequence;
    int incoming_acknowledged;
    int incoming_reliable_acknowledged;   // single bit
    int incoming_reliable_sequence;       // single bit, flips per accepted reliable message
    int outgoing_sequence;
    int reliable_sequence;                // single bit, flips per reliable message taken
    int last_reliable_sequence;           // sequence of the last packet carrying it
    SizeBuf message;        // reliable data for the next reliable message
    byte message_buf[MAX_MSGLEN];
    int reliable_length;    // of the message in flight; 0 when none
    byte reliable_buf[MAX_MSGLEN];
};

// The receive buffers the client and the server share, each only inside its
// own packet loop; Netchan_Init sets them up over their storage.
extern NetAdr net_from;
extern SizeBuf net_message;   // the raw datagram
extern SizeBuf net_recv;      // the decoded sequenced packet
extern byte net_message_buffer[NET_MESSAGE_SIZE];
extern byte net_recv_buffer[NET_RECV_SIZE];
// Packets refused by the bounds on sequence and acknowledgement since start.
extern unsigned netchan_refused;

void Netchan_Init();
void Netchan_Setup(int sock, NetChan *chan, NetAdr adr, int zvport);
// Data beyond MAX_OOB_DATA bytes is cut off.
void Netchan_OutOfBand(int sock, NetAdr adr, int length, const byte *data);
void Netchan_OutOfBandPrint(int sock, NetAdr adr, const char *format, ...) ZV_PRINTF(3, 4);
void Netchan_Transmit(NetChan *chan, int length, const byte *data);
// True when the packet in msg is accepted; out then holds its header and the
// decoded payload, read position at the payload. A packet that is damaged,
// too large or out of order is refused and leaves the channel unchanged; so
// is one whose sequence lies farther ahead than the peer could have got
// (NETCHAN_AHEAD_*), or whose acknowledgement names a packet this end never
// sent or is older than one the peer acknowledged already: no live peer
// sends those, a forger who guessed the address and zvport does.
bool Netchan_Process(NetChan *chan, SizeBuf *msg, SizeBuf *out);
bool Netchan_NeedReliable(const NetChan *chan);
bool Netchan_CanReliable(const NetChan *chan);
