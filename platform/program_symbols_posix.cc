// POSIX: names for the program's own code addresses, read from its file's symbol table.
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/program_symbols.h"

// The ELF header of the object this code is linked into, where the linker maps it (GNU ld and
// gold define it); weak, so that a link without it leaves a null address.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace platform::detail {
namespace {

// The running program's image: the load bias and its executable segments' program headers; an
// empty image (null headers) when this code is not linked into the program itself (a shared
// library's copy) or the headers are not mapped.
struct Image {
  const ElfW(Ehdr) * header = nullptr;
  const ElfW(Phdr) * segments = nullptr;
  uintptr_t bias = 0;
};

Image RunningImage() {
  Image image;
  const ElfW(Ehdr)* header = &__ehdr_start;
  if (header == nullptr) return image;
  // The program's own headers are the ones the kernel reports for the process.
  const uintptr_t program_headers = getauxval(AT_PHDR);
  if (reinterpret_cast<uintptr_t>(header) + header->e_phoff != program_headers) return image;
  const auto* segments = reinterpret_cast<const ElfW(Phdr)*>(program_headers);
  for (size_t i = 0; i < header->e_phnum; ++i) {
    if (segments[i].p_type == PT_LOAD && segments[i].p_offset == 0) {
      image.header = header;
      image.segments = segments;
      image.bias = reinterpret_cast<uintptr_t>(header) - segments[i].p_vaddr;
      break;
    }
  }
  return image;
}

bool InExecutableSegment(const Image& image, uintptr_t address) {
  for (size_t i = 0; i < image.header->e_phnum; ++i) {
    const ElfW(Phdr)& segment = image.segments[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0 && address >= segment.p_vaddr &&
        address - segment.p_vaddr < segment.p_memsz) {
      return true;
    }
  }
  return false;
}

// The path the program was started by (relative ones from the working folder at that moment).
const char* StartedPath() { return reinterpret_cast<const char*>(getauxval(AT_EXECFN)); }

// The symbol and string tables, mapped from the program's file by the first lookup.
struct Tables {
  const ElfW(Sym) * symbols = nullptr;
  size_t symbol_count = 0;
  const char* strings = nullptr;
  size_t strings_size = 0;
};
Tables tables;
// kUnread until a lookup claims the loading (kLoading); then kReady or kUnavailable for good. A
// lookup meanwhile (another thread, or a fault inside the loading) finds no names instead of
// waiting.
enum : int { kUnread, kLoading, kReady, kUnavailable };
std::atomic<int> tablesState{kUnread};

bool ReadAt(int fd, void* buf, size_t size, uint64_t offset) {
  char* at = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Maps `size` bytes from `offset` of the file, read-only; null when it cannot.
const void* MapPart(int fd, uint64_t offset, uint64_t size) {
  const uint64_t page = getauxval(AT_PAGESZ);
  const uint64_t start = offset - offset % page;
  void* mapping = ::mmap(nullptr, static_cast<size_t>(offset - start + size), PROT_READ,
                         MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return nullptr;
  return static_cast<const char*>(mapping) + (offset - start);
}

// Reads the section headers of the open program file whose ELF header is the running program's,
// and maps its symbol table and the string table that belongs to it.
bool MapTables(int fd, const ElfW(Ehdr) & running) {
  ElfW(Ehdr) header;
  struct stat st {};
  if (!ReadAt(fd, &header, sizeof header, 0) ||
      std::memcmp(&header, &running, sizeof header) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || ::fstat(fd, &st) != 0) {
    return false;
  }
  const auto file_size = static_cast<uint64_t>(st.st_size);
  auto fits = [file_size](const ElfW(Shdr) & section) {
    return section.sh_offset <= file_size && section.sh_size <= file_size - section.sh_offset;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) symtab;
    if (!ReadAt(fd, &symtab, sizeof symtab, header.e_shoff + i * sizeof symtab)) return false;
    if (symtab.sh_type != SHT_SYMTAB) continue;
    ElfW(Shdr) strtab;
    if (symtab.sh_entsize != sizeof(ElfW(Sym)) || symtab.sh_link >= header.e_shnum ||
        !ReadAt(fd, &strtab, sizeof strtab, header.e_shoff + symtab.sh_link * sizeof strtab) ||
        strtab.sh_type != SHT_STRTAB || strtab.sh_size == 0 || !fits(symtab) || !fits(strtab)) {
      return false;
    }
    const void* symbols = MapPart(fd, symtab.sh_offset, symtab.sh_size);
    const void* strings = MapPart(fd, strtab.sh_offset, strtab.sh_size);
    // Every name must end inside the table.
    if (symbols == nullptr || strings == nullptr ||
        static_cast<const char*>(strings)[strtab.sh_size - 1] != 0) {
      return false;  // what was mapped stays mapped: it is never read
    }
    tables.symbols = static_cast<const ElfW(Sym)*>(symbols);
    tables.symbol_count = symtab.sh_size / sizeof(ElfW(Sym));
    tables.strings = static_cast<const char*>(strings);
    tables.strings_size = strtab.sh_size;
    return true;
  }
  return false;  // stripped
}

// The tables, loaded by the first caller; null while another caller loads them or when the file
// has none.
const Tables* LoadedTables(const Image& image, int folder) {
  int state = tablesState.load(std::memory_order_acquire);
  if (state == kUnread && tablesState.compare_exchange_strong(state, kLoading)) {
    const int saved_errno = errno;
    // The file the process runs, even when renamed; without /proc, by the path it was started by.
    int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    const char* started = StartedPath();
    if (fd < 0 && started != nullptr) fd = ::openat(folder, started, O_RDONLY | O_CLOEXEC);
    const bool mapped = fd >= 0 && MapTables(fd, *image.header);
    if (fd >= 0) ::close(fd);
    errno = saved_errno;
    state = mapped ? kReady : kUnavailable;
    tablesState.store(state, std::memory_order_release);
  }
  return state == kReady ? &tables : nullptr;
}

}  // namespace

ProgramPlace ProgramPlaceOf(const void* pc, int folder) {
  ProgramPlace place;
  const Image image = RunningImage();
  if (image.header == nullptr) return place;
  const uintptr_t address = reinterpret_cast<uintptr_t>(pc) - image.bias;
  if (!InExecutableSegment(image, address)) return place;
  place.file = StartedPath();
  place.file_offset = address;
  const Tables* found = LoadedTables(image, folder);
  if (found == nullptr) return place;
  for (size_t i = 0; i < found->symbol_count; ++i) {
    const ElfW(Sym)& symbol = found->symbols[i];
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);  // the same for 32-bit ELF
    if ((type == STT_FUNC || type == STT_GNU_IFUNC) && symbol.st_shndx != SHN_UNDEF &&
        address >= symbol.st_value && address - symbol.st_value < symbol.st_size &&
        symbol.st_name < found->strings_size) {
      place.symbol = found->strings + symbol.st_name;
      place.symbol_offset = address - symbol.st_value;
      break;
    }
  }
  return place;
}

}  // namespace platform::detail
