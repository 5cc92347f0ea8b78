// The user-interface module's binding: what the platform layer calls.
#pragma once

// Mouse motion while the menu has the keys.
void CL_UIModule_MouseMove(int dx, int dy);
