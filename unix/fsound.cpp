// The FSOUND calls over SDL2_mixer. SDL_mixer decodes and mixes; this layer
// keeps the handles: a sample slot table with a generation per FSOUND_Init
// and a play count per channel, so that handles from before a restart or of
// a reused channel never touch what plays now.

#include "unix/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int SAMPLE_SLOT_RANGE = 2048;   // slot + 1 below this, generation above
constexpr int MAX_GENERATION = (0x7fffffff / SAMPLE_SLOT_RANGE) - 1;
constexpr int CHANNEL_INDEX_MASK = (1 << FSOUND_CHANNEL_BITS) - 1;
constexpr int MAX_SERIAL = 0x7fffffff >> FSOUND_CHANNEL_BITS;
constexpr int MIN_MIXRATE = 4000;
constexpr int MAX_MIXRATE = 192000;
// Larger files are no sound effect; refusing them keeps a bad pack from
// taking the memory.
constexpr long MAX_SAMPLE_FILE = 64L * 1024 * 1024;

struct FSoundState {
    bool initialised;
    int error;
    int generation;                      // of the current FSOUND_Init, 1..MAX_GENERATION
    int channels;                        // allocated mixer channels
    Mix_Chunk *samples[FSOUND_MAX_SAMPLES];
    int serial[FSOUND_MAX_CHANNELS];     // play count of each channel; kept across inits
};
FSoundState fs;

int Fail(int code) {
    fs.error = code;
    return 0;
}

bool Ready() {
    if (fs.initialised)
        return true;
    fs.error = FMOD_ERR_UNINITIALIZED;
    return false;
}

// The channel an index or handle names now, or -1 (error set).
int ResolveChannel(int channel) {
    if (channel < 0) {
        fs.error = FMOD_ERR_INVALID_PARAM;
        return -1;
    }
    const int index = channel & CHANNEL_INDEX_MASK;
    const int serial = channel >> FSOUND_CHANNEL_BITS;
    if (index >= fs.channels || (serial != 0 && serial != fs.serial[index])) {
        fs.error = FMOD_ERR_INVALID_PARAM;
        return -1;
    }
    return index;
}

Mix_Chunk *ResolveSample(int handle) {
    if (handle <= 0)
        return nullptr;
    const int slot = handle % SAMPLE_SLOT_RANGE - 1;
    if (handle / SAMPLE_SLOT_RANGE != fs.generation || slot < 0 || slot >= FSOUND_MAX_SAMPLES)
        return nullptr;
    return fs.samples[slot];
}

// Balance rather than a plain cross-fade: the centre keeps full volume on
// both sides, a hard pan silences the other side.
void ApplyPan(int index, int pan) {
    const int left = std::min(255, 2 * (255 - pan));
    const int right = std::min(255, 2 * pan);
    Mix_SetPanning(index, static_cast<Uint8>(left), static_cast<Uint8>(right));
}

void ApplyVolume(int index, int volume) {
    Mix_Volume(index, (volume * MIX_MAX_VOLUME + 127) / 255);
}

bool ReadWholeFile(const char *path, std::vector<unsigned char> *out, int *code) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) {
        *code = FMOD_ERR_FILE_NOTFOUND;
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= MAX_SAMPLE_FILE && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<std::size_t>(size));
        ok = size == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
    }
    std::fclose(f);
    if (!ok)
        *code = FMOD_ERR_FILE_BAD;
    return ok;
}

}  // namespace

int FSOUND_Init(int mixrate, int maxchannels, unsigned flags) {
    if (fs.initialised)
        return Fail(FMOD_ERR_BUSY);
    if (mixrate < MIN_MIXRATE || mixrate > MAX_MIXRATE)
        return Fail(FMOD_ERR_INVALID_PARAM);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return Fail(FMOD_ERR_INIT);
    Mix_Init(MIX_INIT_OGG);
    // About 20 ms per mix block, a power of two as SDL prefers.
    int block = 256;
    while (block < mixrate / 50)
        block *= 2;
    // The exact format we ask for: SDL converts for the device, and a disk
    // device writes what we mixed.
    if (Mix_OpenAudioDevice(mixrate, AUDIO_S16SYS, 2, block, nullptr, 0) != 0) {
        Mix_Quit();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return Fail(FMOD_ERR_INIT);
    }
    fs.channels = Mix_AllocateChannels(std::clamp(maxchannels, 1, FSOUND_MAX_CHANNELS));
    for (int i = 0; i < fs.channels; i++) {
        ApplyVolume(i, 255);
        ApplyPan(i, 128);
    }
    fs.generation = fs.generation >= MAX_GENERATION ? 1 : fs.generation + 1;
    fs.initialised = true;
    fs.error = FMOD_ERR_NONE;
    return 1;
}

