// Build-time tool: writes a C++ source that holds the given files as byte arrays, so the connector
// serves its pages, scripts, fonts and locale texts from memory and needs nothing beside it.
//
// Usage: embed <output.cpp> <name>=<file> ...
// Byte arrays rather than string literals: literals beyond 64 KiB are outside what ISO C++ compilers
// must accept (-Wpedantic says so), and arrays keep binary files such as fonts exact.
// The static text files (scripts, styles) are also written compressed with Zstandard at its best
// level, once here, so the server hands the browser the small form without compressing anything.

#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string cString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

bool compressedOnce(const std::string& name) {
  if (!name.starts_with("static/")) return false;
  for (const char* ext : {".js", ".css", ".svg", ".json", ".html"}) {
    if (name.ends_with(ext)) return true;
  }
  return false;
}

void writeArray(std::ostringstream& src, const std::string& var, const std::string& bytes) {
  // One extra zero byte so that an empty file still makes a valid array.
  src << "const unsigned char " << var << "[] = {";
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k % 32 == 0) src << "\n";
    src << static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << ',';
  }
  src << "0};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: embed <output.cpp> <name>=<file> ...\n";
    return 2;
  }
  std::ostringstream src;
  src << "// Generated at build time from the web assets; do not edit.\n"
         "#include \"web/embedded.h\"\n\n"
         "namespace vorna::web::detail {\nnamespace {\n\n";
  std::vector<std::pair<std::string, std::size_t>> entries, packed_entries;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "embed: argument without name: " << arg << "\n";
      return 2;
    }
    std::string name = arg.substr(0, eq), path = arg.substr(eq + 1), bytes;
    if (!readFile(path, bytes)) {
      std::cerr << "embed: cannot read " << path << "\n";
      return 1;
    }
    writeArray(src, "f" + std::to_string(entries.size()), bytes);
    if (compressedOnce(name) && !bytes.empty()) {
      std::string packed(ZSTD_compressBound(bytes.size()), '\0');
      const std::size_t n = ZSTD_compress(packed.data(), packed.size(), bytes.data(), bytes.size(), ZSTD_maxCLevel());
      if (ZSTD_isError(n)) {
        std::cerr << "embed: cannot compress " << path << ": " << ZSTD_getErrorName(n) << "\n";
        return 1;
      }
      packed.resize(n);
      writeArray(src, "z" + std::to_string(packed_entries.size()), packed);
      packed_entries.emplace_back(name, packed.size());
    }
    entries.emplace_back(name, bytes.size());
  }
  src << "\n}  // namespace\n\nconst EmbeddedEntry kEmbedded[] = {\n";
  for (std::size_t k = 0; k < entries.size(); ++k) {
    src << "    {" << cString(entries[k].first) << ", {reinterpret_cast<const char*>(f" << k << "), "
        << entries[k].second << "}},\n";
  }
  src << "};\nconst std::size_t kEmbeddedCount = " << entries.size()
      << ";\n\nconst EmbeddedEntry kEmbeddedZstd[] = {\n";
  for (std::size_t k = 0; k < packed_entries.size(); ++k) {
    src << "    {" << cString(packed_entries[k].first) << ", {reinterpret_cast<const char*>(z" << k << "), "
        << packed_entries[k].second << "}},\n";
  }
  src << "    {{}, {}},\n};\nconst std::size_t kEmbeddedZstdCount = " << packed_entries.size()
      << ";\n\n}  // namespace vorna::web::detail\n";

  // Written only when it changed, so an unchanged asset set does not recompile the library.
  std::string text = src.str(), old;
  if (readFile(argv[1], old) && old == text) return 0;
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() ? 0 : 1;
}
