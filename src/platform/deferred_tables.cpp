#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

// Filled in after the link by scripts/defer-relocations.py, which finds it by
// its name and its first word; in a program it has not processed (a test, a
// build that links the libraries as shared ones) it stays as it is here, and
// there is nothing to do. The words after the first: where the packed
// relative relocations (DT_RELR form) of the libraries' tables and writable
// data are, which the loader has been told not to apply, and their size in
// bytes; the pages of the tables, which the loader has made read-only; the
// pages of the writable data; all as addresses relative to where the program
// is loaded.
// A constant, in .rodata: read-only while the program runs. It is read
// through a pointer the compiler cannot see through (descriptor()), since
// the values it was compiled with are not the ones the program will hold.
extern "C" [[gnu::used]] const std::uint64_t tarnwick_deferred_relocations[7] = {0x6c65726665647774,  // "twdefrel"
                                                                                 0,
                                                                                 0,
                                                                                 0,
                                                                                 0,
                                                                                 0,
                                                                                 0};
// The program's ELF header, at the address the program is loaded at.
extern "C" [[gnu::visibility("hidden")]] const char __ehdr_start[];

namespace tw::platform {

namespace {

bool tablesRelocated = false;

const std::uint64_t* descriptor() {
  const std::uint64_t* words = tarnwick_deferred_relocations;
  asm("" : "+r"(words));
  return words;
}

// Writes every page of the range in one call rather than a page fault each,
// where the system can (Linux 5.14 on); elsewhere the writes fault as ever.
void populate(std::uintptr_t from, std::uintptr_t to) {
#ifdef MADV_POPULATE_WRITE
  (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)madvise(reinterpret_cast<void*>(from), to - from, 23);
#endif
}

[[noreturn]] void cannotRelocate() {
  constexpr char message[] = "tarnwick: cannot prepare the TLS library's tables\n";
  (void)!write(STDERR_FILENO, message, sizeof message - 1);
  _exit(1);
}

}  // namespace

void relocateDeferredTables() {
  if (tablesRelocated) return;
  tablesRelocated = true;
  const std::uint64_t* const words = descriptor();
  const std::uint64_t relr = words[1];
  const std::uint64_t relrBytes = words[2];
  const std::uint64_t start = words[3];
  const std::uint64_t end = words[4];
  const std::uint64_t dataStart = words[5];
  const std::uint64_t dataEnd = words[6];
  if (relrBytes == 0) return;
  const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
  void* const pages = reinterpret_cast<void*>(base + start);
  const std::size_t length = end - start;
  // The pages are read-only since the loader's relocation (RELRO); they are
  // writable only while their own relocations are applied, here, before any
  // other thread runs.
  if (mprotect(pages, length, PROT_READ | PROT_WRITE) != 0) cannotRelocate();
  // Nearly every page holds a pointer to relocate.
  populate(base + start, base + end);
  populate(base + dataStart, base + dataEnd);
  // The loader's own loop over DT_RELR: an even entry is the address of one
  // word to relocate; an odd one, a bitmap of the 63 words after the last.
  const auto* entry = reinterpret_cast<const std::uint64_t*>(base + relr);
  const auto* const last = entry + relrBytes / sizeof *entry;
  std::uintptr_t* where = nullptr;
  for (; entry != last; ++entry) {
    std::uint64_t bits = *entry;
    if ((bits & 1) == 0) {
      where = reinterpret_cast<std::uintptr_t*>(base + bits);
      *where++ += base;
      continue;
    }
    for (int i = 0; (bits >>= 1) != 0; ++i) {
      if (bits & 1) where[i] += base;
    }
    where += 63;
  }
  if (mprotect(pages, length, PROT_READ) != 0) cannotRelocate();
}

}  // namespace tw::platform
