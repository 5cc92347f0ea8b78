// The client under the fuzz targets: the engine started as a client on the
// test stand-ins, brought back to one known connection before every input.
#pragma once

#include "client/client.h"

// The server every input talks as: 10.20.30.40:27910.
NetAdr FuzzCl_ServerAddress();

// The client connected to FuzzCl_ServerAddress in `state` (connecting,
// connected or active), its level cleared, files of earlier inputs gone,
// and the commands that would end the process removed.
void FuzzCl_Setup(ClientState state);

// What holds whatever a server sent: the records stay within their sizes
// and nothing a server said chose a game folder or a native library.
void FuzzCl_CheckInvariants();

// Closes what an input left open (a download, a demo) and runs no text.
void FuzzCl_Finish();
