// Client connection states, as the client sets them in the core's state word.
#pragma once

enum ClientStateKind {
    ca_uninitialized = 0,
    ca_disconnected = 1,
    ca_connecting = 2,
    ca_connected = 3,
    ca_active = 4,
};
