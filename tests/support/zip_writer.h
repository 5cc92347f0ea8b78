// A small zip writer for tests: stored and deflated entries, a central
// directory and an end record, with knobs to write malformed packs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zipw {

struct Entry {
    std::string name;   // written as given (may hold any bytes)
    std::string data;
    bool deflate = false;
    // Faults, written into both the local and the central header so that
    // the reader sees one consistent (wrong) story.
    std::optional<std::uint32_t> crc;              // instead of the data's CRC
    std::optional<std::uint32_t> declared_size;    // instead of data.size()
    std::size_t cut_compressed = 0;                // bytes dropped from the end of the (compressed) data
};

// Where the records of a built archive lie.
struct Layout {
    std::vector<std::uint32_t> local_offsets;
    std::vector<std::uint32_t> data_offsets;
    std::vector<std::uint32_t> central_offsets;
    std::uint32_t central_start = 0;
    std::uint32_t central_size = 0;
};

std::uint32_t Crc32(const std::string &data);

// The whole archive as bytes.
std::string Build(const std::vector<Entry> &entries, Layout *layout = nullptr);
// Builds and writes it, creating the folders of path.
void Write(const std::string &path, const std::vector<Entry> &entries, Layout *layout = nullptr);

// Shorthands: a stored or deflated entry.
inline Entry Stored(std::string name, std::string data) {
    Entry e;
    e.name = std::move(name);
    e.data = std::move(data);
    return e;
}
inline Entry Deflated(std::string name, std::string data) {
    Entry e = Stored(std::move(name), std::move(data));
    e.deflate = true;
    return e;
}

}  // namespace zipw
