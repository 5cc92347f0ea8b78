// Sequenced network channel and out-of-band packets.
//
// Each packet carries its sequence number and the acknowledgement of the
// peer's last accepted packet; one reliable message at a time rides on top
// and is sent again until the peer's one-bit acknowledgement matches ours.

#include "zvcommon/channel.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"

// Builds and parses the packets of a connection, numbering each one and carrying at most one
// unacknowledged reliable message. Netchan_Init sets up the shared buffers and variables, and
// Netchan_Setup then prepares each channel. Netchan_Transmit moves queued data from message to
// reliable_buf, puts it ahead of any unreliable data and compresses the whole when that helps.
// Netchan_Process unpacks into a second buffer and changes the channel only after every check has
// passed; its acknowledgement bits are what let Transmit send the next reliable message or repeat
// the current one. Out-of-band packets bypass all channel state.
NetAdr net_from;
SizeBuf net_message;
SizeBuf net_recv;
byte net_message_buffer[NET_MESSAGE_SIZE];
byte net_recv_buffer[NET_RECV_SIZE];
unsigned netchan_refused;   // wraps, harmlessly, under a long flood

namespace {

// These stay null until Netchan_Init, which is why the helpers below test the pointer before the
// value.
Cvar *showpackets;
Cvar *showdrop;
Cvar *zvport_var;

// Low byte first on every host: 0x80000005 is stored as 05 00 00 80.
void Netchan_PutLong(byte *p, std::uint32_t v) {
    p[0] = static_cast<byte>(v);
    p[1] = static_cast<byte>(v >> 8);
    p[2] = static_cast<byte>(v >> 16);
    p[3] = static_cast<byte>(v >> 24);
}

std::uint32_t Netchan_GetLong(const byte *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool Netchan_ShowPackets() { return showpackets && showpackets->value != 0; }
bool Netchan_ShowDrop() { return showdrop && showdrop->value != 0; }

// The most a live peer's next sequence can lie ahead of the last accepted
// one, given how long nothing was accepted.
std::int64_t Netchan_MaxAhead(const NetChan *chan) {
    std::int64_t silent = Com_MsecDelta(sys_current_time, chan->last_received);
    // A negative delta counts as no silence, so the allowance does not shrink below the slack.
    if (silent < 0)
        silent = 0;
    return NETCHAN_AHEAD_SLACK + silent * NETCHAN_AHEAD_PER_MSEC;
}

// Compressed length (1..MAX_COMPRESSED_LEN), 0 when the payload goes raw
// because compression would not make it smaller, -1 when neither fits.
int Netchan_Compress(const byte *payload, int length, byte *compressed) {
    const int clen = Huff_CompressPacket(payload, length, compressed, MAX_COMPRESSED_LEN);
    // Tested before the size limit, so data that does not shrink goes raw even if its compressed
    // form is also too long. Ten bytes packed into 6 give 6; packed into 12 they give 0. An empty
    // payload gives 0 as well.
    if (clen >= length)
        return 0;
    if (clen > MAX_COMPRESSED_LEN)
        return -1;
    return clen;
}

}  // namespace

void Netchan_Init() {
    showpackets = Cvar_Get("showpackets", "0", 0);
    showdrop = Cvar_Get("showdrop", "0", 0);
    char port[16];
    // The default is the low 16 bits of the clock, since the header has two bytes for it: 70000
    // becomes 4464.
    Com_sprintf(port, sizeof port, "%i", Sys_Milliseconds() & 0xffff);
    zvport_var = Cvar_Get("zvport", port, CVAR_NOSET);

    SZ_Init(&net_message, net_message_buffer, sizeof net_message_buffer);
    SZ_Init(&net_recv, net_recv_buffer, sizeof net_recv_buffer);
}

void Netchan_Setup(int sock, NetChan *chan, NetAdr adr, int zvport) {
    std::memset(chan, 0, sizeof *chan);
    chan->sock = sock;
    chan->remote_address = adr;
    chan->zvport = zvport;
    // Starting from now keeps the first allowance in Netchan_MaxAhead at the slack; a zero here
    // could look like a very long silence.
    chan->last_received = sys_current_time;
    chan->incoming_sequence = 0;
    // Numbering starts at 1 because the receiver begins at 0 and refuses anything not above its
    // last accepted number.
    chan->outgoing_sequence = 1;
    SZ_Init(&chan->message, chan->message_buf, sizeof chan->message_buf);
    // Overflow is only flagged in the buffer, and Netchan_Transmit then turns it into fatal_error
    // for this one channel.
    chan->message.allowoverflow = true;
}

void Netchan_OutOfBand(int sock, NetAdr adr, int length, const byte *data) {
    if (length < 0)
        length = 0;
    if (length > MAX_OOB_DATA)
        length = MAX_OOB_DATA;
    byte packet[MAX_PACKETLEN];
    // The all-ones word marks a packet outside any channel. Netchan_Process does not look for it,
    // so receivers must sort these packets out beforehand.
    Netchan_PutLong(packet, 0xffffffffu);
    if (length)
        std::memcpy(packet + 4, data, static_cast<std::size_t>(length));
    NET_SendPacket(sock, 4 + length, packet, adr);
}

void Netchan_OutOfBandPrint(int sock, NetAdr adr, const char *format, ...) {
    // Longer text is cut to MAX_OOB_DATA characters; the extra byte holds the terminator, which is
    // not sent.
    char text[MAX_OOB_DATA + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    Netchan_OutOfBand(sock, adr, static_cast<int>(std::strlen(text)), reinterpret_cast<const byte *>(text));
}

bool Netchan_NeedReliable(const NetChan *chan) {
    // The peer acknowledged a packet sent after the reliable message, but not the message.
    const bool lost = chan->incoming_acknowledged > chan->last_reliable_sequence &&
                      chan->incoming_reliable_acknowledged != chan->reliable_sequence;
    // While a message is in flight, newly queued data has to wait and only a loss causes sending.
    // If it last went out in packet 10, an acknowledgement of 11 with the old bit means it was
    // lost, while one of 9 says nothing yet.
    if (chan->reliable_length)
        return lost;
    return chan->message.cursize != 0 || lost;
}

// False from the moment a message is taken into reliable_buf until Netchan_Process sees the
// matching bit.
bool Netchan_CanReliable(const NetChan *chan) { return chan->reliable_length == 0; }

void Netchan_Transmit(NetChan *chan, int length, const byte *data) {
    if (chan->message.overflowed) {
        chan->fatal_error = true;
        Com_Printf("%s:Outgoing message overflow\n", NET_AdrToString(&chan->remote_address));
        return;
    }

    // Must be decided before the queue is moved below. Afterwards reliable_length is nonzero and
    // the test would ask only about losses, so a new message could miss its first sending.
    const bool send_reliable = Netchan_NeedReliable(chan);

    // The queue is taken over only when no earlier message is unacknowledged. The copy stays in
    // reliable_buf for repeats.
    if (!chan->reliable_length && chan->message.cursize) {
        std::memcpy(chan->reliable_buf, chan->message_buf, static_cast<std::size_t>(chan->message.cursize));
        chan->reliable_length = chan->message.cursize;
        chan->message.cursize = 0;
        // Flipped once per message, not per sending, so a repeat carries the same meaning. The
        // peer's returned bit equals this one only after it has accepted this message.
        chan->reliable_sequence ^= 1;
    }

    byte payload[MAX_MSGLEN];
    int plen = 0;
    if (send_reliable) {
        std::memcpy(payload, chan->reliable_buf, static_cast<std::size_t>(chan->reliable_length));
        plen = chan->reliable_length;
        // Updated on repeats too, so the next loss verdict needs an acknowledgement newer than the
        // latest sending.
        chan->last_reliable_sequence = chan->outgoing_sequence;
    }
    const int reliable_part = plen;
    bool with_unreliable = false;
    // Unreliable data goes in whole or not at all; the reliable part has already claimed its room.
    if (length > 0 && length <= MAX_MSGLEN - plen) {
        std::memcpy(payload + plen, data, static_cast<std::size_t>(length));
        plen += length;
        with_unreliable = true;
    } else if (length > 0) {
        Com_Printf("Netchan_Transmit: dumped unreliable\n");
    }

    byte compressed[MAX_COMPRESSED_LEN + 1];
    int clen = Netchan_Compress(payload, plen, compressed);
    if (clen < 0) {
        // The unreliable part is given up first and compression tried again on the reliable part
        // alone. If that does not fit either, no packet can carry the message, and the error is
        // fatal.
        if (!with_unreliable)
            Com_Error(ERR_FATAL, "Netchan_Transmit: buffer overflow");
        Com_Printf("Netchan_Transmit: dumped unreliable\n");
        plen = reliable_part;
        clen = Netchan_Compress(payload, plen, compressed);
        if (clen < 0)
            Com_Error(ERR_FATAL, "Netchan_Transmit: buffer overflow");
    }

    // The top bit of each word is a flag and the low 31 bits a number: packet 5 with reliable data
    // gives 0x80000005. The second word returns the last accepted number and the current incoming
    // reliable bit.
    const std::uint32_t w1 = static_cast<std::uint32_t>(chan->outgoing_sequence & 0x7fffffff) |
                             (send_reliable ? 0x80000000u : 0u);
    const std::uint32_t w2 = static_cast<std::uint32_t>(chan->incoming_sequence & 0x7fffffff) |
                             (static_cast<std::uint32_t>(chan->incoming_reliable_sequence & 1) << 31);
    const int sent_sequence = chan->outgoing_sequence;
    chan->outgoing_sequence++;
    chan->last_sent = sys_current_time;

    byte packet[MAX_PACKETLEN];
    int size = 0;
    Netchan_PutLong(packet, w1);
    Netchan_PutLong(packet + 4, w2);
    size = 8;
    // Only the client adds its port, so the payload starts at byte 11 from a client and at byte 9
    // from a server, counting the compression flag. The header constants used in Netchan_Process
    // must agree with this layout.
    if (chan->sock == NS_CLIENT) {
        const int port = static_cast<int>(zvport_var ? zvport_var->value : 0);
        packet[size++] = static_cast<byte>(port);
        packet[size++] = static_cast<byte>(port >> 8);
    }
    if (clen > 0) {
        packet[size++] = 1;
        std::memcpy(packet + size, compressed, static_cast<std::size_t>(clen));
        size += clen;
    } else {
        packet[size++] = 0;
        std::memcpy(packet + size, payload, static_cast<std::size_t>(plen));
        size += plen;
    }

    NET_SendPacket(chan->sock, size, packet, chan->remote_address);

    if (Netchan_ShowPackets()) {
        if (send_reliable)
            Com_Printf("send %4i : s=%i reliable=%i ack=%i rack=%i\n", size, sent_sequence, chan->reliable_sequence,
                       chan->incoming_sequence, chan->incoming_reliable_sequence);
        else
            Com_Printf("send %4i : s=%i ack=%i rack=%i\n", size, sent_sequence, chan->incoming_sequence,
                       chan->incoming_reliable_sequence);
    }
}

bool Netchan_Process(NetChan *chan, SizeBuf *msg, SizeBuf *out) {
    // The header size depends on the sender: a server channel reads client packets, which include
    // the port.
    const int header = chan->sock == NS_SERVER ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER;
    if (msg->cursize < header)
        return false;

    const std::uint32_t w1 = Netchan_GetLong(msg->data);
    const std::uint32_t w2 = Netchan_GetLong(msg->data + 4);
    const int sequence = static_cast<int>(w1 & 0x7fffffff);
    const int sequence_ack = static_cast<int>(w2 & 0x7fffffff);
    const int reliable_message = static_cast<int>(w1 >> 31);
    const int reliable_ack = static_cast<int>(w2 >> 31);
    // The compression flag is the last header byte on both sides.
    const bool compressed = msg->data[header - 1] != 0;
    msg->readcount = header;

    out->allowoverflow = false;
    out->overflowed = false;
    out->cursize = 0;
    out->readcount = 0;
    if (out->maxsize < header)
        return false;
    // The header is copied unchanged, so out has the same layout as a packet that was sent raw.
    std::memcpy(out->data, msg->data, static_cast<std::size_t>(header));
    const byte *payload = msg->data + header;
    const int plen = msg->cursize - header;
    const int room = out->maxsize - header;
    int decoded;
    if (compressed) {
        if (plen > MAX_COMPRESSED_LEN)
            return false;
        // Decoding stops at whichever limit is nearer: the largest payload
        // a sender makes, or what out can hold.
        decoded = Huff_DecompressPacket(payload, plen, out->data + header, room < MAX_MSGLEN ? room : MAX_MSGLEN);
        if (decoded < 0)
            return false;
    } else {
        if (plen > room)
            return false;
        std::memcpy(out->data + header, payload, static_cast<std::size_t>(plen));
        decoded = plen;
    }
    // out is filled before the sequence checks, so its contents count only when the function
    // returns true.
    out->cursize = header + decoded;
    out->readcount = header;

    if (Netchan_ShowPackets()) {
        if (reliable_message)
            Com_Printf("recv %4i : s=%i reliable=%i ack=%i rack=%i\n", out->cursize, sequence,
                       chan->incoming_reliable_sequence ^ 1, sequence_ack, reliable_ack);
        else
            Com_Printf("recv %4i : s=%i ack=%i rack=%i\n", out->cursize, sequence, sequence_ack, reliable_ack);
    }

    // Duplicates fall here as well: after packet 7, both 6 and 7 are refused. This keeps a
    // repeated packet from flipping the reliable bit twice.
    if (sequence <= chan->incoming_sequence) {
        if (Netchan_ShowDrop())
            Com_Printf("%s:Out of order packet %i at %i\n", NET_AdrToString(&chan->remote_address), sequence,
                       chan->incoming_sequence);
        return false;
    }

    // Without this limit, one stray packet with a huge number would become the last accepted one
    // and make all genuine later packets look old. The difference is taken in 64 bits.
    if (sequence - static_cast<std::int64_t>(chan->incoming_sequence) > Netchan_MaxAhead(chan)) {
        netchan_refused++;
        Com_DPrintf("%s:Refused packet %i, too far ahead of %i (%u refused)\n",
                    NET_AdrToString(&chan->remote_address), sequence, chan->incoming_sequence, netchan_refused);
        return false;
    }
    // The peer acknowledges what it accepted of ours, in the order it sent.
    if (sequence_ack >= chan->outgoing_sequence || sequence_ack < chan->incoming_acknowledged) {
        netchan_refused++;
        Com_DPrintf("%s:Refused packet %i acknowledging %i, not in %i..%i (%u refused)\n",
                    NET_AdrToString(&chan->remote_address), sequence, sequence_ack, chan->incoming_acknowledged,
                    chan->outgoing_sequence - 1, netchan_refused);
        return false;
    }

    // From here on the packet is accepted and the channel may change. Going from 7 to 10 gives 2
    // dropped packets.
    chan->dropped = sequence - (chan->incoming_sequence + 1);
    if (chan->dropped > 0 && Netchan_ShowDrop())
        Com_Printf("%s:Dropped %i packets at %i\n", NET_AdrToString(&chan->remote_address), chan->dropped, sequence);

    // The matching bit frees reliable_buf, so the next Netchan_Transmit can take up queued data.
    if (reliable_ack == chan->reliable_sequence)
        chan->reliable_length = 0;

    chan->incoming_sequence = sequence;
    chan->incoming_acknowledged = sequence_ack;
    chan->incoming_reliable_acknowledged = reliable_ack;
    // The flipped bit travels back in the next packet's second word and tells the peer that its
    // message arrived.
    if (reliable_message)
        chan->incoming_reliable_sequence ^= 1;

    // Refused packets do not reach this line, so the allowance keeps growing during a long gap
    // until a genuine packet fits again.
    chan->last_received = sys_current_time;
    return true;
}
