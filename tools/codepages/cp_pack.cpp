// Packs the reviewed code-page mapping lists (tools/codepages/maps) into the
// stored table texts the library carries, as a C++ source file. Run by the
// build, so the build needs nothing but a compiler.
//
//   cp_pack [--plain] [--namespace NAME] <maps folder> <output .cpp> <page>...
//
// Payload of a page: 'a' (ASCII-compatible) or '-', then 'c' (complete
// format), then the single-byte section (byte delta, 16-bit Unicode delta,
// ended by a 0 byte) and the double-byte section (16-bit character delta,
// 16-bit Unicode delta, ended by a 16-bit 0). The 10001 diff payload holds
// removals, single-byte changes and double-byte changes. A text is 'c'
// followed by base64 of a compressed block of the payload (the library's
// own Bzip2Codec::compressBlock), or with --plain 'x' followed by base64 of
// the payload itself. The ISO-2022-JP auxiliary block is plain base64
// either way. --namespace puts the texts in another namespace than the
// library's (for tests and benchmarks that compare both forms).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
#include "complib/core/bzip2_codec.h"

namespace {

struct Entry {
  std::vector<std::uint8_t> bytes;
  std::uint16_t unit = 0;
};

struct PageList {
  bool ascii = false;
  std::vector<Entry> entries;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "cp_pack: %s\n", why.c_str());
  std::exit(1);
}

std::vector<std::uint8_t> parseHex(const std::string& s, const std::string& where) {
  std::vector<std::uint8_t> out;
  if (s.size() % 2 || s.empty() || s.size() > 4) fail("bad bytes '" + s + "' in " + where);
  for (std::size_t i = 0; i < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  return out;
}

std::uint16_t parseUnit(const std::string& s, const std::string& where) {
  if (s.size() < 3 || s[0] != 'U' || s[1] != '+') fail("bad code point '" + s + "' in " + where);
  unsigned long v = std::stoul(s.substr(2), nullptr, 16);
  if (v == 0 || v > 0xFFFF) fail("code point out of range in " + where);
  return static_cast<std::uint16_t>(v);
}

PageList readList(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  PageList list;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (line == "# ascii-compatible") list.ascii = true;
      continue;
    }
    std::istringstream f(line);
    std::string b, u;
    f >> b >> u;
    Entry e;
    e.bytes = parseHex(b, path);
    e.unit = parseUnit(u, path);
    if (e.bytes.size() == 1 && e.bytes[0] == 0) fail("byte 0 in " + path);
    if (e.bytes.size() == 2 && e.bytes[0] == 0 && e.bytes[1] == 0) fail("pair 0 in " + path);
    list.entries.push_back(e);
  }
  return list;
}

void put16(std::vector<std::uint8_t>& out, unsigned v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

std::vector<std::uint8_t> completePayload(const PageList& list, const std::string& where) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(list.ascii ? 'a' : '-'), 'c'};
  unsigned byte = 0, unit = 0;
  for (const Entry& e : list.entries) {
    if (e.bytes.size() != 1) continue;
    unsigned d = (e.bytes[0] - byte) & 0xFF;
    if (d == 0) fail("repeated byte in " + where);
    out.push_back(static_cast<std::uint8_t>(d));
    put16(out, (e.unit - unit) & 0xFFFF);
    byte = e.bytes[0];
    unit = e.unit;
  }
  out.push_back(0);
  unsigned ch = 0;
  unit = 0;
  for (const Entry& e : list.entries) {
    if (e.bytes.size() != 2) continue;
    unsigned c = e.bytes[0] << 8 | e.bytes[1];
    unsigned d = (c - ch) & 0xFFFF;
    if (d == 0) fail("repeated pair in " + where);
    put16(out, d);
    put16(out, (e.unit - unit) & 0xFFFF);
    ch = c;
    unit = e.unit;
  }
  put16(out, 0);
  return out;
}

std::vector<std::uint8_t> diffPayload(const std::string& path, bool ascii) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::vector<std::uint8_t> removals, singles, doubles;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string kind, a, b;
    f >> kind >> a >> b;
    if (kind == "R") {
      put16(removals, parseUnit(a, path));
    } else if (kind == "C") {
      std::vector<std::uint8_t> bytes = parseHex(a, path);
      std::uint16_t u = parseUnit(b, path);
      auto& to = bytes.size() == 1 ? singles : doubles;
      to.insert(to.end(), bytes.begin(), bytes.end());
      put16(to, u);
    } else {
      fail("bad line in " + path);
    }
  }
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(ascii ? 'a' : '-'), 'd'};
  out.insert(out.end(), removals.begin(), removals.end());
  put16(out, 0);
  out.insert(out.end(), singles.begin(), singles.end());
  out.push_back(0);
  out.insert(out.end(), doubles.begin(), doubles.end());
  put16(out, 0);
  return out;
}