void FSOUND_Close() {
    if (!fs.initialised)
        return;
    Mix_HaltChannel(-1);
    for (Mix_Chunk *&chunk : fs.samples) {
        if (chunk)
            Mix_FreeChunk(chunk);
        chunk = nullptr;
    }
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    fs.initialised = false;
    fs.channels = 0;
}

int FSOUND_GetError() {
    return fs.error;
}

int FSOUND_Sample_Load(int index, const char *name_or_data, unsigned mode, int offset, int length) {
    if (!Ready())
        return 0;
    if (!name_or_data || index < FSOUND_FREE || index >= FSOUND_MAX_SAMPLES || offset < 0 || length < 0)
        return Fail(FMOD_ERR_INVALID_PARAM);

    int slot = index;
    if (slot == FSOUND_FREE) {
        for (slot = 0; slot < FSOUND_MAX_SAMPLES && fs.samples[slot]; slot++) {
        }
        if (slot == FSOUND_MAX_SAMPLES)
            return Fail(FMOD_ERR_MEMORY);
    }

    std::vector<unsigned char> file;
    const unsigned char *data;
    std::size_t size;
    if (mode & FSOUND_LOADMEMORY) {
        if (length == 0)
            return Fail(FMOD_ERR_INVALID_PARAM);
        data = reinterpret_cast<const unsigned char *>(name_or_data) + offset;
        size = static_cast<std::size_t>(length);
    } else {
        int code = FMOD_ERR_NONE;
        if (!ReadWholeFile(name_or_data, &file, &code))
            return Fail(code);
        if (static_cast<std::size_t>(offset) > file.size())
            return Fail(FMOD_ERR_INVALID_PARAM);
        size = file.size() - static_cast<std::size_t>(offset);
        if (length > 0)
            size = std::min(size, static_cast<std::size_t>(length));
        data = file.data() + offset;
    }
    if (size == 0 || size > static_cast<std::size_t>(MAX_SAMPLE_FILE))
        return Fail(FMOD_ERR_FILE_BAD);

    SDL_RWops *rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!rw)
        return Fail(FMOD_ERR_MEMORY);
    Mix_Chunk *chunk = Mix_LoadWAV_RW(rw, 1);
    if (!chunk)
        return Fail(FMOD_ERR_FILE_FORMAT);
    if (fs.samples[slot])
        Mix_FreeChunk(fs.samples[slot]);   // halts the channels that play it
    fs.samples[slot] = chunk;
    return fs.generation * SAMPLE_SLOT_RANGE + slot + 1;
}

int FSOUND_PlaySound(int channel, int sample) {
    if (!Ready())
        return -1;
    Mix_Chunk *chunk = ResolveSample(sample);
    if (!chunk) {
        fs.error = FMOD_ERR_INVALID_PARAM;
        return -1;
    }
    int index;
    if (channel == FSOUND_FREE) {
        for (index = 0; index < fs.channels && Mix_Playing(index); index++) {
        }
        if (index == fs.channels) {
            fs.error = FMOD_ERR_CHANNEL_ALLOC;
            return -1;
        }
    } else {
        index = ResolveChannel(channel);
        if (index < 0)
            return -1;
    }
    // A new sound starts at the sample's defaults, not where the last one
    // on this channel was left.
    ApplyVolume(index, 255);
    ApplyPan(index, 128);
    if (Mix_PlayChannel(index, chunk, 0) < 0) {
        fs.error = FMOD_ERR_PLAY;
        return -1;
    }
    fs.serial[index] = fs.serial[index] >= MAX_SERIAL ? 1 : fs.serial[index] + 1;
    return (fs.serial[index] << FSOUND_CHANNEL_BITS) | index;
}

int FSOUND_StopSound(int channel) {
    if (!Ready())
        return 0;
    if (channel == FSOUND_ALL) {
        Mix_HaltChannel(-1);
        return 1;
    }
    const int index = ResolveChannel(channel);
    if (index < 0)
        return 0;
    Mix_HaltChannel(index);
    return 1;
}

int FSOUND_SetVolume(int channel, int volume) {
    if (!Ready())
        return 0;
    const int index = ResolveChannel(channel);
    if (index < 0)
        return 0;
    ApplyVolume(index, std::clamp(volume, 0, 255));
    return 1;
}

int FSOUND_SetPan(int channel, int pan) {
    if (!Ready())
        return 0;
    const int index = ResolveChannel(channel);
    if (index < 0)
        return 0;
    ApplyPan(index, std::clamp(pan, 0, 255));
    return 1;
}

int FSOUND_IsPlaying(int channel) {
    if (!Ready())
        return 0;
    const int index = ResolveChannel(channel);
    if (index < 0)
        return 0;
    return Mix_Playing(index) ? 1 : 0;
}
