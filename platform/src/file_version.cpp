/*
 * Extracts the version text that an ELF binary carries in a note, from a file or from bytes in
 * memory. Both entry points wrap their input in a Source, and versionOf gets headers and note
 * areas through its bounds-checked readAt. versionOf decodes numbers with a Layout set from the
 * file's class and byte order, walks the section headers, or the program headers when no section
 * table is usable, and hands each note area to scanNotes. Input without a readable note gives an
 * empty string, with no word on why.
 */
#include "platform/file_version.h"

#include "platform/version_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// Note sections hold a few small records; anything larger is not read.
constexpr std::uint64_t kMaxNoteArea = 1u << 20;
// More headers than this is no file we made.
constexpr std::uint64_t kMaxHeaders = 1u << 16;

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;

// Bytes of a file, read at an offset; false when the range is not there.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  virtual bool readAt(std::uint64_t offset, void* out, std::size_t n) const = 0;
  // Compares by subtraction because offset + n could wrap: with size 100, offset 96 and n 8 fail
  // since 8 > 4.
  bool has(std::uint64_t offset, std::uint64_t n) const { return offset <= size() && n <= size() - offset; }
};

// Borrows the caller's bytes, which must outlive this object.
class MemorySource : public Source {
 public:
  MemorySource(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::uint64_t size() const override { return n_; }
  bool readAt(std::uint64_t offset, void* out, std::size_t n) const override {
    if (!has(offset, n)) return false;
    if (n) std::memcpy(out, d_ + offset, n);
    return true;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
};

// Owns the descriptor. size_ stays 0 when the open or fstat fails or the path is no regular file,
// so the first header read fails and no separate error state is needed.
class FileSource : public Source {
 public:
  explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return size_; }
  bool readAt(std::uint64_t offset, void* out, std::size_t n) const override {
    if (fd_ < 0 || !has(offset, n)) return false;
    auto* p = static_cast<char*>(out);
    while (n > 0) {
      // pread may deliver fewer bytes than asked, hence the loop.
      ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (r <= 0) return false;  // an error, or the file shrank
      p += r;
      n -= static_cast<std::size_t>(r);
      offset += static_cast<std::uint64_t>(r);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

// Word size and byte order of the file being read. Numbers are assembled byte by byte, so the
// host's own byte order and alignment do not matter: the bytes 01 00 give 1 in a little-endian
// file and 256 in a big-endian one.
struct Layout {
  bool is64 = false;
  bool big = false;
  std::uint64_t get(const std::uint8_t* p, int n) const {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[big ? n - 1 - i : i]} << (8 * i);
    return v;
  }
  int word() const { return is64 ? 8 : 4; }
};

// Rounds up by integer division: with a = 4, 5 becomes 8 / 4 * 4 = 8, and 8 stays 8. a must not be
// 0.
std::uint64_t alignUp(std::uint64_t v, std::uint64_t a) {
  return (v + a - 1) / a * a;
}

// The version text among the notes of one area; found is set when a note of
// ours was there (even a damaged one, which gives "").
std::string scanNotes(const Layout& L, const std::vector<std::uint8_t>& area, std::uint64_t align,
                      bool& found) {
  const std::uint64_t n = area.size();
  std::uint64_t pos = 0;
  while (n - pos >= 12) {
    const std::uint8_t* h = area.data() + pos;
    const std::uint64_t namesz = L.get(h, 4), descsz = L.get(h + 4, 4), type = L.get(h + 8, 4);
    const std::uint64_t nameAt = pos + 12;
    const std::uint64_t descAt = nameAt + alignUp(namesz, align);
    if (descAt > n || descsz > n - descAt) return {};  // a record past its area: stop here
    const char* owner = kVersionNoteOwner;
    // Counts the terminating zero, as namesz does. Testing the sizes for equality first also keeps
    // the memcmp inside the area.
    const std::size_t ownerSize = std::strlen(owner) + 1;
    if (type == kVersionNoteType && namesz == ownerSize &&
        std::memcmp(area.data() + nameAt, owner, ownerSize) == 0) {
      found = true;
      const auto* d = reinterpret_cast<const char*>(area.data() + descAt);
      const void* zero = std::memchr(d, 0, descsz);
      if (!zero) return {};  // a text without its end
      return std::string(d, static_cast<const char*>(zero));
    }
    const std::uint64_t next = descAt + alignUp(descsz, align);
    if (next > n) break;
    pos = next;
  }
  return {};
}

bool readArea(const Source& src, std::uint64_t offset, std::uint64_t size, std::vector<std::uint8_t>& out) {
  // The limit is tested before the resize, so a corrupt size cannot cause a huge allocation.
  if (size > kMaxNoteArea || !src.has(offset, size)) return false;
  out.resize(size);
  return src.readAt(offset, out.data(), size);
}

std::string versionOf(const Source& src) {
  std::uint8_t eh[64] = {};
  // 52 bytes is the whole 32-bit header; the 64-byte one is read again below once the class is
  // known, so a short 32-bit file is not refused.
  if (!src.readAt(0, eh, 52)) return {};
  if (std::memcmp(eh,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return {};
  Layout L;
  if (eh[4] != 1 && eh[4] != 2) return {};
  if (eh[5] != 1 && eh[5] != 2) return {};
  L.is64 = eh[4] == 2;
  L.big = eh[5] == 2;
  if (L.is64 && !src.readAt(0, eh, 64)) return {};
  const int w = L.word();
  const std::uint64_t phoff = L.get(eh + (L.is64 ? 0x20 : 0x1C), w);
  const std::uint64_t shoff = L.get(eh + (L.is64 ? 0x28 : 0x20), w);
  const std::uint64_t phentsize = L.get(eh + (L.is64 ? 0x36 : 0x2A), 2);
  std::uint64_t phnum = L.get(eh + (L.is64 ? 0x38 : 0x2C), 2);
  const std::uint64_t shentsize = L.get(eh + (L.is64 ? 0x3A : 0x2E), 2);
  std::uint64_t shnum = L.get(eh + (L.is64 ? 0x3C : 0x30), 2);

  // Section headers: type, offset, size, alignment.
  const std::uint64_t shNeed = L.is64 ? 0x40 : 0x28;
  std::uint8_t sh[0x40];
  if (shoff != 0 && shoff < src.size() && shentsize >= shNeed) {
    // A count of 0 with a section table present means the real count did not fit the 16-bit field;
    // ELF then keeps it in the size field of section 0.
    if (shnum == 0 && src.readAt(shoff, sh, shNeed))
      shnum = L.get(sh + (L.is64 ? 0x20 : 0x14), w);  // many sections
    // An implausible count is treated as no section table, which leads to the segments below.
    if (shnum > kMaxHeaders) shnum = 0;
    bool found = false;
    for (std::uint64_t i = 0; i < shnum; ++i) {
      if (!src.readAt(shoff + i * shentsize, sh, shNeed)) break;
      if (L.get(sh + 4, 4) != kShtNote) continue;
      const std::uint64_t off = L.get(sh + (L.is64 ? 0x18 : 0x10), w);
      const std::uint64_t size = L.get(sh + (L.is64 ? 0x20 : 0x14), w);
      const std::uint64_t align = L.get(sh + (L.is64 ? 0x30 : 0x20), w) == 8 ? 8 : 4;
      std::vector<std::uint8_t> area;
      if (!readArea(src, off, size, area)) continue;
      std::string v = scanNotes(L, area, align, found);
      if (found) return v;
    }
    // Once the section table has been used its answer is final: the segments are not tried, even
    // if no note was found.
    if (shnum > 0) return {};
  }
  // No section headers: the note segments.
  const std::uint64_t phNeed = L.is64 ? 0x38 : 0x20;
  std::uint8_t ph[0x38];
  if (phoff == 0 || phoff >= src.size() || phentsize < phNeed || phnum > kMaxHeaders) return {};
  for (std::uint64_t i = 0; i < phnum; ++i) {
    if (!src.readAt(phoff + i * phentsize, ph, phNeed)) break;
    if (L.get(ph, 4) != kPtNote) continue;
    const std::uint64_t off = L.get(ph + (L.is64 ? 0x08 : 0x04), w);
    const std::uint64_t size = L.get(ph + (L.is64 ? 0x20 : 0x10), w);
    const std::uint64_t align = L.get(ph + (L.is64 ? 0x30 : 0x1C), w) == 8 ? 8 : 4;
    std::vector<std::uint8_t> area;
    if (!readArea(src, off, size, area)) continue;
    bool found = false;
    std::string v = scanNotes(L, area, align, found);
    if (found) return v;
  }
  return {};
}

}  // namespace

std::string fileVersionText(const std::string& path) {
  return versionOf(FileSource(path));
}

std::string fileVersionTextOf(const std::uint8_t* data, std::size_t size) {
  return versionOf(MemorySource(data, size));
}

}  // namespace platform
