// Text helpers shared by the engine and the game module. Every writer stays
// inside the size it is given; the static result buffers are not reentrant.
#include "game/zv_shared.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstring>
#include <limits>

namespace {

// Static results
char com_token[MAX_TOKEN_CHARS + 1];
// Two buffers used in turn, so the results of two formatting calls can stand in one expression; a
// third call overwrites the first.
char format_temp[2][2048];
int format_temp_index;
// A ring of eight texts: a returned pointer keeps its contents through seven further calls.
char vector_strings[8][32];
int vector_string_index;
vec3_t temp_vectors[8];
int temp_vector_index;
// Holds at most seven characters of an extension plus the terminator, and each lookup overwrites
// the last.
char file_extension[8];
// Lookups alternate between these two, so values of two keys can be compared directly before
// either is overwritten.
char info_values[2][MAX_INFO_STRING];
int info_value_index;

// Written through a volatile so the page reads are not optimised away.
volatile unsigned touch_sum;

constexpr int ToLowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

}  // namespace

int Zv_strnicmp(const char *a, const char *b, std::size_t n) {
    for (std::size_t i = 0; i < n; i++) {
        // The cast keeps bytes above 127 positive, so the order does not depend on whether plain
        // char is signed.
        const int ca = ToLowerAscii(static_cast<unsigned char>(a[i]));
        const int cb = ToLowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both characters are equal here, so a zero means both strings ended together and reading
        // further would leave them.
        if (!ca)
            return 0;
    }
    return 0;
}

// The largest size_t serves as the limit, so in practice only a difference or the terminator ends
// the comparison.
int Zv_stricmp(const char *a, const char *b) { return Zv_strnicmp(a, b, static_cast<std::size_t>(-1)); }

