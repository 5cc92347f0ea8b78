/*
 * Builds a zip archive in memory and can write it to disk. Build goes over the entries twice:
 * first for local headers and payloads, noting CRC, sizes and offset in a Written record, then for
 * the central directory, filled from those same records, with the end record last. Both passes
 * share PutHeaderFields, so a deliberately wrong value reads the same in both headers. Sizes and
 * offsets are 32-bit and the entry count is 16-bit.
 */
#include "tests/support/zip_writer.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zipw {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0. A fixed date keeps the
// output independent of the clock.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

void Put16(std::string &out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

// Low byte first, as zip requires: 0x04034b50 comes out as 50 4b 03 04.
void Put32(std::string &out, std::uint32_t v) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string RawDeflate(const std::string &data) {
    z_stream zs{};
    // Negative window bits make zlib emit a bare deflate stream without its own header and
    // checksum, which is the form zip stores.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // Room for the worst case lets a single deflate call with Z_FINISH complete the stream.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    // total_out is read before deflateEnd, and the throw waits until after it so that a failure
    // does not leak zlib's state.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

struct Written {
    std::uint32_t crc;
    std::uint32_t csize;
    std::uint32_t usize;
    std::uint16_t method;
    std::uint32_t local_offset;
};

void PutHeaderFields(std::string &out, const Entry &e, const Written &w) {
    Put16(out, 0);  // flags
    Put16(out, w.method);
    Put16(out, 0);  // time
    Put16(out, kDosDate);
    Put32(out, w.crc);
    Put32(out, w.csize);
    Put32(out, w.usize);
    Put16(out, static_cast<std::uint16_t>(e.name.size()));
    Put16(out, 0);  // extra field
}

}  // namespace

std::uint32_t Crc32(const std::string &data) {
    return static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(data.data()), static_cast<uInt>(data.size())));
}

std::string Build(const std::vector<Entry> &entries, Layout *layout) {
    std::string out;
    std::vector<Written> written;
    Layout lay;
    for (const Entry &e : entries) {
        std::string payload = e.deflate ? RawDeflate(e.data) : e.data;
        // Cutting comes before csize is taken, so the headers match the shortened payload: 10
        // bytes cut by 4 leave 6, cut by 12 leave none.
        if (e.cut_compressed)
            payload.resize(payload.size() > e.cut_compressed ? payload.size() - e.cut_compressed : 0);
        Written w{};
        w.crc = e.crc.value_or(Crc32(e.data));
        w.csize = static_cast<std::uint32_t>(payload.size());
        w.usize = e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size()));
        w.method = e.deflate ? 8 : 0;
        w.local_offset = static_cast<std::uint32_t>(out.size());
        lay.local_offsets.push_back(w.local_offset);
        Put32(out, kLocalSig);
        Put16(out, kVersion);
        PutHeaderFields(out, e, w);
        out += e.name;
        // The fixed part of a local header is 30 bytes, so a first entry with a 5-byte name has
        // its data at 35.
        lay.data_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += payload;
        written.push_back(w);
    }
    lay.central_start = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); i++) {
        const Entry &e = entries[i];
        const Written &w = written[i];
        lay.central_offsets.push_back(static_cast<std::uint32_t>(out.size()));
        Put32(out, kCentralSig);
        Put16(out, kVersion);  // made by
        Put16(out, kVersion);  // needed
        PutHeaderFields(out, e, w);
        Put16(out, 0);  // comment
        Put16(out, 0);  // disk
        Put16(out, 0);  // internal attributes
        Put32(out, 0);  // external attributes
        Put32(out, w.local_offset);
        out += e.name;
    }
    // Measured before the end record is appended, which must not count as part of the directory.
    lay.central_size = static_cast<std::uint32_t>(out.size()) - lay.central_start;
    Put32(out, kEndSig);
    Put16(out, 0);
    Put16(out, 0);
    // The entry count goes in twice, for this disk and for the whole archive, which are the same
    // here.
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put16(out, static_cast<std::uint16_t>(entries.size()));
    Put32(out, lay.central_size);
    Put32(out, lay.central_start);
    Put16(out, 0);
    if (layout)
        *layout = lay;
    return out;
}

void Write(const std::string &path, const std::vector<Entry> &entries, Layout *layout) {
    const std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = Build(entries, layout);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers it too.
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

}  // namespace zipw
