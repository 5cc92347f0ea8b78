// Key numbers, their names and the key bindings, as the rest of the client
// calls them.
#pragma once

constexpr int MAX_KEYS = 256;

// The binding of a key in 0..MAX_KEYS-1, or null.
const char *Key_GetBindingBuf(int key);
// Key -1..MAX_KEYS-1 (-1 does nothing); null clears the binding.
void Key_SetBinding(int key, const char *binding);
// A one-character name for 33..126, else the key's name, "<KEY NOT FOUND>"
// for -1 or "<UNKNOWN KEYNUM>".
const char *Key_KeynumToString(int key);
