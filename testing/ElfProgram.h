// What the ELF header and program headers of a program say about how it
// runs: its machine, and whether it needs a dynamic loader (an interpreter)
// and shared libraries. For the tests of the programs copied to servers.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace tamo::testing {

struct ElfProgram {
    std::uint16_t machine = EM_NONE;  // EM_X86_64, EM_AARCH64, ...
    bool hasInterpreter = false;      // a PT_INTERP header: needs a dynamic loader
    bool isDynamic = false;           // a PT_DYNAMIC header: shared libraries

    // Nothing when the file is no 64-bit little-endian ELF program.
    static std::optional<ElfProgram> read(const std::string& path) {
        // The header and the program headers only: the programs are megabytes.
        std::ifstream in(path, std::ios::binary);
        Elf64_Ehdr header{};
        if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return std::nullopt;
        if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
            header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_phentsize != sizeof(Elf64_Phdr))
            return std::nullopt;
        ElfProgram program;
        program.machine = header.e_machine;
        in.seekg(std::streamoff(header.e_phoff));
        for (std::size_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            if (!in.read(reinterpret_cast<char*>(&segment), sizeof segment)) return std::nullopt;
            program.hasInterpreter |= segment.p_type == PT_INTERP;
            program.isDynamic |= segment.p_type == PT_DYNAMIC;
        }
        return program;
    }
};

}  // namespace tamo::testing
