// Turns the built front end (a folder) into a C++ source: one Brotli-compressed byte array
// per file, sorted by key for exact lookup, and the SHA-256 hash of every script for the
// page's content security policy. The executable never reads its page from disk.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string mime_for(const fs::path& p) {
  const std::string ext = p.extension().string();
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".woff2", "application/font-woff"},
      {".woff", "application/font-woff"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
  };
  for (const auto& [e, m] : kTypes)
    if (ext == e) return m;
  return "application/octet-stream";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& raw) {
  std::size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  std::vector<unsigned char> out(size == 0 ? raw.size() + 1024 : size);
  size = out.size();
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(), raw.data(), &size,
                             out.data()))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::vector<unsigned char>& raw) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, raw.data(), raw.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zarn-embed-assets DIST_DIR OUTPUT.cpp\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  const fs::path root = argv[1];
  std::vector<std::pair<std::string, fs::path>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file())
      files.emplace_back("/" + fs::relative(it->path(), root).generic_string(), it->path());
  if (ec || files.empty()) {
    std::cerr << "zarn-embed-assets: no files under " << root << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from the built front end. Do not edit.\n"
         "#include \"core/app_context.hpp\"\n\nnamespace zarn {\nnamespace {\n";
  std::vector<std::string> hashes;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto raw = read_all(files[i].second);
    if (files[i].first.ends_with(".js")) hashes.push_back(sha256_source(raw));
    const auto packed = compress(raw);
    sizes.push_back(raw.size());
    out << "const unsigned char asset_" << i << "[] = {";
    for (std::size_t j = 0; j < packed.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(packed[j]) << ',';
    }
    out << "};\n";
  }
  out << "const EmbeddedAsset assets[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    out << "  {" << c_string(files[i].first) << ", " << c_string(mime_for(files[i].second)) << ", asset_" << i
        << ", " << sizes[i] << "},\n";
  out << "};\nconst std::string_view script_hashes[] = {\n";
  for (const auto& h : hashes) out << "  " << c_string(h) << ",\n";
  if (hashes.empty()) out << "  \"\",\n";
  out << "};\n}  // namespace\n\n"
         "std::span<const EmbeddedAsset> embedded_assets() { return assets; }\n"
         "std::span<const std::string_view> embedded_script_hashes() {\n"
         "  return std::span<const std::string_view>(script_hashes).first("
      << hashes.size() << ");\n}\n\n}  // namespace zarn\n";
  return out ? 0 : 1;
}
