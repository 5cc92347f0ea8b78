// The full-screen cinematic. The decoder runs one frame ahead of the screen:
// the frame shown was decoded at the step before, and the first two frames
// are decoded at the start, so no step ever shows nothing.

#include "client/cl_cin.h"

#include <cstdint>
#include <cstring>

#include "client/client.h"
#include "client/snd.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

constexpr int CIN_FPS = 30;
constexpr char CIN_FOLDER[] = "video/";

// Not 0 even when the clock reads 0: a start time of 0 means nothing plays.
int CinematicClock() {
    const int now = Sys_Milliseconds();
    return now > 0 ? now : 1;
}

// Frames decoded, counting the one past the end when there is no next
// frame, so the last frame keeps the screen for a whole frame period.
int DecodedCount(const CinematicDecoder *cin) {
    return cin->next_frame ? cin->frame_count : cin->frame_count + 1;
}

// The number of the frame on screen: the decoder is one ahead.
int ShownFrameNumber(const CinematicDecoder *cin) {
    return DecodedCount(cin) - 1;
}

// The mixer at the cinematic's rate; "s_khz" keeps the player's own, which
// the stop brings back. Without sound there is no "s_khz" and nothing to do.
void CL_SwitchSoundRate(CinematicDecoder *cin) {
    Cvar *khz = Cvar_FindVar("s_khz");
    if (!khz || Zv_TruncToInt(khz->value) == CL_CINEMATIC_KHZ)
        return;
    char previous[64];
    Zv_strncpyz(previous, khz->string, sizeof previous);
    cin->flag = 1;
    Cvar_SetValue("s_khz", CL_CINEMATIC_KHZ);
    S_Restart(1);
    Cvar_Set("s_khz", previous);
}

}  // namespace

byte *RoQ_ReadNextFrame() {
    return RoQ_ReadFrame(&cl.cinematic, true);
}

void CL_PlayCinematic(const char *name) {
    CinematicDecoder *cin = &cl.cinematic;
    CL_StopCinematic();
    cin->sound_rate = ROQ_CLIENT_SOUND_RATE;
    cin->audio = S_RawSamples;
    cin->frame_count = 0;

    // The name is the server's: it may not leave the game folders, nor be
    // cut into another file's name.
    if (std::strlen(name) + sizeof CIN_FOLDER > sizeof cin->name || !CL_SafeDownloadName(name)) {
        Com_Printf("Refused cinematic name \"%.64s\"\n", name);
        cin->name[0] = 0;
        CL_FinishCinematic();
        return;
    }
    Com_sprintf(cin->name, sizeof cin->name, "%s%s", CIN_FOLDER, name);
    if (RoQ_OpenFile(cin, cin->name) <= 0) {
        CL_FinishCinematic();
        cin->file = 0;
        cin->start_time = 0;
        return;
    }

    SCR_LoadingPlaqueOff();
    CL_SetKeyDest(KEY_GAME);
    CL_SetClientState(CA_ACTIVE);
    CL_SwitchSoundRate(cin);

    RoQ_ReadChunk(cin);
    if (!RoQ_IsSignature(cin)) {
        CL_StopCinematic();
        CL_FinishCinematic();
        return;
    }
    cin->frame_count = 0;
    cin->shown_frame = RoQ_ReadNextFrame();
    if (!cin->shown_frame) {
        // Nothing to show: a damaged file ends as an empty one does.
        CL_StopCinematic();
        CL_FinishCinematic();
        return;
    }
    cin->next_frame = RoQ_ReadNextFrame();
    cin->start_time = CinematicClock();
}

void CL_RunCinematic() {
    CinematicDecoder *cin = &cl.cinematic;
    if (cin->start_time <= 0) {
        CL_StopCinematic();
        return;
    }
    if (cls.key_dest != KEY_GAME) {
        CL_StopCinematic();
        CL_FinishCinematic();
        return;
    }
    if (cin->frame_count == -1)
        return;

    const int count = DecodedCount(cin);
    const std::int64_t elapsed = Com_MsecDelta(cls.realtime, cin->start_time);
    const std::int64_t due = elapsed * CIN_FPS / 1000;
    if (due <= count)
        return;
    if (due > count + 1) {
        // Late: go on from the frame reached rather than race to catch up.
        Com_Printf("Dropped frame: %i > %i\n", static_cast<int>(due), count + 1);
        cin->start_time = cls.realtime - static_cast<int>(static_cast<std::int64_t>(count) * 1000 / CIN_FPS);
    }

    cin->shown_frame = cin->next_frame;
    if (!cin->shown_frame) {
        CL_StopCinematic();
        CL_FinishCinematic();
        return;
    }
    cin->next_frame = RoQ_ReadNextFrame();
}

int CL_DrawCinematic() {
    const CinematicDecoder *cin = &cl.cinematic;
    if (cin->start_time <= 0)
        return 0;
    if (!cin->shown_frame)
        return 1;
    Draw_RawFrame(0, 0, vid_size.width, vid_size.height, cin->width, cin->height, ShownFrameNumber(cin),
                  cin->shown_frame);
    return 1;
}

void CL_StopCinematic() {
    CinematicDecoder *cin = &cl.cinematic;
    // A start time without a file (a skip that raced the end) is cleared too.
    cin->start_time = 0;
    if (!cin->file)
        return;
    RoQ_Close(cin);
    if (cin->flag) {
        cin->flag = 0;
        S_Restart(1);
    }
}

void CL_FinishCinematic() {
    char text[32];
    Com_sprintf(text, sizeof text, "nextserver %i\n", cl.servercount);
    CL_AddReliableCommand(text);
    CL_SetClientState(CA_CONNECTED);
}
