// Stand-ins for the platform, server and client entry points that the core
// calls, with a record of what was called so tests can check order and text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zvcommon/subsystems.h"

namespace fake {

// Every stand-in appends one entry here, e.g. "SV_Init" or
// "SV_Shutdown Server crashed: boom\n".
std::vector<std::string> &Calls();
void Record(const std::string &call);
// When set, every recorded call is also written to stderr (one per line),
// so death tests can check what ran before the process ended.
extern bool echo_calls;
bool Called(const std::string &prefix);   // any entry starting with prefix
void ClearCalls();

// Text that reached the system console (Sys_ConsoleOutput) since the last clear.
std::string &ConsoleText();

// Runs f and returns the text of the drop error it raised, as its banner
// showed it on the console ("" when none).
std::string DropError(const std::function<void()> &f);

// Lines Sys_ConsoleInput hands out, one per call, then null.
std::vector<std::string> &ConsoleInput();

// The clock Sys_Milliseconds returns.
extern int msec_now;

// Hooks run inside SV_Frame / CL_Frame (to raise errors mid-frame).
extern std::function<void(int)> sv_frame_hook;
extern std::function<void(int)> cl_frame_hook;
// Runs inside SV_Shutdown with its final message.
extern std::function<void(const char *)> sv_shutdown_hook;

// Network stand-in. NET_SendPacket appends to SentPackets (to = the
// destination), unless net_send_hook is set, which then takes every packet.
// NET_GetPacket hands out the side's queued packets in order (adr = the
// sender), dropping one that does not fit the buffer as the real one does.
// Address parsing knows "localhost", dotted IPv4 and IPX text; names never
// resolve.
struct NetPacket {
    int sock;
    NetAdr adr;
    std::vector<unsigned char> data;
};
std::vector<NetPacket> &SentPackets();
extern std::function<void(int sock, const NetAdr &to, const unsigned char *data, int length)> net_send_hook;
void QueuePacket(int sock, const NetAdr &from, const void *data, int length);
std::vector<NetPacket> &QueuedPackets(int sock);
extern int net_config;   // last value given to NET_Config (-1 before the first call)
extern int net_sleep_msec;   // last value given to NET_Sleep (-1 before the first call)

// Driving the engine on these stand-ins.
// Runs fn; false when it raised a drop or disconnect error.
bool Catching(const std::function<void()> &fn);
// Advances the fake clock by msec and runs one engine frame of msec.
void Frame(int msec);
// Runs frames of msec until total milliseconds have passed.
void Frames(int msec, int total);
// Runs console text through the command buffer at once.
void Exec(const std::string &text);
// Everything printed to the console since the last TakeOutput.
std::string TakeOutput();
// Output() without clearing.
const std::string &Output();

// The client's video stand-in (fake_vid.cpp) draws no cinematic frame; it
// notes every Draw_RawFrame here. The pixels are the caller's, valid only
// until its next frame.
struct RawFrame {
    int x, y, w, h, cols, rows, frame;
    const unsigned char *pixels;
};
std::vector<RawFrame> &RawFrames();

// Its window size is vid_size, set by the test; this is its clipboard's
// text (empty: none).
extern std::string clipboard;

// The fake Sys_Error prints "Sys_Error: <text>" to stderr and exits with 1,
// so death tests match on that text.

}  // namespace fake