namespace {

// Whitespace for the tokenizer: anything at or below a blank when read as a
// signed char, so bytes 128-255 separate tokens too.
inline bool IsTokenBlank(char c) {
    // The terminator counts as blank too: loops over a word stop on it unaided, while loops that
    // skip blanks must test for it themselves.
    return static_cast<signed char>(c) <= ' ';
}

// Copies the bytes [begin, begin + len) into out, cut to outsize - 1.
void CopySpan(char *out, std::size_t outsize, const char *begin, std::size_t len) {
    // Must come before the cut below, because outsize - 1 would wrap around to a huge value for a
    // size of zero.
    if (outsize == 0) {
        return;
    }
    if (len > outsize - 1) {
        len = outsize - 1;
    }
    std::memcpy(out, begin, len);
    out[len] = '\0';
}

// Start of the file name: just past the last '/', or the whole path.
const char *FileNameStart(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Reads an info-string field up to a backslash or the end, keeping at most
// MAX_INFO_STRING - 1 characters. Returns the position after the field.
const char *ReadInfoField(const char *s, char (&out)[MAX_INFO_STRING]) {
    std::size_t n = 0;
    while (*s && *s != '\\') {
        // Excess characters are still consumed, so the caller resumes at the real separator even
        // when the field was cut.
        if (n < MAX_INFO_STRING - 1) {
            out[n++] = *s;
        }
        s++;
    }
    out[n] = '\0';
    return s;
}

char *ReadInfoField(char *s, char (&out)[MAX_INFO_STRING]) {
    // Runs the const version and applies the distance it advanced to the writable pointer, which
    // avoids casting const away.
    return s + (ReadInfoField(static_cast<const char *>(s), out) - s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Bounded text

void Zv_strncpyz(char *dest, const char *src, std::size_t destsize) {
    if (!dest || destsize == 0) {
        return;
    }
    if (!src) {
        src = "";
    }
    std::size_t len = 0;
    while (len < destsize - 1 && src[len]) {
        dest[len] = src[len];
        len++;
    }
    // Zero the tail so fixed-size records never carry stale bytes.
    std::memset(dest + len, 0, destsize - len);
}

int Com_sprintf(char *dest, std::size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // With size 0 nothing is written and dest may be null; vsnprintf still reports the length the
    // text would need.
    int len = std::vsnprintf(size ? dest : nullptr, size, fmt, ap);
    va_end(ap);
    if (len < 0) {
        if (size) {
            dest[0] = '\0';
        }
        return 0;
    }
    // The text was cut but stays terminated. The return value is the full length: 12 characters
    // into 8 bytes store 7 and return 12, so callers must not use it as an index unchecked.
    if (static_cast<std::size_t>(len) >= size) {
        Zv_SharedPrint("Com_sprintf: overflow of %i in %i\n", len, static_cast<int>(size));
    }
    return len;
}

const char *Com_FormatTemp(const char *fmt, ...) {
    format_temp_index ^= 1;
    char *buf = format_temp[format_temp_index];
    va_list ap;
    va_start(ap, fmt);
    int len = std::vsnprintf(buf, sizeof format_temp[0], fmt, ap);
    va_end(ap);
    if (len < 0) {
        buf[0] = '\0';
    }
    return buf;
}

const char *VectorToString(const vec3_t v) {
    char *s = vector_strings[vector_string_index];
    vector_string_index = (vector_string_index + 1) & 7;
    Com_sprintf(s, sizeof vector_strings[0], "(%i %i %i)", Zv_TruncToInt(v[0]), Zv_TruncToInt(v[1]),
                Zv_TruncToInt(v[2]));
    return s;
}

float *TempVector(float x, float y, float z) {
    float *v = temp_vectors[temp_vector_index];
    // The mask wraps the index from 7 to 0, so a vector must be copied if it has to outlive eight
    // more calls.
    temp_vector_index = (temp_vector_index + 1) & 7;
    v[0] = x;
    v[1] = y;
    v[2] = z;
    return v;
}

// ---------------------------------------------------------------------------
// Paths

const char *COM_SkipPath(const char *path) {
    return FileNameStart(path);
}

void COM_StripExtension(const char *in, char *out, std::size_t outsize) {
    // Only a dot in the file name counts, not one in a folder name.
    const char *dot = std::strchr(FileNameStart(in), '.');
    // The first dot of the file name ends the result, so "v1.2/a.b.c" becomes "v1.2/a".
    std::size_t len = dot ? static_cast<std::size_t>(dot - in) : std::strlen(in);
    CopySpan(out, outsize, in, len);
}

const char *COM_FileExtension(const char *name) {
    const char *dot = std::strchr(FileNameStart(name), '.');
    if (!dot) {
        file_extension[0] = '\0';
        return file_extension;
    }
    // Everything after the first dot is taken, so "a.tar.gz" gives "tar.gz"; the dot itself is not
    // part of the result.
    CopySpan(file_extension, sizeof file_extension, dot + 1, std::strlen(dot + 1));
    return file_extension;
}

void COM_FileBase(const char *path, char *out, std::size_t outsize) {
    // The first character is never taken for a separator or a dot.
    const std::size_t pathlen = std::strlen(path);
    std::size_t start = 0;
    // The i-- > 1 test visits pathlen - 1 down to 1, and handles an empty path without wrapping
    // the unsigned index.
    for (std::size_t i = pathlen; i-- > 1;) {
        if (path[i] == '/') {
            start = i + 1;
            break;
        }
    }
    std::size_t end = pathlen;
    // For "maps/q2.bsp" start is 5 and the dot is found at 7, which leaves "q2". With no folder
    // the search begins at 1, so ".cfg" is kept whole.
    for (std::size_t i = start > 0 ? start : 1; i < pathlen; i++) {
        if (path[i] == '.') {
            end = i;
            break;
        }
    }
    std::size_t len = end - start;
    // Reached for an empty path, a path ending in '/', or a folder followed directly by a dot, as
    // in "a/.cfg".
    if (len == 0) {
        Zv_strncpyz(out, "?empty filename?", outsize);
        return;
    }
    if (len > 31) {
        len = 31;
    }
    CopySpan(out, outsize, path + start, len);
}

void COM_FilePath(const char *path, char *out, std::size_t outsize) {
    const char *slash = std::strrchr(path, '/');
    // The slash is left out: "a/b/c" gives "a/b", while a path without a slash, or with only a
    // leading one, gives an empty string.
    CopySpan(out, outsize, path, slash ? static_cast<std::size_t>(slash - path) : 0);
}

void COM_DefaultExtension(char *path, std::size_t pathsize, const char *extension) {
    const std::size_t len = strnlen(path, pathsize);
    if (len >= pathsize) {
        return;  // not terminated inside its buffer: leave it alone
    }
    // Scan back to the last '/' (the first character is not examined).
    for (std::size_t i = len; i-- > 1;) {
        if (path[i] == '/') {
            break;
        }
        // A dot after the last slash means an extension is present, so the path stays as it is. A
        // dot in a folder name is never reached, because the slash ends the scan first.
        if (path[i] == '.') {
            return;
        }
    }
    // Writing starts on the old terminator. The extension is appended as given, so it must bring
    // its own dot, and it is cut if the buffer is too small.
    CopySpan(path + len, pathsize - len, extension, std::strlen(extension));
}

// ---------------------------------------------------------------------------
// Byte order

short ShortSwap(short l) {
    unsigned char b[2];
    // Copying through bytes avoids the aliasing and alignment trouble of pointer casts; 0x1234
    // becomes 0x3412.
    std::memcpy(b, &l, 2);
    const unsigned char swapped[2] = {b[1], b[0]};
    short r;
    std::memcpy(&r, swapped, 2);
    return r;
}

int LongSwap(int l) {
    unsigned char b[4];
    std::memcpy(b, &l, 4);
    const unsigned char swapped[4] = {b[3], b[2], b[1], b[0]};
    int r;
    std::memcpy(&r, swapped, 4);
    return r;
}

float FloatSwap(float f) {
    static_assert(sizeof(float) == 4);
    unsigned char b[4];
    std::memcpy(b, &f, 4);
    const unsigned char swapped[4] = {b[3], b[2], b[1], b[0]};
    float r;
    std::memcpy(&r, swapped, 4);
    return r;
}

// This platform is little-endian like the wire and the files: nothing to set up.
void Swap_Init() {}

// ---------------------------------------------------------------------------

void COM_TouchMemory(const void *block, std::size_t size) {
    if (!block || size == 0) {
        return;
    }
    const auto *b = static_cast<const volatile unsigned char *>(block);
    unsigned sum = 0;
    // One read per page, from the end downwards.
    for (std::size_t i = size; i > 0;) {
        // For 10000 bytes the reads fall at 5904, 1808 and 0; clamping to 0 makes sure the first
        // byte is touched and ends the loop.
        i = i > 4096 ? i - 4096 : 0;
        sum += b[i];
    }
    touch_sum = touch_sum + sum;
}

unsigned Com_HashKey(const char *name, unsigned size) {
    unsigned h = 0;
    for (unsigned i = 0; name[i]; i++) {
        int c = static_cast<unsigned char>(name[i]);
        // Folding backslashes and letter case gives two spellings of the same path the same key.
        if (c == '\\') {
            c = '/';
        }
        // Adding the index makes the position count. For "ab" h goes 97, then (97 + 1) * 37 + 98 =
        // 3724; unsigned overflow just wraps.
        h = (h + i) * 37u + static_cast<unsigned>(ToLowerAscii(c));
    }
    // The mask works as a remainder only when size is a power of two: 3724 with size 64 gives slot
    // 12.
    return h & (size - 1);
}

// ---------------------------------------------------------------------------
// Tokenizer

const char *COM_Parse(const char **data_p, bool allowLineBreaks) {
    com_token[0] = '\0';
    // Exhausted input leaves the caller's pointer null, so calling again is harmless and yields
    // another empty token.
    if (!data_p || !*data_p) {
        return com_token;
    }
    const char *data = *data_p;
    bool sawNewline = false;

    for (;;) {
        while (IsTokenBlank(*data)) {
            // The null pointer set here is how callers tell the end of the text from an empty
            // quoted token, which leaves the pointer non-null.
            if (*data == '\0') {
                *data_p = nullptr;
                return com_token;
            }
            if (*data == '\n') {
                sawNewline = true;
            }
            data++;
        }
        // The line break has already been passed, so the next call starts beyond it and can read
        // the following line even with allowLineBreaks false.
        if (sawNewline && !allowLineBreaks) {
            // Stop at the end of the line; the next token stays unread.
            *data_p = data;
            return com_token;
        }
        if (data[0] == '/' && data[1] == '/') {
            // Stops on the newline rather than after it, so the blank loop above still sees it and
            // records the end of the line.
            while (*data && *data != '\n') {
                data++;
            }
            continue;
        }
        if (data[0] == '/' && data[1] == '*') {
            data += 2;
            // Newlines inside the comment do not set sawNewline, so a block comment spanning lines
            // does not end the current line. An unclosed one runs to the terminator, which the
            // blank loop then handles.
            while (*data && !(data[0] == '*' && data[1] == '/')) {
                data++;
            }
            if (*data) {
                data += 2;
            }
            continue;
        }
        break;
    }

    std::size_t len = 0;
    // Inside quotes blanks, newlines and comment marks are ordinary text, and there is no escape
    // for a quote. A missing closing quote takes the rest of the text.
    if (*data == '"') {
        data++;
        while (*data) {
            const char c = *data++;
            if (c == '"') {
                break;
            }
            // An overlong quoted string keeps its first MAX_TOKEN_CHARS characters; the buffer has
            // one more byte for the terminator.
            if (len < MAX_TOKEN_CHARS) {
                com_token[len++] = c;
            }
        }
        com_token[len] = '\0';
        *data_p = data;
        return com_token;
    }

    // A plain word; one too long for the buffer is consumed but returned empty.
    while (!IsTokenBlank(*data)) {
        // Only a blank ends a word, so "a//b" is one token. The count goes on past the buffer's
        // end so that the test below can detect an overlong word.
        if (len < MAX_TOKEN_CHARS) {
            com_token[len] = *data;
        }
        len++;
        data++;
    }
    if (len >= MAX_TOKEN_CHARS) {
        len = 0;
    }
    com_token[len] = '\0';
    *data_p = data;
    return com_token;
}

// ---------------------------------------------------------------------------
// Info strings

const char *Info_ValueForKey(const char *s, const char *key) {
    char pkey[MAX_INFO_STRING];
    info_value_index ^= 1;
    char (&value)[MAX_INFO_STRING] = info_values[info_value_index];

    if (*s == '\\') {
        s++;
    }
    for (;;) {
        s = ReadInfoField(s, pkey);
        // A key with no separator behind it has no value, so the search ends without comparing it.
        if (!*s) {
            return "";
        }
        s = ReadInfoField(s + 1, value);
        // Keys match case-sensitively and the first match wins: in "\a\1\b\2" the key "b" fails on
        // the first pair and returns "2" from the second.
        if (std::strcmp(key, pkey) == 0) {
            return value;
        }
        if (!*s) {
            return "";
        }
        s++;
    }
}

void Info_RemoveKey(char *s, const char *key) {
    // A key containing the separator could never match a parsed field.
    if (std::strchr(key, '\\')) {
        return;
    }
    char pkey[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];
    for (;;) {
        // Remembers the pair's leading backslash so that it goes too. Removing "a" from "\a\1\b\2"
        // moves the text from offset 4 to offset 0, leaving "\b\2".
        char *start = s;
        if (*s == '\\') {
            s++;
        }
        s = ReadInfoField(s, pkey);
        if (!*s) {
            return;
        }
        s++;
        s = ReadInfoField(s, value);
        if (std::strcmp(key, pkey) == 0) {
            // Shift the rest (with its terminator) down over the pair.
            std::memmove(start, s, std::strlen(s) + 1);
            return;
        }
        if (!*s) {
            return;
        }
    }
}

bool Info_Validate(const char *s) {
    return !std::strchr(s, '"') && !std::strchr(s, ';');
}

void Info_SetValueForKey(char *s, const char *key, const char *value) {
    const auto either_has = [&](char c) {
        return std::strchr(key, c) || (value && std::strchr(value, c));
    };
    if (either_has('\\')) {
        Zv_SharedPrint("Can't use keys or values with a \\\n");
        return;
    }
    if (either_has(';')) {
        Zv_SharedPrint("Can't use keys or values with a semicolon\n");
        return;
    }
    if (either_has('"')) {
        Zv_SharedPrint("Can't use keys or values with a \"\n");
        return;
    }
    if (std::strlen(key) > MAX_INFO_KEY - 1 || (value && std::strlen(value) > MAX_INFO_VALUE - 1)) {
        Zv_SharedPrint("Keys and values must be less than %i characters.\n", MAX_INFO_KEY);
        return;
    }

    // Removing the old pair first prevents duplicates and makes its space available; a null or
    // empty value therefore just deletes the key.
    Info_RemoveKey(s, key);
    if (!value || !*value) {
        return;
    }

    char newi[MAX_INFO_STRING];
    const int newlen = Com_sprintf(newi, sizeof newi, "\\%s\\%s", key, value);
    std::size_t len = strnlen(s, MAX_INFO_STRING);
    // The string must live in a buffer of MAX_INFO_STRING bytes, and one is kept for the
    // terminator. The length is tested before unprintable characters are dropped, so the result
    // may be shorter than counted.
    if (len + static_cast<std::size_t>(newlen) > MAX_INFO_STRING - 1) {
        Zv_SharedPrint("Info string length exceeded\n");
        return;
    }

    // Only printable 7-bit characters go in. Others are dropped, not masked:
    // masking would turn checked bytes into '\\', ';' or '"' after the check.
    for (const char *p = newi; *p; p++) {
        const int c = static_cast<unsigned char>(*p);
        if (c >= 32 && c < 127) {
            s[len++] = static_cast<char>(c);
        }
    }
    s[len] = '\0';
}

void Info_Print(const char *s) {
    char key[MAX_INFO_STRING];
    char value[MAX_INFO_STRING];

    if (*s == '\\') {
        s++;
    }
    while (*s) {
        s = ReadInfoField(s, key);
        std::size_t n = std::strlen(key);
        // Pads short keys with blanks to 20 columns so the values line up; longer keys are printed
        // whole and unpadded.
        if (n < 20) {
            std::memset(key + n, ' ', 20 - n);
            key[20] = '\0';
        }
        Zv_SharedPrint("%s", key);

        if (!*s) {
            Zv_SharedPrint("MISSING VALUE\n");
            return;
        }
        s = ReadInfoField(s + 1, value);
        if (*s) {
            s++;
        }
        Zv_SharedPrint("%s\n", value);
    }
}

int Zv_TruncToInt(double v) {
    // NaN is the only value unequal to itself. It must be caught first, since it would fail both
    // range tests and reach the cast.
    if (!(v == v))
        return 0;
    // Both limits are exact in a double, so every value that reaches the cast fits an int; -2.7
    // then becomes -2.
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

int Zv_ParseInt(const char *s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        v = v * 10 + (*s - '0');
        // Clamping after each digit keeps v from overflowing however long the number is. The cap
        // is one above INT_MAX so that -2147483648 can still be formed.
        if (v > static_cast<long long>(INT_MAX) + 1)
            v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        v = -v;
    // Only a positive number can still be one too high: "99999999999" ends as 2147483647, and with
    // a minus sign as -2147483648.
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(v);
}
