// Sound through the sound library: samples are read through the file system
// (so sounds in packs are found) and handed to the library from memory.

#include "client/snd.h"

#include <cstring>

#include "client/cl_game.h"
#include "client/client.h"
#include "game/zv_math.h"
#include "unix/fsound.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

// Filled by position, so the entries must stay in the order of the members of SoundLibrary.
constexpr SoundLibrary fsound_library = {
    FSOUND_Init,    FSOUND_Close,     FSOUND_GetError, FSOUND_Sample_Load, FSOUND_PlaySound,
    FSOUND_StopSound, FSOUND_SetVolume, FSOUND_SetPan,   FSOUND_IsPlaying,
};

// Indexed by the attenuation index: the distance past full volume at which
// a sound has faded out.
constexpr float attenuation_distance[NUM_ATTENUATIONS] = {8192, 1000, 750, 500, 100};

// Indexed directly by the library's error code through S_ErrorText, so a text's position is its
// meaning: inserting or moving one shifts every later message.
constexpr const char *error_texts[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};

// Upper limit for s_khz, applied before the value is multiplied by 1000, so that the product stays
// well inside an int.
constexpr int MAX_MIX_KHZ = 192;

struct SoundState {
    // S_SetLibrary changes only this one. Keeping it apart from lib lets S_Shutdown close the
    // library that was really started.
    const SoundLibrary *wanted = &fsound_library;   // what the next S_Init starts
    const SoundLibrary *lib = &fsound_library;      // what runs now
    // Also serves as the "already started" flag: S_Init starts nothing while it is set, and
    // S_Shutdown clears it.
    bool commands;                // "play" and the others are registered
    // Filled from the front without holes; the first null name ends the list, and the searches
    // stop there.
    SoundListEntry list[MAX_SOUNDS];
    // Indexed by the library's own channel number, which S_ChannelIndex takes from a play handle.
    SoundChannel channels[MAX_SOUND_CHANNELS];
    vec3_t listener_origin, listener_velocity, listener_right, listener_up;
    Cvar *s_initsound, *s_volume, *s_khz;
};
// Static storage, so the members without initializers start as zero: an empty list, no commands
// and null cvars.
SoundState snd;

// Frees the names but does not hand the samples back to the library; S_Shutdown calls this after
// Close for that reason.
void S_ClearSoundList() {
    for (SoundListEntry &e : snd.list) {
        if (e.name)
            Mem_Free(e.name);
        e.name = nullptr;
        e.handle = 0;
    }
}

bool S_HandleRegistered(int sfx) {
    for (const SoundListEntry &e : snd.list) {
        if (!e.name)
            break;
        if (e.handle == sfx)
            return true;
    }
    return false;
}

// s_volume scales what the distance leaves, so turning it down makes every
// sound quieter rather than moving the fade-out.
float S_MasterGain() {
    // The cvar is null until S_Init has got past its s_initsound test; until then the gain is
    // full.
    const float gain = snd.s_volume ? snd.s_volume->value : 1.0f;
    // Written as a negated comparison so that a NaN also ends up as silence.
    if (!(gain > 0.0f))
        return 0.0f;
    return gain < 1.0f ? gain : 1.0f;
}

// Works out pan and volume from the channel's origin and the listener last stored by S_Update.
// Local sounds, sounds within SOUND_FULLVOLUME_DISTANCE and all sounds while the client is not
// active keep the centred pan and full volume, scaled only by the master gain.
void S_Spatialize(SoundChannel *ch) {
    int pan = 128;
    int volume = 255;
    vec3_t delta;
    VectorSubtract(ch->origin, snd.listener_origin, delta);
    const float dist = VectorLength(delta);
    const float past = dist - SOUND_FULLVOLUME_DISTANCE;
    if (!ch->local && Com_ClientState() == CA_ACTIVE && past >= 0.0f) {
        const float fade = attenuation_distance[ch->attenuation];
        // Linear fade. With attenuation index 3 the fade distance is 500, so a sound 250 units
        // past full volume gets 255 - 127 = 128. Beyond 500 the result is negative and is clamped
        // to 0 below.
        volume = 255 - Zv_TruncToInt(past * 255.0f / fade);
        // The cosine of the angle to the listener's right, given a unit right vector: -1 gives pan
        // 0, 0 gives 127 and 1 gives 255.
        const float side = DotProduct(delta, snd.listener_right) / dist;
        pan = Zv_TruncToInt((side + 1.0f) * 0.5f * 255.0f);
    }
    ch->pan = pan < 0 ? 0 : pan > 255 ? 255 : pan;
    volume = volume < 0 ? 0 : volume > 255 ? 255 : volume;
    ch->volume = Zv_TruncToInt(volume * S_MasterGain());
}

