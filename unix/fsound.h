// The sound library the client plays through: nine calls with the behaviour
// of the vendor library's FSOUND interface, over SDL2_mixer, which decodes
// WAV and Ogg Vorbis and mixes the channels.
//
// Sample handles are non-zero; a channel handle's low 12 bits are the
// channel index and the bits above a play count, so a handle kept after its
// channel was reused (or after FSOUND_Close) is ignored. Calls that take a
// channel accept the bare index too, meaning whatever plays on it now.
#pragma once

// Error codes of FSOUND_GetError.
enum FSoundError : int {
    FMOD_ERR_NONE = 0,
    FMOD_ERR_BUSY = 1,             // FSOUND_Init while initialised
    FMOD_ERR_UNINITIALIZED = 2,
    FMOD_ERR_INIT = 3,             // the output device did not open
    FMOD_ERR_ALLOCATED = 4,
    FMOD_ERR_PLAY = 5,
    FMOD_ERR_OUTPUT_FORMAT = 6,
    FMOD_ERR_COOPERATIVELEVEL = 7,
    FMOD_ERR_CREATEBUFFER = 8,
    FMOD_ERR_FILE_NOTFOUND = 9,
    FMOD_ERR_FILE_FORMAT = 10,
    FMOD_ERR_FILE_BAD = 11,
    FMOD_ERR_MEMORY = 12,          // also: every sample slot is taken
    FMOD_ERR_VERSION = 13,
    FMOD_ERR_INVALID_PARAM = 14,   // a bad, unknown or stale handle or argument
    FMOD_ERR_NO_EAX = 15,
    FMOD_ERR_CHANNEL_ALLOC = 16,   // every channel is playing
    FMOD_ERR_RECORD = 17,
    FMOD_ERR_MEDIAPLAYER = 18,
};

constexpr int FSOUND_FREE = -1;      // any free sample slot or channel
constexpr int FSOUND_ALL = -3;       // every channel, for FSOUND_StopSound
// FSOUND_Sample_Load mode: the name is the file's bytes in memory and the
// length their count, in place of a path.
constexpr unsigned FSOUND_LOADMEMORY = 0x8000;

constexpr int FSOUND_MAX_SAMPLES = 1024;
constexpr int FSOUND_MAX_CHANNELS = 256;
constexpr int FSOUND_CHANNEL_BITS = 12;   // channel index part of a channel handle

// Non-zero on success. The channel count is clamped to 1..FSOUND_MAX_CHANNELS;
// flags are ignored.
int FSOUND_Init(int mixrate, int maxchannels, unsigned flags);
// Stops everything, frees every sample and closes the device.
void FSOUND_Close();
// The code of the last failure (kept until the next one).
int FSOUND_GetError();
// Sample handle, or 0 (index: FSOUND_FREE or a slot to replace). offset and
// length pick part of a memory image; length 0 with a path reads the file.
int FSOUND_Sample_Load(int index, const char *name_or_data, unsigned mode, int offset, int length);
// Channel handle, or -1 (channel: FSOUND_FREE or an index to take over).
int FSOUND_PlaySound(int channel, int sample);
// FSOUND_ALL, an index or a handle. Non-zero when something was addressed.
int FSOUND_StopSound(int channel);
// Volume 0..255, pan 0 (left) .. 128 (centre) .. 255 (right); values outside
// are clamped. Non-zero when the channel was addressed.
int FSOUND_SetVolume(int channel, int volume);
int FSOUND_SetPan(int channel, int pan);
int FSOUND_IsPlaying(int channel);
