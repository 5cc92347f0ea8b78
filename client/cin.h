// RoQ video decoder: chunk headers, the info and codebook chunks,
// vector-quantised video frames with motion blocks, and DPCM audio. It works
// on a record the player owns (the full-screen cinematic, each video
// texture) and reads an engine file or, for tests, a block of memory.
//
// A player opens the file, checks the signature chunk and then calls
// RoQ_ReadFrame (or the chunk functions in its own loop) once per due frame.
// Damaged input never ends the program: the decoder sets `failed`, and the
// chunk loop then gives no more frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

constexpr std::uint32_t ROQ_ID_SIGNATURE = 0x1084;
constexpr std::uint32_t ROQ_SIGNATURE_SIZE = 0xFFFFFFFF;
constexpr std::uint32_t ROQ_SIGNATURE_FPS = 30;
constexpr std::uint32_t ROQ_ID_INFO = 0x1001;
constexpr std::uint32_t ROQ_ID_CODEBOOK = 0x1002;
constexpr std::uint32_t ROQ_ID_VIDEO = 0x1011;
constexpr std::uint32_t ROQ_ID_AUDIO_MONO = 0x1020;
constexpr std::uint32_t ROQ_ID_AUDIO_STEREO = 0x1021;

constexpr int ROQ_CHUNK_HEADER_SIZE = 8;
constexpr int ROQ_MAX_DIMENSION = 2048;      // larger info chunks are damage
constexpr int ROQ_MAX_PIECE = 131072;        // bytes skipped or decoded at once
constexpr int ROQ_CLIENT_SOUND_RATE = 22050;

// Where decoded audio goes: sample frames, rate, bytes per sample, channels,
// interleaved 16-bit samples.
using RoQAudioSink = void (*)(int samples, int rate, int width, int channels, const byte *data);

struct CinematicDecoder {
    char name[MAX_QPATH];              // the file, filled by the player
    std::uint32_t chunk_id;            // the header read last
    std::uint32_t chunk_size;
    std::uint32_t chunk_argument;
    byte cells2[256][6];               // 2x2 cells: Y0 Y1 Y2 Y3 U V
    byte cells4[256][4];               // 4x4 cells: four 2x2 cell indexes
    byte *frames;                      // Zone block: frames A and B, then the chunk buffer
    byte *frame_a;                     // being decoded
    byte *frame_b;                     // decoded last, the source of motion blocks
    std::int32_t flag;                 // the player's own
    std::int32_t sound_rate;
    std::int32_t width, height;
    std::int32_t file;                 // engine file handle, 0 for none
    std::int32_t bytes_left;           // of the file, as read so far
    std::int32_t start_time;           // the player's: > 0 while playing
    std::int32_t frame_count;          // video frames decoded since the start
    byte *shown_frame;                 // the player's
    byte *next_frame;

    // Reading from memory in place of the file (RoQ_OpenMemory).
    const byte *memory;
    std::size_t memory_size;
    std::size_t memory_pos;
    RoQAudioSink audio;                // null: the audio is dropped
    std::int32_t failed;               // damaged or cut input met: no more frames
    std::size_t chunk_capacity;        // bytes of the chunk buffer after the frames
    byte cell_pixels[256][4][4];       // the 2x2 cells as RGBA pixels, TL TR BL BR
};

// Built at compile time; kept for the client's start-up, which calls it.
void RoQ_InitSquareTable();
// The DPCM step of a code byte.
std::int16_t RoQ_Square(byte code);

// Next 8-byte header into the record (bytes left -= 8).
void RoQ_ReadChunk(CinematicDecoder *cin);
void RoQ_SkipChunk(CinematicDecoder *cin);
void RoQ_SkipBytes(CinematicDecoder *cin, std::uint32_t n);
// Info chunk: sizes and a fresh frame pair (all 255). A size of 0, above
// ROQ_MAX_DIMENSION or negative fails the decoder.
void RoQ_ReadInfo(CinematicDecoder *cin);
void RoQ_ReadCodebook(CinematicDecoder *cin);
// The decoded frame (width * height RGBA pixels) or null when the chunk gave
// none: a video chunk before any info chunk is skipped, and a damaged one
// fails the decoder.
byte *RoQ_DecodeVideo(CinematicDecoder *cin);
// Mono or stereo audio chunk, decoded into the audio sink.
void RoQ_ReadAudio(CinematicDecoder *cin);

// The header read last is the signature of a RoQ file.
bool RoQ_IsSignature(const CinematicDecoder *cin);
// The chunk loop: reads chunks up to the next video frame and gives it, or
// null at the end of the file or once the decoder failed. Audio chunks go to
// the sink when withAudio is set and are skipped otherwise.
byte *RoQ_ReadFrame(CinematicDecoder *cin, bool withAudio);

// Opens a game file through the file system (names that climb out of the
// game folders are refused there) and reads nothing yet; the file's length,
// or -1 with no file open when it is missing or empty.
int RoQ_OpenFile(CinematicDecoder *cin, const char *name);
// Decoding from memory (tests, fuzzing, benchmarks): the record reads the
// bytes as it would a file of that length. The bytes must outlive it.
void RoQ_OpenMemory(CinematicDecoder *cin, const byte *data, std::size_t size);
// Closes the file, frees the frames; the codebooks and sizes stay.
void RoQ_Close(CinematicDecoder *cin);