void S_ApplyChannel(int index) {
    SoundChannel *ch = &snd.channels[index];
    S_Spatialize(ch);
    snd.lib->SetPan(index, ch->pan);
    snd.lib->SetVolume(index, ch->volume);
}

// The channel index of a play result, or -1 for a failure or a channel the
// layer keeps no record of.
int S_ChannelIndex(int handle) {
    // Tested before masking, because the low bits of a negative handle would look like a real
    // channel number.
    if (handle < 0)
        return -1;
    const int index = handle & ((1 << FSOUND_CHANNEL_BITS) - 1);
    return index < MAX_SOUND_CHANNELS ? index : -1;
}

void S_Play(bool loop) {
    for (int i = 1; i < Cmd_Argc(); i++) {
        char name[256];
        Zv_strncpyz(name, Cmd_Argv(i), sizeof name);
        // A name with a dot anywhere is taken as it is: "play a b.wav" plays a.ogg and b.wav.
        if (!std::strchr(name, '.'))
            COM_DefaultExtension(name, sizeof name, ".ogg");
        S_StartLocalSound(name, loop ? 1 : 0);
    }
}

void S_Play_f() { S_Play(false); }
void S_PlayLoop_f() { S_Play(true); }

void S_Restart_f() {
    // Without arguments only sound restarts; any argument makes S_Restart queue a video restart
    // too.
    S_Restart(Cmd_Argc() == 1 ? 1 : 0);
}

void S_PrintLoadFailure(const char *name) {
    Com_Printf("Unable to load sound : %s\nReason : %s\n", name, S_ErrorText(snd.lib->GetError()));
}

}  // namespace

void S_SetLibrary(const SoundLibrary *library) {
    // The running library is left alone; the choice takes effect when S_Init next starts sound,
    // for instance through S_Restart.
    snd.wanted = library ? library : &fsound_library;
}

const char *S_ErrorText(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof error_texts / sizeof error_texts[0]))
        return "Unknown error";
    return error_texts[code];
}

void S_Init() {
    Com_Printf("\n-- sound initialization using FMOD --\n");
    snd.s_initsound = Cvar_Get("s_initsound", "1", 0);
    if (snd.commands) {
        // Already running: a second start would register the commands twice.
    } else if (snd.s_initsound->value == 0.0f) {
        Com_Printf("not initializing: s_initsound is off.\n");
    } else {
        snd.s_volume = Cvar_Get("s_volume", "1.0", CVAR_ARCHIVE);
        Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
        snd.s_khz = Cvar_Get("s_khz", "11", CVAR_ARCHIVE);
        Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE);
        Cvar_Get("s_swapstereo", "0", CVAR_ARCHIVE);
        Cvar_Get("s_soundscale", "0.005", CVAR_ARCHIVE);
        Cvar_Get("s_show", "0", CVAR_CHEAT);
        Cvar_Get("s_testsound", "0", 0);

        Cmd_AddCommand("play", S_Play_f);
        Cmd_AddCommand("playloop", S_PlayLoop_f);
        Cmd_AddCommand("stopsound", S_StopAllSounds);
        Cmd_AddCommand("snd_restart", S_Restart_f);
        // Set before the library's Init and kept if that fails, so another S_Init does not retry
        // until S_Shutdown has run.
        snd.commands = true;

        snd.lib = snd.wanted;
        int khz = Zv_TruncToInt(snd.s_khz->value);
        // The default 11 asks for 11000 Hz; 500 is cut to 192 and asks for 192000.
        khz = khz < 0 ? 0 : khz > MAX_MIX_KHZ ? MAX_MIX_KHZ : khz;
        if (snd.lib->Init(khz * 1000, MAX_SOUND_CHANNELS, 0))
            Com_Printf("Sound initialized\n");
        else
            Com_Printf("Error during sound initialization\n");
        S_ClearSoundList();
    }
    Com_Printf("-------------------------------------\n");
}

void S_Shutdown() {
    if (snd.commands) {
        Cmd_RemoveCommand("play");
        Cmd_RemoveCommand("playloop");
        Cmd_RemoveCommand("snd_restart");
        Cmd_RemoveCommand("stopsound");
        snd.commands = false;
    }
    // Runs even when S_Init never started anything, since lib is never null.
    snd.lib->Close();
    // Every handle of the list died with the library.
    S_ClearSoundList();
}

