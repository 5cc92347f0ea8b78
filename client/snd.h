// Sound: a list of registered samples, channels spatialised against the
// listener once per frame, local (menu) sounds and the sound commands,
// played through the sound library's nine calls.
#pragma once

#include <cstdint>

#include "game/zv_types.h"
#include "zvcommon/protocol.h"   // MAX_SOUNDS: the sound list has one entry per sound index

// The sound library as the layer calls it. The engine uses the FSOUND
// stand-in (unix/fsound.h); tests put a recording library in its place.
struct SoundLibrary {
    int (*Init)(int mixrate, int maxchannels, unsigned flags);
    void (*Close)();
    int (*GetError)();
    int (*Sample_Load)(int index, const char *name_or_data, unsigned mode, int offset, int length);
    int (*PlaySound)(int channel, int sample);
    int (*StopSound)(int channel);
    int (*SetVolume)(int channel, int volume);
    int (*SetPan)(int channel, int pan);
    int (*IsPlaying)(int channel);
};

// Takes effect at the next S_Init; null gives back the FSOUND stand-in.
void S_SetLibrary(const SoundLibrary *library);

constexpr int MAX_SOUND_CHANNELS = 64;
constexpr int NUM_ATTENUATIONS = 5;
constexpr float SOUND_FULLVOLUME_DISTANCE = 80.0f;   // nearer sounds play centred at full volume

struct SoundListEntry {
    std::int32_t handle;   // the library's sample handle; 0: free
    char *name;            // own copy, null past the used part
};

struct SoundChannel {
    std::int32_t pan;           // 0 left, 128 centre, 255 right
    std::int32_t volume;        // 0..255
    std::int32_t attenuation;   // 0..NUM_ATTENUATIONS-1
    vec3_t origin;
    std::int32_t local;         // a menu sound: kept centred at full volume
};

void S_Init();
void S_Shutdown();
void S_Restart(int soundOnly);
void S_StopAllSounds();
// Sample handle, 0 on failure.
int S_RegisterSound(const char *name);
// Volume and channel are accepted and not used; timeofs neither.
void S_StartSound(const vec3_t origin, int entity, int channel, int sfx, float volume, int attenuation,
                  float timeofs = 0);
void S_Update(const vec3_t origin, const vec3_t velocity, const vec3_t right, const vec3_t up);
// Channel handle, 0 on failure.
int S_StartLocalSound(const char *name, int loop = 0);
// The audio of a cinematic: accepted, not played.
void S_RawSamples(int samples, int rate, int width, int channels, const byte *data);
void S_Activate(int active);

// The text of a sound-library error code.
const char *S_ErrorText(int code);
