/*
 * Loads a 32-bit little-endian ARM executable into load segments, allocated sections and named
 * symbols. load reads the whole file into a Reader, whose at and bytes check a range against the
 * file size and throw with the path when it does not fit. It tests the header first, then walks
 * the program headers, the section headers and the symbol tables in that order. A file without a
 * section table yields segments alone, and symbol then finds nothing.
 */
#include "hc32sim/elf_image.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/core.h>

namespace hc32sim {

namespace {

class Reader {
public:
    Reader(const std::string& path, std::vector<uint8_t> data) : path_(path), data_(std::move(data)) {}

    // A copy of the struct at `offset`, checked against the file size.
    template <typename T>
    T at(uint64_t offset) const {
        // Subtracting from the size keeps a huge offset from wrapping past the check. In a
        // 100-byte file, a 52-byte struct at offset 90 fails because 10 < 52.
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) fail("truncated file");
        T value;
        std::memcpy(&value, data_.data() + offset, sizeof(T));
        return value;
    }
    bool has(uint64_t size) const { return data_.size() >= size; }
    const uint8_t* bytes(uint64_t offset, uint64_t size) const {
        if (offset > data_.size() || data_.size() - offset < size) fail("truncated file");
        return data_.data() + offset;
    }
    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error(fmt::format("{}: {}", path_, why));
    }

private:
    // A reference, so the caller's path string must outlive the Reader.
    const std::string& path_;
    std::vector<uint8_t> data_;
};

std::string c_string(const Reader& r, uint64_t table, uint64_t table_size, uint32_t index) {
    if (index >= table_size) r.fail("string index out of range");
    const char* s = reinterpret_cast<const char*>(r.bytes(table, table_size));
    // Bounded by the end of the table, so a last name without a terminating zero stops there.
    size_t len = strnlen(s + index, table_size - index);
    return std::string(s + index, len);
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fmt::format("{}: cannot open file", path));
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r(path, std::move(data));

    // Testing the length first reports a file of under four bytes as not ELF rather than as
    // truncated.
    if (!r.has(SELFMAG) || std::memcmp(r.bytes(0, SELFMAG), ELFMAG, SELFMAG) != 0) r.fail("not an ELF file");
    auto eh = r.at<Elf32_Ehdr>(0);
    if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        r.fail("not a 32-bit little-endian ELF file");
    if (eh.e_machine != EM_ARM) r.fail("not an ARM executable");
    if (eh.e_type != ET_EXEC) r.fail("not an executable (ET_EXEC) image");

    ElfImage image;
    image.path_ = path;
    image.entry_ = eh.e_entry;

    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        auto ph = r.at<Elf32_Phdr>(eh.e_phoff + uint64_t(i) * eh.e_phentsize);
        if (ph.p_type != PT_LOAD) continue;
        // The bytes kept below cover the file part alone; memory beyond it shows up just in the
        // stored p_memsz.
        if (ph.p_filesz > ph.p_memsz) r.fail("segment with file size above memory size");
        Segment s{ph.p_paddr, ph.p_vaddr, ph.p_memsz, ph.p_flags, {}};
        const uint8_t* b = r.bytes(ph.p_offset, ph.p_filesz);
        s.bytes.assign(b, b + ph.p_filesz);
        image.segments_.push_back(std::move(s));
    }

    if (eh.e_shoff == 0) return image;
    std::vector<Elf32_Shdr> sh(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) sh[i] = r.at<Elf32_Shdr>(eh.e_shoff + uint64_t(i) * eh.e_shentsize);
    // Section names come from this table. Without a valid index the section list stays empty, but
    // symbols are still read.
    if (eh.e_shstrndx < sh.size()) {
        const auto& names = sh[eh.e_shstrndx];
        for (const auto& s : sh) {
            if (!(s.sh_flags & SHF_ALLOC)) continue;
            image.sections_.push_back({c_string(r, names.sh_offset, names.sh_size, s.sh_name), s.sh_addr, s.sh_size,
                                       true, (s.sh_flags & SHF_WRITE) != 0, (s.sh_flags & SHF_EXECINSTR) != 0,
                                       s.sh_type == SHT_NOBITS});
        }
    }
    for (const auto& s : sh) {
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size() || s.sh_entsize != sizeof(Elf32_Sym)) continue;
        const auto& strtab = sh[s.sh_link];
        // A trailing partial entry is ignored: with 16-byte entries and a table size of 40,
        // offsets 0 and 16 are read.
        for (uint64_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
            auto sym = r.at<Elf32_Sym>(s.sh_offset + off);
            int type = ELF32_ST_TYPE(sym.st_info);
            if (sym.st_name == 0 || sym.st_shndx == SHN_UNDEF) continue;
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            std::string name = c_string(r, strtab.sh_offset, strtab.sh_size, sym.st_name);
            // Mapping symbols ($t, $d) mark code and data, they are no names.
            if (name.empty() || name[0] == '$') continue;
            // A global wins over a local of the same name.
            bool global = ELF32_ST_BIND(sym.st_info) != STB_LOCAL;
            // try_emplace keeps the first entry. A later non-local one, weak included, replaces
            // it; a later local is dropped. The value is stored as it stands, so a Thumb function
            // keeps bit 0 set and users of the address must mask it.
            auto [it, inserted] = image.symbols_.try_emplace(name, Symbol{sym.st_value, sym.st_size, type == STT_FUNC});
            if (!inserted && global) it->second = Symbol{sym.st_value, sym.st_size, type == STT_FUNC};
        }
    }
    return image;
}

std::optional<Symbol> ElfImage::symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
}

}  // namespace hc32sim