void S_Restart(int soundOnly) {
    // Must come first: S_Init skips the start while the commands are registered. Handles from
    // before the restart are no longer valid, so sounds have to be registered again.
    S_Shutdown();
    S_Init();
    if (!soundOnly)
        Cbuf_AddText("vid_restart\n");
}

void S_StopAllSounds() {
    snd.lib->StopSound(FSOUND_ALL);
}

// Returns the handle of an already listed name, else loads the file and lists it. 0 means failure.
int S_RegisterSound(const char *name) {
    if (!name || !name[0])
        return 0;
    int slot = 0;
    for (; slot < MAX_SOUNDS && snd.list[slot].name; slot++) {
        if (!std::strcmp(snd.list[slot].name, name))
            return snd.list[slot].handle;
    }
    if (slot == MAX_SOUNDS) {
        Com_Printf("Error : overflow in soundlist\n");
        return 0;
    }

    // The file system refuses names that climb out of the game folders, so a
    // server cannot make us read anything else.
    void *data = nullptr;
    // Names of MAX_QPATH characters or more never reach the file system and are reported as not
    // found.
    const int length = std::strlen(name) < MAX_QPATH ? FS_LoadFile(name, &data) : -1;
    if (length <= 0) {
        if (data)
            FS_FreeFile(data);
        Com_Printf("Unable to load sound : %s\nReason : %s\n", name, S_ErrorText(FMOD_ERR_FILE_NOTFOUND));
        return 0;
    }
    const int handle = snd.lib->Sample_Load(FSOUND_FREE, static_cast<const char *>(data), FSOUND_LOADMEMORY, 0,
                                            length);
    // Released before the result is tested, so both outcomes free the file buffer.
    FS_FreeFile(data);
    if (handle == 0) {
        S_PrintLoadFailure(name);
        return 0;
    }
    // Listed only after a successful load, so a failed name takes no slot and is tried again next
    // time. The list keeps its own copy of the name.
    snd.list[slot].handle = handle;
    snd.list[slot].name = ZoneCopyString(name);
    return handle;
}

void S_StartSound(const vec3_t origin, int entity, int channel, int sfx, float volume, int attenuation,
                  float timeofs) {
    // A handle from before a restart is in no list any more.
    if (sfx == 0 || !S_HandleRegistered(sfx))
        return;
    const int index = S_ChannelIndex(snd.lib->PlaySound(FSOUND_FREE, sfx));
    if (index < 0)
        return;
    SoundChannel *ch = &snd.channels[index];
    // Without an origin the entity's position is read once, here; S_Update does not follow the
    // entity afterwards.
    if (origin)
        VectorCopy(origin, ch->origin);
    else
        CL_GameModule_GetEntitySoundOrigin(entity, ch->origin);
    // S_Spatialize indexes attenuation_distance with this unchecked, so it has to be in range
    // here.
    ch->attenuation = attenuation < 0 ? 0 : attenuation >= NUM_ATTENUATIONS ? NUM_ATTENUATIONS - 1 : attenuation;
    // Clears the mark a local sound may have left on this reused channel.
    ch->local = 0;
    S_ApplyChannel(index);
}

// Stores the listener first, then recomputes each playing channel against it, which also brings in
// a changed s_volume.
void S_Update(const vec3_t origin, const vec3_t velocity, const vec3_t right, const vec3_t up) {
    VectorCopy(origin, snd.listener_origin);
    VectorCopy(velocity, snd.listener_velocity);
    VectorCopy(right, snd.listener_right);
    VectorCopy(up, snd.listener_up);
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++) {
        if (snd.lib->IsPlaying(i))
            S_ApplyChannel(i);
    }
}

int S_StartLocalSound(const char *name, int loop) {
    const int sfx = S_RegisterSound(name);
    if (!sfx) {
        S_PrintLoadFailure(name ? name : "");
        return 0;
    }
    const int handle = snd.lib->PlaySound(FSOUND_FREE, sfx);
    const int index = S_ChannelIndex(handle);
    if (index >= 0) {
        // Makes S_Spatialize ignore the origin and attenuation left from the channel's earlier
        // use.
        snd.channels[index].local = 1;
        S_ApplyChannel(index);
    }
    // A sound on a channel without a record still returns its handle; only a failed play becomes
    // 0.
    return handle < 0 ? 0 : handle;
}

void S_RawSamples(int samples, int rate, int width, int channels, const byte *data) {}

void S_Activate(int active) {}