std::vector<std::uint8_t> auxBlock(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  std::vector<std::uint8_t> block(752, 0);
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string cell, pair;
    f >> cell >> pair;
    std::vector<std::uint8_t> rc = parseHex(cell, path), sj = parseHex(pair, path);
    if (rc.size() != 2 || sj.size() != 2 || rc[0] < 0x79 || rc[0] > 0x7C || rc[1] < 0x21 || rc[1] > 0x7E)
      fail("bad cell in " + path);
    int index = (rc[0] - 0x79) * 94 + (rc[1] - 0x21);
    block[2 * index] = sj[0];
    block[2 * index + 1] = sj[1];
    ++seen;
  }
  if (seen != 376) fail("the auxiliary block needs 376 cells");
  return block;
}

std::string base64(const std::vector<std::uint8_t>& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    unsigned v = in[i] << 16;
    if (i + 1 < in.size()) v |= in[i + 1] << 8;
    if (i + 2 < in.size()) v |= in[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < in.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? abc[v & 63] : '=';
  }
  return out;
}

bool g_plain = false;

// The stored text of a payload.
std::string storedText(const std::vector<std::uint8_t>& payload) {
  if (g_plain) return "x" + base64(payload);
  complib::ByteBuffer in, block;
  if (!in.append(payload.data(), static_cast<std::uint32_t>(payload.size())) ||
      !complib::Bzip2Codec::compressBlock(in, block))
    fail("cannot compress a payload");
  return "c" + base64(std::vector<std::uint8_t>(block.getData(), block.getData() + block.getSize()));
}

// A text as a list of C string pieces of about 400 characters.
void writePieces(std::ostream& o, const std::string& name, const std::string& text) {
  o << "extern const char* const " << name << "[];\nconst char* const " << name << "[] = {\n";
  for (std::size_t i = 0; i < text.size(); i += 400) o << "  \"" << text.substr(i, 400) << "\",\n";
  o << "  nullptr};\n";
}

} // namespace

int main(int argc, char** argv) {
  std::string ns = "complib::codepage_data";
  int a = 1;
  for (; a < argc && argv[a][0] == '-' && argv[a][1] == '-'; ++a) {
    std::string option = argv[a];
    if (option == "--plain")
      g_plain = true;
    else if (option == "--namespace" && a + 1 < argc)
      ns = argv[++a];
    else
      fail("unknown option " + option);
  }
  if (argc - a < 3) fail("usage: cp_pack [--plain] [--namespace NAME] <maps folder> <output .cpp> <page>...");
  std::string dir = argv[a];
  const char* outPath = argv[a + 1];
  std::ostringstream o;
  o << "// Generated by tools/codepages/cp_pack from tools/codepages/maps. Do not edit.\n"
       "#include \"code_page_texts.h\"\n\nnamespace "
    << ns << " {\n\n";
  if (ns != "complib::codepage_data") o << "using complib::codepage_data::StoredText;\n\n";
  std::vector<int> pages;
  for (int i = a + 2; i < argc; ++i) pages.push_back(std::atoi(argv[i]));
  bool mac = false;
  for (int page : pages) {
    std::string path = dir + "/" + std::to_string(page) + ".map";
    PageList list = readList(path);
    writePieces(o, "kText" + std::to_string(page), storedText(completePayload(list, path)));
    if (page == 10001) mac = true;
  }
  o << "\nextern const StoredText kStoredTexts[];\nconst StoredText kStoredTexts[] = {\n";
  for (int page : pages) o << "  {" << page << ", kText" << page << "},\n";
  o << "};\nextern const int kStoredTextCount;\nconst int kStoredTextCount = " << pages.size() << ";\n\n";
  if (mac) {
    PageList mac10001 = readList(dir + "/10001.map");
    writePieces(o, "kDiffText10001", storedText(diffPayload(dir + "/10001-diff.map", mac10001.ascii)));
  } else {
    o << "extern const char* const kDiffText10001[];\nconst char* const kDiffText10001[] = {nullptr};\n";
  }
  o << "\nextern const char kIso2022JpAuxText[];\nconst char kIso2022JpAuxText[] = \""
    << base64(auxBlock(dir + "/iso2022jp-aux.map")) << "\";\n\n} // namespace " << ns << "\n";
  std::string text = o.str();
  // Rewrite only on change, so a rebuild does not recompile the library.
  {
    std::ifstream old(outPath);
    std::stringstream was;
    was << old.rdbuf();
    if (old && was.str() == text) return 0;
  }
  std::ofstream out(outPath);
  out << text;
  return out ? 0 : 1;
}
