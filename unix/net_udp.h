// Linux UDP sockets and the in-process loopback: what the tests and the
// benchmarks reach beyond the core's declarations.
#pragma once

#include "zvcommon/subsystems.h"

constexpr int LOOPBACK_SLOTS = 4;            // packets a side's queue keeps
constexpr int LOOPBACK_PACKET_SIZE = 2000;   // largest packet a slot holds

// The address the side's UDP socket is bound to; false when it is not open.
bool NET_GetLocalAddress(int sock, NetAdr *out);

// Where ADR_BROADCAST packets go (IPv4, network order); 255.255.255.255
// unless changed, so tests can keep broadcasts on the loopback interface.
void NET_SetBroadcastAddress(const byte ip[4]);

// The error name NET_ErrorString gives for an errno value.
const char *NET_ErrorName(int err);
